/*
 * Takes the process from start to exit: it resolves the per-user folders, starts logging in one of
 * them, hands the command line over and enters the caller's event loop. The loop's result becomes
 * the exit code.
 */
#include "lib/run_app.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "lib/logging.hpp"
#include "lib/pending_auth.hpp"
#include "platform/folders.hpp"
#include "utils/heap_release.hpp"
#include "utils/log.hpp"

namespace vantel::lib {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::lib");
}
} // namespace

int run_app(int argc, char** argv, const FrameworkRunner& run_framework) {
    utils::keep_large_blocks_out_of_arenas();
    const auto folders = platform::resolve_user_folders();
    const auto logs_dir = folders.logs();
    std::error_code ignored;
    std::filesystem::create_directories(logs_dir, ignored);

    // Comes before the first logger() call. A failure has no log to go to, so stderr gets it.
    if (auto installed = log::init_logging(logs_dir, log::LoggingEnvironment::from_process());
        !installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }
    logger().info("Starting Vantel Desktop...");
    handoff_cli_args(std::vector<std::string>(argv, argv + argc), folders.data);
    // An empty runner ends the process with 0.
    return run_framework ? run_framework(argc, argv) : 0;
}

} // namespace vantel::lib
