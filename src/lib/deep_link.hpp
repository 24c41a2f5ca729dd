#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::framework {
class AppHandle;
}

namespace vantel::lib {

struct AppState;

// A second launch handed its arguments (program path first) to this instance. Each sign-in
// callback among them is stored in `state` (when registered), written to the hand-off file in
// `data_dir` and sent to the front-end as "auth_callback"; the window is then shown and focused.
void on_second_instance(framework::AppHandle& app, AppState* state,
                        const std::vector<std::string>& args,
                        const std::filesystem::path& data_dir);

// The deep-link event "deep-link://new-url" with its payload (a JSON array of URL strings).
// Callbacks are stored in `state` and sent as "auth_callback"; no file is written.
void on_deep_link_event(framework::AppHandle& app, AppState* state, std::string_view payload);

// Emits "auth_callback" with {"code","state"}.
void emit_auth_callback(framework::AppHandle& app, const std::string& code,
                        const std::string& state);

} // namespace vantel::lib
