#include "commands/drive_move.hpp"

#include "commands/session_services.hpp"

#include <fmt/format.h>
#include <future>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "sync/drive/cloud_filter.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "sync/local/local_watcher.hpp"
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

// The files of the move and the stored root: the requested folder is created, the contents
// moved, the new root and the queued paths stored in one transaction, the engine pointed at it.
// A failure leaves the contents, the setting, the queue and the requested folder as they were.
std::expected<void, std::string> move_files_and_root(lib::AppState& state,
                                                     const std::string& current,
                                                     const std::string& requested) {
    std::error_code ec;
    const bool target_existed = fs::exists(fs::symlink_status(requested, ec));
    auto remove_created_target = [&] {
        if (!target_existed) {
            std::error_code ignored;
            fs::remove(requested, ignored); // only when still empty
        }
    };
    if (auto made = sync::make_dirs(requested); !made) {
        return std::unexpected(
            fmt::format("Failed to create target directory: {}", made.error().message()));
    }
    const bool current_exists = fs::exists(fs::symlink_status(current, ec));
    if (current_exists) {
        clear_immutable_flags_recursive(current);
        if (auto moved = move_drive_contents(current, requested); !moved) {
            remove_created_target();
            return std::unexpected(fmt::format("Failed to move files: {}", moved.error()));
        }
    }
    // Queued local changes name full paths: they follow the files, with the root, or neither.
    // Without an old folder there was nothing to move: the new one is built from the service,
    // and what the store tracked is not taken for deleted there.
    if (auto saved = state.db->move_drive_root(current, requested, !current_exists); !saved) {
        if (current_exists) {
            (void)sync::make_dirs(current);
            if (auto back = move_drive_contents(requested, current); !back) {
                logger().error("Failed to move the Drive's contents back to {}: {}", current,
                               back.error());
            }
            remove_created_target();
        }
        return std::unexpected(
            fmt::format("Failed to save drive folder setting: {}", saved.error().to_string()));
    }
    if (state.sync_engine) {
        state.sync_engine->set_drive_root(requested);
    }
    return {};
}

// Steps 2-11 of the move, under the maintenance guard the caller holds. The watcher slot is held
// from the stop to the start, so no session check re-creates or watches the old folder meanwhile;
// whatever the outcome, the watcher runs again on the Drive the move leaves behind.
std::expected<void, std::string> move_under_guard(lib::AppState& state, const std::string& current,
                                                  const std::string& requested) {
    auto slot = state.hold_drive_watcher();
    if (slot) {
        sync::stop_watching(*slot);
    }
    auto moved = move_files_and_root(state, current, requested);
    if (moved) {
        if (slot) {
            slot->set_drive_path(requested);
        }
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
    if (slot && state.scheduler) {
        sync::start_local_watcher(*slot, local_change_hooks(state));
    }
    if (moved) {
        if (auto built = sync::ensure_drive_structure(requested); !built) {
            logger().warn("Failed to re-initialize drive structure after move: {}",
                          built.error().message());
        }
    }
    return moved;
}

// The first entry at or below `path` that the copying move cannot carry: neither a regular
// file, a folder nor a link (a FIFO, a socket, a device). Links are not followed.
std::optional<fs::path> first_uncopyable(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    auto copyable = [](const fs::file_status& s) {
        return fs::is_regular_file(s) || fs::is_directory(s) || fs::is_symlink(s);
    };
    if (ec || !copyable(status)) {
        return path;
    }
    if (!fs::is_directory(status)) {
        return std::nullopt;
    }
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!copyable(it->symlink_status(entry_ec)) || entry_ec) {
            return it->path();
        }
    }
    return std::nullopt;
}

// The copying move's copy: a link is re-created with its target, a folder is walked, a file is
// copied with its permission bits and time, never over an existing one. The source stays.
std::expected<void, std::error_code> copy_tree(const fs::path& source,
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
            if (auto copied = copy_tree(it->path(), destination / it->path().filename()); !copied) {
                return copied;
            }
        }
        return ec ? fail(ec) : std::expected<void, std::error_code>{};
    }
    if (!fs::is_regular_file(status)) {
        return fail(std::make_error_code(std::errc::invalid_argument));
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
    // And its time: a copy stamped now would look edited to the sync, which compares file times
    // with those it recorded, and every file would be sent again.
    const auto written = fs::last_write_time(source, ec);
    if (ec) {
        return fail(ec);
    }
    fs::last_write_time(destination, written, ec);
    return ec ? fail(ec) : std::expected<void, std::error_code>{};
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

std::expected<void, std::string> move_drive_contents(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        entries.push_back(it->path());
    }
    if (ec) {
        return std::unexpected(fmt::format("{}: {}", from.string(), ec.message()));
    }
    // What is done so far, undone in reverse when an entry cannot be moved: renamed entries go
    // back, copies are removed (their sources are still in place).
    struct Moved {
        fs::path source;
        fs::path destination;
        bool copied;
    };
    std::vector<Moved> moved;
    auto undo = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            std::error_code undo_ec;
            if (it->copied) {
                fs::remove_all(it->destination, undo_ec);
            } else {
                fs::rename(it->destination, it->source, undo_ec);
            }
            if (undo_ec) {
                logger().error("Failed to undo the move of {}: {}", it->source.string(),
                               undo_ec.message());
            }
        }
    };
    for (const auto& source : entries) {
        const fs::path destination = to / source.filename();
        std::error_code rename_ec;
        fs::rename(source, destination, rename_ec);
        if (!rename_ec) {
            moved.push_back({source, destination, false});
            continue;
        }
        // Checked before anything of it is copied: the sync skips such entries, and a copy
        // half made is worse than none.
        if (auto odd = first_uncopyable(source)) {
            undo();
            return std::unexpected(fmt::format("{}: not a regular file or folder", odd->string()));
        }
        std::error_code exists_ec;
        if (fs::exists(fs::symlink_status(destination, exists_ec)) ||
            (exists_ec && exists_ec != std::errc::no_such_file_or_directory)) {
            undo(); // never copied into, nor removed: it is not ours
            return std::unexpected(
                fmt::format("{}: {}", destination.string(),
                            std::make_error_code(std::errc::file_exists).message()));
        }
        if (auto copied = copy_tree(source, destination); !copied) {
            std::error_code cleanup_ec;
            fs::remove_all(destination, cleanup_ec);
            undo();
            return std::unexpected(
                fmt::format("{}: {}", source.string(), copied.error().message()));
        }
        moved.push_back({source, destination, true});
    }
    // Every entry is in place at the destination: only now are the copied sources removed.
    for (const auto& entry : moved) {
        if (entry.copied) {
            std::error_code remove_ec;
            fs::remove_all(entry.source, remove_ec);
            if (remove_ec) {
                logger().warn("Failed to remove {} after copying it: {}", entry.source.string(),
                              remove_ec.message());
            }
        }
    }
    fs::remove(from, ec); // empty now; a failure leaves an empty folder behind
    return {};
}

std::expected<void, std::error_code> move_dir_recursive(const fs::path& source,
                                                        const fs::path& destination) {
    if (auto copied = copy_tree(source, destination); !copied) {
        return copied;
    }
    std::error_code ec;
    fs::remove_all(source, ec);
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
