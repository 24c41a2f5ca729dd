/*
 * Runs the scanner listing when that is the sole argument, otherwise the application itself.
 */
#include <cstdio>
#include <cstdlib>

#include "lib/run_app.hpp"
#include "services/scanner/scanner_discovery.hpp"
#include "shell/app_runner.hpp"
#include "utils/log.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == vantel::services::scanner::kListScannersArgument) {
        return vantel::services::scanner::print_device_list();
    }
    const int code = vantel::lib::run_app(argc, argv, vantel::lib::shell::run_window);
    // Background tasks end with the process; nothing waits for them.
    vantel::log::outputs()->flush();
    // _Exit runs no exit handlers and need not flush streams, so buffered output is written here.
    std::fflush(nullptr);
    std::_Exit(code);
}
