#include "lib/deep_link.hpp"

#include <nlohmann/json.hpp>

#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/pending_auth.hpp"
#include "utils/log.hpp"
#include "utils/text_format.hpp"

namespace vantel::lib {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::lib::deep_link");
}
} // namespace

void emit_auth_callback(framework::AppHandle& app, const std::string& code,
                        const std::string& state) {
    nlohmann::ordered_json payload;
    payload["code"] = code;
    payload["state"] = state;
    app.emit("auth_callback", payload);
}

void on_second_instance(framework::AppHandle& app, AppState* state,
                        const std::vector<std::string>& args,
                        const std::filesystem::path& data_dir) {
    logger().info("Single instance callback, args: {}",
                  redact_callback_text(utils::debug_list(args)));
    for (const auto& arg : args) {
        if (!has_callback_prefix(arg)) {
            continue;
        }
        logger().info("Deep link URL from single-instance: {}",
                      utils::quote_text(redact_callback_text(arg)));
        const auto pair = parse_auth_callback(arg);
        if (!pair) {
            continue;
        }
        logger().info("Auth callback from deep link - code: {}..., state: {}",
                      redact_code(pair->code), pair->state);
        if (state != nullptr) {
            state->store_pending_auth(*pair);
            logger().info("Single-instance: stored pending auth in Mutex");
        }
        const auto path = pending_auth_path_in(data_dir);
        if (serialize_pending_auth(*pair)) {
            if (auto written = write_pending_auth_file(path, *pair); !written) {
                logger().error("Failed to write pending_auth file: {}", written.error());
            } else {
                logger().info("Single-instance: wrote pending auth to {}",
                              utils::quote_text(path.string()));
            }
        }
        emit_auth_callback(app, pair->code, pair->state);
    }
    app.show_window();
    app.focus_window();
}

void on_deep_link_event(framework::AppHandle& app, AppState* state, std::string_view payload) {
    logger().info("Deep link event received: {}", utils::quote_text(redact_callback_text(payload)));
    const auto urls = nlohmann::json::parse(payload, nullptr, false);
    if (urls.is_discarded() || !urls.is_array()) {
        return;
    }
    for (const auto& url : urls) {
        if (!url.is_string()) {
            return;
        }
    }
    for (const auto& url : urls) {
        const auto pair = parse_auth_callback(url.get<std::string>());
        if (!pair) {
            continue;
        }
        logger().info("Deep link handler: auth callback with code: {}..., state: {}",
                      redact_code(pair->code), pair->state);
        if (state != nullptr) {
            state->store_pending_auth(*pair);
            logger().info("Deep link handler: stored pending auth for polling");
        }
        emit_auth_callback(app, pair->code, pair->state);
        app.focus_window();
    }
}

} // namespace vantel::lib
