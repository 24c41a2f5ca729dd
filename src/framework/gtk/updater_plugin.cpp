// The updater plug-in: "plugin:updater|check" and "plugin:updater|download_and_install" run the
// updater on a worker thread (network and disk stay off the main loop). The download's progress
// reaches the page as the event "updater://download/<rid>" with the payloads of DownloadEvent.
#include <fmt/format.h>

#include "framework/gtk/impl.hpp"
#include "framework/updater/update_download_file.hpp"
#include "framework/updater/updater.hpp"
#include "platform/folders.hpp"
#include "platform/installation_settings.hpp"
#include "runtime/command_executor.hpp"
#include "utils/json_decode.hpp"

#ifndef VANTEL_UPDATE_PUBKEY
// A build that defines this macro itself keeps its own value; this one applies only when the build
// gives none.
#define VANTEL_UPDATE_PUBKEY ""
#endif

namespace vantel::framework {

namespace {

// Arguments of "download_and_install". The rid is passed to the updater and also forms the name of
// the progress event, so the page must listen under the same number it sent.
struct InstallArgs {
    std::uint64_t rid = 0;
};

void read_fields(utils::json_decode::Fields& f, InstallArgs& r) {
    f.required("rid", r.rid);
}

// Where packages are downloaded: the temporary folder.
std::filesystem::path download_folder() {
    // The error_code overload reports a failure in ec instead of throwing, and the folder then
    // falls back to /tmp. Both the start-up cleanup and the updater's settings call this function,
    // so the cleanup looks where the downloads are put.
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

// The updater as this installation configures it, or the reason it cannot run.
std::expected<updater::UpdaterSettings, std::string> updater_settings(Application::Impl& impl) {
    const auto& config = impl.context.config;
    const std::string builtin_key = VANTEL_UPDATE_PUBKEY;
    updater::UpdaterSettings settings;
    // A key compiled into the program takes precedence over the configured one, which is read only
    // when the compiled key is empty.
    settings.public_key = builtin_key.empty() ? config.updater_pubkey : builtin_key;
    settings.current_version = config.version;
    settings.executable = impl.executable();
    settings.download_folder = download_folder();
    // Only the first configured endpoint is passed on. The check for an empty list is needed
    // because front() on an empty vector is undefined.
    const std::string builtin =
        config.updater_endpoints.empty() ? std::string() : config.updater_endpoints.front();
    auto endpoint = platform::load_update_url(platform::read_process_env,
                                              platform::resolve_user_folders().config, builtin);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    settings.endpoint = std::move(*endpoint);
    return settings;
}

std::string download_event_name(std::uint64_t rid) {
    return fmt::format("updater://download/{}", rid);
}

} // namespace

Plugin make_updater_plugin(Application::Impl& impl) {
    Plugin plugin{"updater", {}};
    // What an earlier run left of a download (killed mid-download) goes at start, off the main
    // loop.
    runtime::CommandExecutor::shared().submit(
        [] { updater::remove_stale_update_downloads(download_folder()); });
    // Built on first use, so that start-up reads no installation file for it.
    auto state = std::make_shared<std::pair<std::mutex, std::shared_ptr<updater::Updater>>>();
    // The lock is held while the updater is built, so two commands arriving together share one
    // instance. A failure is not stored: the next command reads the settings again and may
    // succeed. The lambda shares ownership of the state, but holds impl by reference, so impl must
    // outlive every copy of it, including those in queued jobs.
    auto get = [&impl, state]() -> std::expected<std::shared_ptr<updater::Updater>, std::string> {
        std::lock_guard lock(state->first);
        if (!state->second) {
            auto settings = updater_settings(impl);
            if (!settings) {
                return std::unexpected(settings.error());
            }
            state->second = std::make_shared<updater::Updater>(std::move(*settings));
        }
        // The caller gets its own shared pointer and the lock ends here, so a long download does
        // not block another command in this function.
        return state->second;
    };
    plugin.commands["check"] = [get](PluginCall call) {
        runtime::CommandExecutor::shared().submit([get, reply = std::move(call.reply)] {
            auto updater = get();
            if (!updater) {
                reply(std::unexpected(updater.error()));
                return;
            }
            auto offer = (*updater)->check();
            if (!offer) {
                reply(std::unexpected(offer.error()));
            } else {
                // No offer is a successful answer of null, which the page can tell apart from a
                // failed check.
                reply(CommandResult(*offer ? updater::to_json(**offer)
                                           : nlohmann::ordered_json(nullptr)));
            }
        });
    };
    plugin.commands["download_and_install"] = [&impl, get](PluginCall call) {
        // Anything but an object is replaced by an empty one, so the decoder works on an object
        // whatever the page sent.
        const auto args = call.args.is_object() ? call.args : nlohmann::json::object();
        auto decoded = utils::json_decode::decode<InstallArgs>(args);
        if (!decoded) {
            // Bad arguments are answered on the calling thread, before a job is queued or the
            // updater is built.
            call.reply(std::unexpected(
                fmt::format("invalid args `rid` for command `plugin:updater|download_and_install`: "
                            "{}",
                            decoded.error().message)));
            return;
        }
        runtime::CommandExecutor::shared().submit(
            [&impl, get, rid = decoded->rid, reply = std::move(call.reply)] {
                auto updater = get();
                if (!updater) {
                    reply(std::unexpected(updater.error()));
                    return;
                }
                const auto event = download_event_name(rid);
                // The callback holds the event name by reference to a local of this job, so it
                // must not be called once the job has returned. Progress goes out through emit,
                // while the final result goes through reply.
                auto done = (*updater)->download_and_install(
                    rid, [&impl, &event](const updater::DownloadEvent& progress) {
                        impl.handle.emit(event, updater::to_json(progress));
                    });
                reply(done ? CommandResult(nullptr) : std::unexpected(done.error()));
            });
    };
    // Both names stay registered, so a page that calls them gets a text naming the command to use
    // instead. The text takes the name from the call, which lets one handler serve both.
    const PluginCommand separately = [](PluginCall call) {
        call.reply(std::unexpected(fmt::format(
            "plugin:updater|{} is not supported: use plugin:updater|download_and_install",
            call.command)));
    };
    plugin.commands["download"] = separately;
    plugin.commands["install"] = separately;
    return plugin;
}

} // namespace vantel::framework
