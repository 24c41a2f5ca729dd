/*
 * Opens the tray indicator library at run time and resolves the functions the tray calls into one
 * table, which all callers share until the process ends.
 */
#include "framework/gtk/indicator_library.hpp"

#include "utils/shared_library.hpp"

namespace vantel::framework {

namespace {

std::expected<IndicatorLibrary, std::string> load() {
    utils::LibraryLoader loader(kIndicatorLibraryName);
    IndicatorLibrary indicator;
    loader.bind(indicator.create, "app_indicator_new");
    loader.bind(indicator.set_status, "app_indicator_set_status");
    loader.bind(indicator.set_menu, "app_indicator_set_menu");
    loader.bind(indicator.set_secondary_activate_target,
                "app_indicator_set_secondary_activate_target");
    loader.bind(indicator.set_icon_theme_path, "app_indicator_set_icon_theme_path");
    loader.bind(indicator.set_icon_full, "app_indicator_set_icon_full");
    loader.bind(indicator.set_title, "app_indicator_set_title");
    if (auto ok = loader.finish(); !ok) {
        return std::unexpected(ok.error());
    }
    return indicator;
}

} // namespace

std::expected<const IndicatorLibrary*, std::string> indicator_library() {
    // Initialised by the first call only, so a failure is kept as well: later calls return the
    // same error without trying to load again.
    static const auto loaded = load();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    return &*loaded;
}

} // namespace vantel::framework
