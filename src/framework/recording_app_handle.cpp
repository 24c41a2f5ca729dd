/*
 * Carries out no request, but keeps each one in memory where the caller can read it back. Events,
 * window calls and opened targets are appended in call order, the tray values, login setting and
 * exit code keep only the latest value, and restarts are counted. One mutex guards all of this
 * state, and readers return copies, so a result does not change when another thread records more.
 * The mutex is not recursive: no method may call another locking method, or outside code, while
 * holding it.
 */
#include "framework/recording_app_handle.hpp"

namespace vantel::framework {

void RecordingAppHandle::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
}

void RecordingAppHandle::show_window() {
    std::lock_guard lock(mutex_);
    window_calls_.emplace_back("show");
}

void RecordingAppHandle::hide_window() {
    std::lock_guard lock(mutex_);
    window_calls_.emplace_back("hide");
}

void RecordingAppHandle::focus_window() {
    std::lock_guard lock(mutex_);
    window_calls_.emplace_back("focus");
}

void RecordingAppHandle::set_tray_menu(const TrayMenu& menu) {
    std::lock_guard lock(mutex_);
    tray_menu_ = menu;
}

void RecordingAppHandle::set_tray_icon(const std::string& icon_name) {
    std::lock_guard lock(mutex_);
    tray_icon_ = icon_name;
}

void RecordingAppHandle::set_tray_tooltip(const std::string& tooltip) {
    std::lock_guard lock(mutex_);
    tray_tooltip_ = tooltip;
}

bool RecordingAppHandle::tray_available() const {
    std::lock_guard lock(mutex_);
    return tray_available_;
}

// The target is recorded even when a failure is scripted. The error is copied inside the inner
// block so that the callback runs with the mutex released; a callback that used this handle again
// would otherwise deadlock. Without a callback the error is dropped.
void RecordingAppHandle::open(const std::string& url_or_path, OpenFailed on_failure) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url_or_path);
        error = open_error_;
    }
    if (error && on_failure) {
        on_failure(*error);
    }
}

// The process keeps running, so the code after the call still executes; a second call replaces the
// recorded code.
void RecordingAppHandle::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
}

void RecordingAppHandle::restart() {
    std::lock_guard lock(mutex_);
    ++restarts_;
}

// Always succeeds, and the new value is what launch_at_login_enabled then reports.
std::expected<void, std::string> RecordingAppHandle::set_launch_at_login(bool enabled) {
    std::lock_guard lock(mutex_);
    launch_at_login_ = enabled;
    return {};
}

bool RecordingAppHandle::launch_at_login_enabled() const {
    std::lock_guard lock(mutex_);
    return launch_at_login_;
}

std::vector<RecordingAppHandle::Event> RecordingAppHandle::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordingAppHandle::Event>
RecordingAppHandle::events_named(const std::string& name) const {
    // The loop reads events_ directly, because calling events() with the lock held would lock the
    // mutex twice.
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
        if (e.name == name) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<std::string> RecordingAppHandle::window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
}

std::optional<TrayMenu> RecordingAppHandle::tray_menu() const {
    std::lock_guard lock(mutex_);
    return tray_menu_;
}

std::string RecordingAppHandle::tray_icon() const {
    std::lock_guard lock(mutex_);
    return tray_icon_;
}

std::string RecordingAppHandle::tray_tooltip() const {
    std::lock_guard lock(mutex_);
    return tray_tooltip_;
}

std::vector<std::string> RecordingAppHandle::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::optional<int> RecordingAppHandle::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

int RecordingAppHandle::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

// Empties only the three histories. The tray values, exit code, restart count, login setting and
// scripted behaviour survive, so a test that needs them reset should use a new object.
void RecordingAppHandle::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    window_calls_.clear();
    opened_.clear();
}

void RecordingAppHandle::set_tray_available(bool available) {
    std::lock_guard lock(mutex_);
    tray_available_ = available;
}

// The error applies to every later open, not just the next one, until it is replaced; passing
// nullopt makes opens succeed again.
void RecordingAppHandle::fail_opens_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
}

} // namespace vantel::framework
