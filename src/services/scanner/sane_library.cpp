/*
 * Gives callers a table of SANE function pointers, taken from the system library or from a
 * substitute set at run time. Both accessors look at the substitute first and go to loaded() only
 * when there is none, so the system library is not opened while one is set.
 */
#include "services/scanner/sane_library.hpp"

#include <atomic>

#include "services/scanner/scanner_log.hpp"
#include "utils/shared_library.hpp"

namespace vantel::services::scanner {

namespace {

std::expected<SaneLibrary, std::string> load() {
    utils::LibraryLoader loader(kSaneLibraryName);
    SaneLibrary sane;
    loader.bind(sane.init, "sane_init");
    loader.bind(sane.exit, "sane_exit");
    loader.bind(sane.get_devices, "sane_get_devices");
    loader.bind(sane.open, "sane_open");
    loader.bind(sane.close, "sane_close");
    loader.bind(sane.get_option_descriptor, "sane_get_option_descriptor");
    loader.bind(sane.control_option, "sane_control_option");
    loader.bind(sane.get_parameters, "sane_get_parameters");
    loader.bind(sane.start, "sane_start");
    loader.bind(sane.read, "sane_read");
    loader.bind(sane.cancel, "sane_cancel");
    loader.bind(sane.strstatus, "sane_strstatus");
    if (auto ok = loader.finish(); !ok) {
        return std::unexpected(ok.error());
    }
    return sane;
}

const std::expected<SaneLibrary, std::string>& loaded() {
    // The static runs the lambda once, under the language's own locking, which is why a failed
    // load is logged a single time and not retried.
    static const auto library = [] {
        auto sane = load();
        if (!sane) {
            scanner_logger().error("{}", sane.error());
        }
        return sane;
    }();
    return library;
}

// Null means the system library is used. Atomic, because accessors may read it on one thread while
// another swaps it.
std::atomic<const SaneLibrary*> replacement = nullptr;

} // namespace

std::expected<const SaneLibrary*, std::string> sane_library() {
    if (const auto* table = replacement.load()) {
        return table;
    }
    if (!loaded()) {
        return std::unexpected(loaded().error());
    }
    return &*loaded();
}

const SaneLibrary& loaded_sane() {
    if (const auto* table = replacement.load()) {
        return *table;
    }
    return loaded().value();
}

// Takes effect at the next accessor call. A handle opened through the former table would then
// reach the new table's functions, so swap while no handle is open.
void replace_sane_library(const SaneLibrary* table) {
    replacement = table;
}

} // namespace vantel::services::scanner
