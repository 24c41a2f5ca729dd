#pragma once

#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "framework/bridge.hpp"
#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"

namespace vantel::commands::testing {

// One answer as the page receives it: the value serialised for the page, or the error text.
struct PageAnswer {
    std::optional<std::string> value; // the JSON text handed to the page
    std::optional<std::string> error;
};

// Calls commands through the application's command table, the way the bridge hands them over,
// with the task run on the calling thread.
class CommandCaller {
public:
    explicit CommandCaller(std::shared_ptr<lib::AppState> state,
                           std::shared_ptr<framework::RecordingAppHandle> app =
                               std::make_shared<framework::RecordingAppHandle>())
        : state_(std::move(state)), app_(std::move(app)) {}

    PageAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        PageAnswer answer;
        lib::CommandCall call{name, std::move(args), app_, [&](lib::CommandResult result) {
                                  if (result) {
                                      answer.value = framework::to_js_literal(*result);
                                  } else {
                                      answer.error = std::move(result.error());
                                  }
                              }};
        const bool found =
            table_.invoke(std::move(call), state_, [](std::function<void()> job) { job(); });
        if (!found) {
            answer.error = "no such command: " + name;
        }
        return answer;
    }

    [[nodiscard]] framework::RecordingAppHandle& app() { return *app_; }
    [[nodiscard]] std::shared_ptr<framework::AppHandle> app_ptr() const { return app_; }

private:
    lib::CommandTable table_ = lib::CommandTable::standard();
    std::shared_ptr<lib::AppState> state_;
    std::shared_ptr<framework::RecordingAppHandle> app_;
};

} // namespace vantel::commands::testing
