#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "lib/spawner.hpp"

namespace vantel::lib {

struct AppState;

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Vantel Desktop";

// The signed-out menu (Quit only) or the signed-in one.
framework::TrayMenu build_tray_menu(bool signed_in);

// Set-up records here that the tray icon "main" exists; menu updates before that do nothing.
void mark_tray_created(bool created);
[[nodiscard]] bool tray_created();

// Switches the menu of the tray icon "main" between its two forms; the signed-out form also
// takes the icon and tooltip back to those the tray was created with.
void update_tray_menu(framework::AppHandle& app, bool signed_in);
// Whether the last menu switch was to the signed-in form (the tray then shows the sync status).
[[nodiscard]] bool tray_shows_session();

// Icon events as the indicator reports them. AppIndicator gives no left click; its secondary
// activation (middle click) plays that role.
enum class TrayIconEvent { PrimaryClickUp, SecondaryActivate, Other };
void on_tray_icon_event(framework::AppHandle& app, TrayIconEvent event);

// A chosen menu item, by id. Called on the main thread, which it never blocks: "Open Vantel
// Drive" reads the store and touches the disk in a job given to `spawn`; `app` must outlive
// that job (the application's handle lives as long as the process).
void on_tray_menu_event(framework::AppHandle& app, std::shared_ptr<AppState> state,
                        std::string_view id, const Spawner& spawn);

// "Open Vantel Drive": the configured Drive folder, created when missing, opened with the
// desktop's default application (which `app` starts from its main loop). Reads the store: call
// it off the main thread.
void open_drive_folder(framework::AppHandle& app, AppState& state);

void emit_navigate(framework::AppHandle& app, const std::string& route);
void exit_app(framework::AppHandle& app, int code);

} // namespace vantel::lib
