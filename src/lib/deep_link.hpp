#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/spawner.hpp"

namespace vantel::framework {
class AppHandle;
}

namespace vantel::lib {

struct AppState;

// A second launch handed its arguments (program path first) to this instance. Each sign-in
// callback among them is stored in `state` (when registered) at once; a job given to `spawn`
// then writes it to the hand-off file in `data_dir` and sends it to the front-end as
// "auth_callback", and finally shows and focuses the window (through `app`, which carries
// these back to the main loop and must outlive the job). The main thread never waits for the
// disk. Hand-offs that overlap keep the order of the launches: the file ends with the last.
void on_second_instance(framework::AppHandle& app, AppState* state,
                        const std::vector<std::string>& args, const std::filesystem::path& data_dir,
                        const Spawner& spawn);

// The deep-link event "deep-link://new-url" with its payload (a JSON array of URL strings).
// Callbacks are stored in `state` and sent as "auth_callback"; no file is written.
void on_deep_link_event(framework::AppHandle& app, AppState* state, std::string_view payload);

// Emits "auth_callback" with {"code","state"}.
void emit_auth_callback(framework::AppHandle& app, const std::string& code,
                        const std::string& state);

} // namespace vantel::lib
