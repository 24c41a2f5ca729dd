#include "commands/drive_move.hpp"
#include "commands/session_services.hpp"

#include <fmt/format.h>
#include <future>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "sync/cloud_filter.hpp"
#include "sync/folder_structure.hpp"
#include "sync/local_watcher.hpp"
#include "sync/sync_engine.hpp"
#include "sync/sync_scheduler.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::settings_commands");
}

void emit_text_event(framework::AppHandle& app, const std::string& event, const std::string& text) {
    app.emit(event, nlohmann::ordered_json(text));
}

std::expected<void, std::error_code> fail(std::error_code error) {
    return std::unexpected(error);
}

// Steps 2-11 of the move, under the maintenance guard the caller holds.
std::expected<void, std::string> move_under_guard(lib::AppState& state, const std::string& current,
                                                  const std::string& requested) {
    if (state.drive_watcher) {
        sync::stop_watching(*state.drive_watcher);
    }
    if (auto made = sync::make_dirs(requested); !made) {
        return std::unexpected(
            fmt::format("Failed to create target directory: {}", made.error().message()));
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(current, ec))) {
        clear_immutable_flags_recursive(current);
        if (auto moved = move_drive_contents(current, requested); !moved) {
            return std::unexpected(
                fmt::format("Failed to move files: {}", moved.error().message()));
        }
    }
    if (auto saved = state.db->set_setting(database::setting_keys::kDriveFolderPath, requested);
        !saved) {
        return std::unexpected(
            fmt::format("Failed to save drive folder setting: {}", saved.error().to_string()));
    }
    // Queued local changes name full paths: they follow the files, so no upload is lost.
    if (auto rebased = state.db->rebase_queued_change_paths(current, requested); !rebased) {
        logger().warn("Failed to update queued change paths after move: {}",
                      rebased.error().to_string());
    }
    if (state.sync_engine) {
        state.sync_engine->set_drive_root(requested);
    }
    if (state.drive_watcher) {
        state.drive_watcher->set_drive_path(requested);
    }
    {
        auto& registry = state.sync_engine ? state.sync_engine->self_write_registry()
                                           : sync::SelfWriteRegistry::global();
        auto cleanup = std::async(std::launch::async, [&] {
            sync::clear_placeholder_stubs(requested, *state.db, registry);
        });
        try {
            cleanup.get();
        } catch (const std::exception& error) {
            logger().warn("Placeholder clean-up after move failed: {}", error.what());
        }
    }
    if (state.drive_watcher && state.scheduler) {
        start_local_watcher(state);
    }
    if (auto built = sync::ensure_drive_structure(requested); !built) {
        logger().warn("Failed to re-initialize drive structure after move: {}",
                      built.error().message());
    }
    return {};
}

} // namespace

void clear_immutable_flags_recursive(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) {
        return;
    }
    sync::clear_immutable_flag(path);
    fs::directory_iterator it(path, ec);
    if (ec) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return;
        }
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
            clear_immutable_flags_recursive(it->path());
        }
    }
}

std::expected<void, std::error_code> move_drive_contents(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) {
        return fail(ec);
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return fail(ec);
        }
        const fs::path source = it->path();
        const fs::path destination = to / source.filename();
        std::error_code rename_ec;
        fs::rename(source, destination, rename_ec);
        if (rename_ec) {
            if (auto moved = move_dir_recursive(source, destination); !moved) {
                return moved;
            }
        }
    }
    fs::remove(from, ec); // empty now; a failure leaves an empty folder behind
    return {};
}

std::expected<void, std::error_code> move_dir_recursive(const fs::path& source,
                                                        const fs::path& destination) {
    std::error_code ec;
    const auto status = fs::symlink_status(source, ec);
    if (ec) {
        return fail(ec);
    }
    if (fs::is_symlink(status)) {
        const auto target = fs::read_symlink(source, ec);
        if (!ec) {
            fs::create_symlink(target, destination, ec);
        }
        if (!ec) {
            fs::remove(source, ec);
        }
        return ec ? fail(ec) : std::expected<void, std::error_code>{};
    }
    if (fs::is_directory(status)) {
        if (auto made = sync::make_dirs(destination); !made) {
            return made;
        }
        fs::directory_iterator it(source, ec);
        if (ec) {
            return fail(ec);
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                return fail(ec);
            }
            if (auto moved = move_dir_recursive(it->path(), destination / it->path().filename());
                !moved) {
                return moved;
            }
        }
        fs::remove(source, ec);
        return ec ? fail(ec) : std::expected<void, std::error_code>{};
    }
    if (auto made = sync::make_dirs(destination.parent_path()); !made) {
        return made;
    }
    // Never over a file that is there already: the user's data stays where it is.
    fs::copy_file(source, destination, fs::copy_options::none, ec);
    if (ec) {
        return fail(ec);
    }
    fs::permissions(destination, status.permissions(), fs::perm_options::replace, ec);
    if (ec) {
        return fail(ec);
    }
    fs::remove(source, ec);
    return ec ? fail(ec) : std::expected<void, std::error_code>{};
}

std::expected<void, std::string> move_drive_folder(framework::AppHandle& app, lib::AppState& state,
                                                   const std::string& current,
                                                   const std::string& requested) {
    emit_text_event(app, "drive_move_started", requested);
    std::expected<void, std::string> result;
    {
        logger().info("Waiting for in-flight sync before moving drive folder");
        std::optional<sync::MaintenanceGuard> guard;
        if (state.sync_engine) {
            guard.emplace(state.sync_engine->enter_maintenance());
        }
        result = move_under_guard(state, current, requested);
    }
    if (result) {
        emit_text_event(app, "drive_move_completed", requested);
    } else {
        logger().error("Drive folder move failed: {}", result.error());
        emit_text_event(app, "drive_move_failed", result.error());
    }
    return result;
}

} // namespace vantel::commands
