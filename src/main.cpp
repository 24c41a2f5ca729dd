#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/gtk/application.hpp"
#include "lib/log.hpp"
#include "lib/run_app.hpp"

namespace {

using namespace vantel;

// The "vantel://auth/callback?code=..&state=.." pair of one argument, if it is one.
std::optional<std::pair<std::string, std::string>> callback_pair(const std::string& arg) {
    if (!arg.starts_with("vantel://")) {
        return std::nullopt;
    }
    GUri* uri = g_uri_parse(arg.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
    if (uri == nullptr) {
        return std::nullopt;
    }
    std::optional<std::pair<std::string, std::string>> pair;
    const char* host = g_uri_get_host(uri);
    const char* query = g_uri_get_query(uri);
    if (host != nullptr && std::string(host) == "auth" &&
        std::string(g_uri_get_path(uri)) == "/callback" && query != nullptr) {
        GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
        if (params != nullptr) {
            const auto* code = static_cast<const char*>(g_hash_table_lookup(params, "code"));
            const auto* state = static_cast<const char*>(g_hash_table_lookup(params, "state"));
            if (code != nullptr && state != nullptr) {
                pair.emplace(code, state);
            }
            g_hash_table_unref(params);
        }
    }
    g_uri_unref(uri);
    return pair;
}

int run_window(int argc, char** argv) {
    auto context = framework::generate_context();
    if (!context) {
        std::fprintf(stderr, "The generated context failed during creation: %s\n",
                     context.error().c_str());
        return 101;
    }
    framework::Application* app = nullptr;
    framework::ApplicationBuilder builder;
    builder.plugin_shell()
        .plugin_dialog()
        .plugin_fs()
        .plugin_notification()
        .plugin_autostart({"--minimized"})
        .plugin_single_instance([](framework::AppHandle& handle,
                                   const std::vector<std::string>& args, const std::string&) {
            for (const auto& arg : args) {
                if (auto pair = callback_pair(arg)) {
                    handle.emit("auth_callback", {{"code", pair->first}, {"state", pair->second}});
                }
            }
            handle.show_window();
            handle.focus_window();
        })
        .plugin_deep_link()
        .plugin_updater()
        .plugin_process()
        .setup([&app](framework::AppHandle&) -> std::expected<void, std::string> {
            framework::TrayOptions tray;
            tray.tooltip = "Vantel Desktop";
            tray.menu = {framework::TrayMenuItem::item("quit", "Quit Vantel")};
            tray.on_menu = [](framework::AppHandle& handle, const std::string& id) {
                if (id == "quit") {
                    handle.exit(0);
                }
            };
            if (auto created = app->create_tray(std::move(tray)); !created) {
                return std::unexpected(created.error());
            }
            if (auto registered = app->register_deep_link_schemes(); !registered) {
                log::get("vantel_desktop_lib::lib")
                    .warn("Deep link registration failed (non-fatal): {}", registered.error());
            }
            return {};
        })
        .on_window_event([](framework::AppHandle& handle, framework::WindowEvent& event) {
            if (event.kind == framework::WindowEventKind::CloseRequested &&
                handle.tray_available()) {
                handle.hide_window();
                event.prevent_close = true;
            }
        })
        .invoke_handler([](const std::string& command, nlohmann::json, framework::Reply reply) {
            if (command == "is_on_demand_supported") {
                reply(false);
                return;
            }
            reply(std::unexpected(fmt::format("Command {} not found", command)));
        });
    auto application = builder.build(std::move(*context));
    app = application.get();
    return application->run(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    const int code = vantel::lib::run_app(argc, argv, run_window);
    // Background tasks end with the process; nothing waits for them.
    vantel::log::outputs()->flush();
    std::fflush(nullptr);
    std::_Exit(code);
}
