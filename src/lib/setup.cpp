/*
 * Builds the long-lived services in dependency order and publishes them as one AppState. The
 * folders come first, then the database inside the data folder, then the API client, offline
 * manager, engine, watcher and scheduler that share them through shared pointers. The background
 * work, the tray and the deep links start only after the state has gone to the registry, except
 * for the scanner thread, whose sender is a part of that state. Helpers turn exceptions and error
 * codes into expected values, so each step decides for itself whether a failure ends start-up.
 */
#include "lib/setup.hpp"

#include <filesystem>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "lib/app_state.hpp"
#include "lib/print_autostart.hpp"
#include "lib/settings_access.hpp"
#include "lib/tray.hpp"
#include "platform/installation_settings.hpp"
#include "services/api_client.hpp"
#include "services/scanner/scanner_quit.hpp"
#include "services/scanner/scanner_thread.hpp"
#include "sync/drive/cloud_filter.hpp"
#include "sync/drive/download_parts.hpp"
#include "sync/engine/offline_manager.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "sync/local/local_watcher.hpp"
#include "utils/log.hpp"
#include "utils/text_format.hpp"

namespace vantel::lib {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::lib::setup");
}

// Only the error code counts: create_directories also returns false when the folder is already
// there, which is a success here.
std::expected<void, std::string> create_folder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return std::unexpected(fmt::format("{} ({})", error.message(), path.string()));
    }
    return {};
}

// A failed read and a missing key both come back as nothing, so callers fall to their default in
// either case.
std::optional<std::string> read_setting(database::Database& db, const char* key) {
    auto value = db.get_setting(key);
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

// Launch at login as stored (`auto_start`, on unless the stored text says otherwise), so the
// settings switch never shows a state the desktop does not have: a fresh install gets its
// autostart entry, and an entry left behind by a switch-off that failed is removed.
void apply_launch_at_login(framework::AppHandle& app, database::Database& db) {
    auto stored = db.get_setting(database::setting_keys::kAutoStart);
    // A failed read leaves the desktop entry as it is; taking it for "nothing stored" would switch
    // launch at login on against a stored "off".
    if (!stored) {
        logger().warn("Launch at login not applied (non-fatal): {}", stored.error().to_string());
        return;
    }
    // The outer value is the read, the inner one the setting: a good read with nothing stored
    // means on.
    const bool enabled = !*stored || database::parse_bool_setting(**stored);
    if (auto applied = app.set_launch_at_login(enabled); !applied) {
        logger().warn("Launch at login not applied (non-fatal): {}", applied.error());
    }
}

// One pass of the placeholder clean-up over the Drive folder, and of the temporary download
// files a crash left there.
void cleanup_stubs_thread(const std::string& drive_path,
                          const std::shared_ptr<database::Database>& db) {
    sync::clear_placeholder_stubs(drive_path, *db);
    (void)sync::remove_stale_download_parts(drive_path);
}

} // namespace

ThreadStarter system_thread_starter() {
    return [](const std::string& name,
              std::function<void()> body) -> std::expected<void, std::string> {
        // The std::thread constructor throws when the system cannot start a thread; the catch
        // below turns that into the error value callers expect.
        try {
            std::thread thread([name, body = std::move(body)] {
                // Linux takes at most 15 characters plus the terminator and rejects a longer name
                // whole, hence the cut. "scanner-thread" has 14 and stays as it is.
                if (!name.empty()) {
                    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
                }
                body();
            });
            // Nobody joins this thread, so `body` must own or share all it uses, and must not let
            // an exception escape, which would end the process.
            thread.detach();
            return {};
        } catch (const std::system_error& error) {
            return std::unexpected(std::string(error.what()));
        }
    };
}

// Failures fall into two groups. The main folders, the database, the clean-up thread and the tray
// end start-up with an error. Installation settings, the offline queue folder, the scanner thread,
// launch at login and deep link registration do not: the application runs on without them.
std::expected<std::shared_ptr<AppState>, std::string> setup_app(const SetupContext& context) {
    const auto& folders = context.folders;
    // Folders: data, configuration, cache, then the logs.
    for (const auto* folder : {&folders.data, &folders.config, &folders.cache}) {
        if (auto created = create_folder(*folder); !created) {
            return std::unexpected(created.error());
        }
    }
    const auto logs_dir = folders.data / "logs";
    if (auto created = create_folder(logs_dir); !created) {
        return std::unexpected(created.error());
    }
    const auto db_path = folders.data / "vantel.db";
    logger().info("App data directory: {}", utils::quote_text(folders.data.string()));

    auto opened = database::open_database(db_path);
    if (!opened) {
        return std::unexpected(opened.error().to_string());
    }
    // Shared from here on: the services, the state and the clean-up thread each hold the database,
    // so it lives as long as its last user.
    std::shared_ptr<database::Database> db = std::move(*opened);
    logger().info("Database initialized at {}", utils::quote_text(db_path.string()));

    // Without installation settings the client still exists; its calls fail until they are set.
    auto settings =
        platform::load_installation_settings(platform::read_process_env, folders.config);
    if (!settings) {
        logger().error("Installation settings unavailable: {}", settings.error());
    }
    auto api_client = std::make_shared<services::ApiClient>(
        services::new_api_client(settings.value_or(platform::InstallationSettings{})));
    // Read once, so that the engine, the watcher and the clean-up thread all start on the same
    // folder.
    const std::string drive_path = configured_drive_folder(*db).string();

    const std::string queue_dir = folders.data.string() + "/offline_queue";
    {
        std::error_code ignored;
        std::filesystem::create_directories(queue_dir, ignored);
    }
    auto offline_manager =
        std::make_shared<sync::OfflineManager>(queue_dir, db, sync::NetworkStatus::Online);
    auto engine = std::make_shared<sync::SyncEngine>(api_client, db, drive_path, offline_manager);
    auto drive_watcher = std::make_shared<sync::DriveWatcher>(drive_path, db);
    // Examples: nothing stored or a failed read gives 5 seconds, "0" gives 1 and "100000" gives
    // 86400.
    const auto interval = parse_sync_interval(read_setting(*db, "sync_interval_seconds"));
    auto scheduler = std::make_shared<sync::SyncScheduler>(engine, interval);

    // Scanner thread: a failure to start it is not fatal.
    std::optional<services::scanner::ScannerSender> scanner_sender;
    {
        auto channel = services::scanner::ScannerChannel::unbounded();
        // The lambda takes copies of the channel, the lister and the scans folder, because the
        // detached thread can outlive this call and its context.
        auto started = context.start_thread(
            "scanner-thread", [channel, list_scanners = context.list_scanners,
                               scans = services::scanner::scans_folder(folders.data)] {
                services::scanner::run_scanner_thread(channel, list_scanners, scans);
            });
        if (!started) {
            logger().warn("Scanner service init failed (non-fatal): {}",
                          fmt::format("Failed to spawn scanner thread: {}", started.error()));
        } else {
            logger().info("Scanner service initialized");
            // The sender is set only once the thread runs, so an empty sender tells that nobody
            // would answer a scan request.
            scanner_sender.emplace(channel);
        }
    }

    // Both services get the window handle before the state is published, so whoever finds them
    // through the registry finds them complete.
    engine->set_app_handle(context.app);
    api_client->set_app_handle(context.app);

    auto state = std::make_shared<AppState>();
    state->db = db;
    state->app_data_dir = folders.data;
    state->app_config_dir = folders.config;
    state->app_cache_dir = folders.cache;
    state->db_path = db_path;
    state->logs_dir = logs_dir;
    state->api_client = api_client;
    state->sync_engine = engine;
    state->scheduler = scheduler;
    state->drive_watcher = drive_watcher;
    state->offline_manager = offline_manager;
    state->scanner_sender->value = std::move(scanner_sender);
    // When the registry does not take the new state, the one it holds is used, so the caller and
    // the registry speak of the same object.
    if (!context.registry->manage(state)) {
        state = context.registry->get();
    }

    // Walking the Drive folder may take long, so it runs on an unnamed thread of its own, with
    // copies of the path and the database pointer.
    if (auto started =
            context.start_thread("", [drive_path, db] { cleanup_stubs_thread(drive_path, db); });
        !started) {
        return std::unexpected(fmt::format("failed to spawn thread: {}", started.error()));
    }

    apply_launch_at_login(*context.app, *db);

    // Must follow manage(), since the print start-up is handed the registry. Only a stored "true"
    // gets here; a failed read counts as off.
    if (print_autostart_enabled(read_setting(*db, "print_enabled"))) {
        spawn_print_autostart(context.app, *context.registry, context.spawn);
    }

    // The tray starts in its signed-out form, with Quit only, until update_tray_menu switches it.
    if (auto tray = context.create_tray(build_tray_menu(false)); !tray) {
        return std::unexpected(tray.error());
    }
    // Set only after the icon exists: from now on update_tray_menu touches the tray instead of
    // just noting the session.
    mark_tray_created(true);
    logger().info("System tray created");

    if (auto registered = context.register_deep_link_schemes(); !registered) {
        logger().warn("Deep link registration failed (non-fatal): {}", registered.error());
    } else {
        logger().info("Deep link protocol registered");
    }
    // Installed even when registration failed.
    context.listen_for_deep_links();
    return state;
}

} // namespace vantel::lib
