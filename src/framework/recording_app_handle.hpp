/*
 * Declares an application handle whose requests can be inspected and whose answers can be
 * scripted. Calls through the base interface change the private state, the inspection methods
 * return copies of it, and the scripting methods set what later calls answer. A test therefore
 * scripts first, runs the code under test, and inspects last.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"

namespace vantel::framework {

// An AppHandle that records what was asked of it, for tests and for running the back-end
// without a window. Thread-safe.
class RecordingAppHandle final : public AppHandle {
public:
    // The payload is ordered JSON, so its keys stay in the order in which the sender added them.
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
    };

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    using AppHandle::emit;
    void show_window() override;
    void hide_window() override;
    void focus_window() override;
    void set_tray_menu(const TrayMenu& menu) override;
    void set_tray_icon(const std::string& icon_name) override;
    void set_tray_tooltip(const std::string& tooltip) override;
    [[nodiscard]] bool tray_available() const override;
    void open(const std::string& url_or_path, OpenFailed on_failure = {}) override;
    void exit(int code) override;
    void restart() override;
    std::expected<void, std::string> set_launch_at_login(bool enabled) override;
    [[nodiscard]] bool launch_at_login_enabled() const override;

    // Inspection.
    [[nodiscard]] std::vector<Event> events() const;
    [[nodiscard]] std::vector<Event> events_named(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> window_calls() const; // "show", "hide", "focus"
    // Empty until a menu is set, which tells "never set" apart from a menu without entries.
    [[nodiscard]] std::optional<TrayMenu> tray_menu() const;
    // An empty text can mean either that no icon was set or that an empty name was; the tooltip
    // behaves the same way.
    [[nodiscard]] std::string tray_icon() const;
    [[nodiscard]] std::string tray_tooltip() const;
    [[nodiscard]] std::vector<std::string> opened() const;
    // Empty as long as exit has not been called, so exit code 0 can be told apart from no exit.
    [[nodiscard]] std::optional<int> exit_code() const;
    [[nodiscard]] int restarts() const;
    void clear();

    // Scripting.
    void set_tray_available(bool available);
    void fail_opens_with(std::optional<std::string> error);

private:
    // Mutable because the const inspection methods lock it too.
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> window_calls_;
    std::optional<TrayMenu> tray_menu_;
    std::string tray_icon_;
    std::string tray_tooltip_;
    std::vector<std::string> opened_;
    std::optional<int> exit_code_;
    int restarts_ = 0;
    bool launch_at_login_ = false;
    // A tray is reported as present unless a test says otherwise.
    bool tray_available_ = true;
    // While this holds a value, open passes it to the caller's failure callback.
    std::optional<std::string> open_error_;
};

} // namespace vantel::framework
