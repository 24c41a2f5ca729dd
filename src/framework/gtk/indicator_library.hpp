#pragma once

// The tray indicator library (ayatana AppIndicator), opened when the tray is created (see
// utils/shared_library.hpp): it and the menu libraries it pulls in are not needed before the
// window shows. Main thread, like the tray.

#include <expected>
#include <libayatana-appindicator/app-indicator.h>
#include <string>

namespace vantel::framework {

struct IndicatorLibrary {
    decltype(&::app_indicator_new) create = nullptr;
    decltype(&::app_indicator_set_status) set_status = nullptr;
    decltype(&::app_indicator_set_menu) set_menu = nullptr;
    decltype(&::app_indicator_set_secondary_activate_target) set_secondary_activate_target =
        nullptr;
    decltype(&::app_indicator_set_icon_theme_path) set_icon_theme_path = nullptr;
    decltype(&::app_indicator_set_icon_full) set_icon_full = nullptr;
    decltype(&::app_indicator_set_title) set_title = nullptr;
};

inline constexpr const char* kIndicatorLibraryName = "libayatana-appindicator3.so.1";

// The table, or why the library could not be loaded.
std::expected<const IndicatorLibrary*, std::string> indicator_library();

} // namespace vantel::framework
