/*
 * Assembles the desktop application in one builder, runs its event loop and turns the result into
 * the exit code. The set-up, window-event and command hooks reach the application through one
 * local pointer that is null until the build returns, so they must not run before it is assigned.
 * Hooks look the shared state up through app_state() at the moment they fire. The configuration
 * context is built on a separate thread, and a failure there ends the process before any event
 * loop starts. Clean-up of scans and update downloads follows the loop whether it ended well or
 * not.
 */
#include "shell/app_runner.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

#include "commands/command_table.hpp"
#include "commands/restart_shutdown.hpp"
#include "commands/tray_status.hpp"
#include "framework/gtk/application.hpp"
#include "framework/updater/update_download_file.hpp"
#include "lib/app_state.hpp"
#include "lib/deep_link.hpp"
#include "lib/setup.hpp"
#include "lib/spawner.hpp"
#include "lib/tray.hpp"
#include "lib/window_events.hpp"
#include "platform/folders.hpp"
#include "services/scanner/helper_lister.hpp"
#include "services/scanner/scanner_discovery.hpp"
#include "services/scanner/scanner_log.hpp"
#include "services/scanner/scanner_quit.hpp"
#include "utils/log.hpp"

namespace vantel::lib::shell {

namespace {

// Scanners are listed by the small SANE-only helper installed beside this executable; without
// it, by a short-lived copy of this very executable.
services::scanner::DeviceLister scanner_lister() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto helper = self.parent_path() / services::scanner::kScannerListerName;
    // If the link can't be read, `self` is empty and `helper` shrinks to a bare name, which
    // access() would look up in the working directory; the error test rules that out.
    if (!error && ::access(helper.c_str(), X_OK) == 0) {
        return services::scanner::helper_lister(helper.string());
    }
    services::scanner::scanner_logger().warn(
        "{} not found beside the application; scanners are listed by a copy of it",
        services::scanner::kScannerListerName);
    return services::scanner::process_lister(
        "/proc/self/exe", {std::string(services::scanner::kListScannersArgument)});
}

// 8 × 1,048,576 = 8,388,608 bytes. The error text in build_context spells the size out, so the two
// must change together.
constexpr std::size_t kContextStackSize = 0x800000;

// The application's handle for tasks that keep shared pointers; the application outlives them.
std::shared_ptr<framework::AppHandle> shared_handle(framework::Application& application) {
    // The aliasing constructor with an empty owner: the pointer is usable but nothing is counted
    // or deleted, so copies do not prolong the application's life.
    return {std::shared_ptr<framework::AppHandle>(), &application.handle()};
}

// Builds the configuration context on a thread with an 8 MiB stack and waits for it.
framework::Context build_context() {
    // Lives on this stack frame and is shared with the thread by plain pointer, which is valid
    // because the function joins the thread before it reads the result or returns. The outer
    // optional tells "the thread stored nothing" from an error it reported.
    struct Job {
        std::optional<std::expected<framework::Context, std::string>> result;
    } job;
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread{};
    const int rc = ::pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            ::pthread_setname_np(::pthread_self(), "context-builder");
            static_cast<Job*>(arg)->result = framework::generate_context();
            return nullptr;
        },
        &job);
    ::pthread_attr_destroy(&attr);
    // pthread_create returns its error code and does not set errno, so the message is made from
    // `rc`.
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     std::error_code(rc, std::generic_category()).message().c_str());
        std::exit(101);
    }
    ::pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "The generated application context failed during creation: %s\n",
                     job.result ? job.result->error().c_str() : "no result");
        std::exit(101);
    }
    // The first dereference opens the optional, the second the expected; the context is moved out
    // because `job` ends with this function.
    return std::move(**job.result);
}

framework::TrayOptions tray_options(const framework::TrayMenu& menu) {
    framework::TrayOptions options;
    options.id = kTrayId;
    options.tooltip = kTrayTooltip;
    options.menu = menu;
    options.icon_folder = commands::tray_disc_folder();
    // The callbacks capture nothing and ask for the state at each click, so the options can be
    // copied and kept without holding on to any state.
    options.on_menu = [](framework::AppHandle& app, const std::string& id) {
        on_tray_menu_event(app, app_state(), id, executor_spawner());
    };
    options.on_secondary_activate = [](framework::AppHandle& app) {
        on_tray_icon_event(app, TrayIconEvent::SecondaryActivate);
    };
    return options;
}

} // namespace

int run_window(int argc, char** argv) {
    const auto folders = platform::resolve_user_folders();
    auto commands = std::make_shared<const CommandTable>(CommandTable::standard());
    // Captured by reference below, so the closures see the value assigned after the build, not the
    // null they were created with.
    framework::Application* application = nullptr;

    framework::ApplicationBuilder builder;
    builder.plugin_shell()
        .plugin_dialog()
        .plugin_fs()
        .plugin_notification()
        .plugin_autostart({"--minimized"})
        .plugin_single_instance([data = folders.data](framework::AppHandle& app,
                                                      const std::vector<std::string>& args,
                                                      const std::string& /*cwd*/) {
            on_second_instance(app, app_state().get(), args, data, executor_spawner());
        })
        .plugin_deep_link()
        .plugin_updater()
        .plugin_process();

    builder.setup([&application,
                   folders](framework::AppHandle&) -> std::expected<void, std::string> {
        SetupContext context;
        context.app = shared_handle(*application);
        context.folders = folders;
        context.registry = &state_registry();
        context.spawn = executor_spawner();
        context.start_thread = system_thread_starter();
        context.create_tray = [&application](const framework::TrayMenu& menu) {
            // The status pictures are in place before the tray's folder is searched: one
            // written later would make GTK reload its icon themes at the next switch.
            if (auto discs = commands::write_status_discs(commands::tray_disc_folder()); !discs) {
                // A failed write is logged and the tray is created all the same.
                log::get("vantel_desktop_lib::lib::shell::app_runner")
                    .warn("Tray status pictures not written: {}", discs.error());
            }
            return application->create_tray(tray_options(menu));
        };
        context.register_deep_link_schemes = [&application] {
            return application->register_deep_link_schemes();
        };
        context.listen_for_deep_links = [&application] {
            application->on_deep_link([](framework::AppHandle& handle, const std::string& payload) {
                on_deep_link_event(handle, app_state().get(), payload);
            });
        };
        // The choice between helper and own copy is made once, during set-up; a helper installed
        // later is not noticed until the next start.
        context.list_scanners = scanner_lister();
        auto state = setup_app(context);
        // Just the error goes back to the framework. The value of a successful set-up is dropped
        // here, since the other hooks get theirs from app_state().
        if (!state) {
            return std::unexpected(state.error());
        }
        return {};
    });

    builder.on_window_event([&application](framework::AppHandle&, framework::WindowEvent& event) {
        // Event kinds that the switch does not name are passed on as Other.
        WindowEvent kind = WindowEvent::Other;
        switch (event.kind) {
        case framework::WindowEventKind::CloseRequested:
            kind = WindowEvent::CloseRequested;
            break;
        case framework::WindowEventKind::FocusGained:
            kind = WindowEvent::FocusGained;
            break;
        case framework::WindowEventKind::FocusLost:
            kind = WindowEvent::FocusLost;
            break;
        }
        // The outcome is written back into the event: Hidden stops the close, Minimise stops it
        // and asks for minimising too, and Proceed leaves the event as it came.
        switch (
            on_window_event(shared_handle(*application), app_state(), kind, executor_spawner())) {
        case CloseOutcome::Hidden:
            event.prevent_close = true;
            break;
        case CloseOutcome::Minimise:
            event.prevent_close = true;
            event.minimize = true;
            break;
        case CloseOutcome::Proceed:
            break;
        }
    });

    builder.before_restart([] { shut_down_before_restart(app_state()); });

    builder.invoke_handler([commands, &application](const std::string& command, nlohmann::json args,
                                                    framework::Reply reply) {
        CommandCall call;
        call.command = command;
        call.payload = std::move(args);
        call.app = shared_handle(*application);
        // Copied, not moved: when invoke returns false, the reply is still needed below to answer
        // that the command is unknown.
        call.reply = reply;
        if (!commands->invoke(std::move(call), app_state(), executor_spawner())) {
            reply(std::unexpected(fmt::format("Command {} not found", command)));
        }
    });

    auto app = builder.build(build_context());
    // From here on the hooks can use the pointer; it stays valid while `app` lives, which is until
    // this function returns.
    application = app.get();
    auto status = app->run(argc, argv);
    // Nothing of a scan or an update download outlives the application.
    services::scanner::end_scanner_work_at_quit();
    // Both clean-ups come before the status is checked, so a failed run gets them as well.
    framework::updater::remove_update_downloads_at_quit();
    if (!status) {
        log::get("vantel_desktop_lib::lib::shell::app_runner")
            .error("error while running application: {}", status.error());
        std::fprintf(stderr, "error while running application: %s\n", status.error().c_str());
        return 1;
    }
    return *status;
}

} // namespace vantel::lib::shell
