/*
 * Turns file events from a channel into queued sync changes, on a thread of its own. An event goes
 * through handle, which leaves out the echoes of our own writes, holds removals for a while and
 * tries to pair a creation with one of them as a rename; what is left is classified and queued.
 * Removals without a partner are queued when the channel falls quiet, and paths whose events were
 * left out are then compared with the store. The processor's methods take no lock, so one thread
 * must drive it, with finish as the last call.
 */
#include "sync/local_change_task.hpp"

#include <algorithm>
#include <dirent.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "sync/path_mapper.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

using database::SyncStateRecord;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::auth_commands");
}

bool is_same_or_below(std::string_view path, std::string_view folder) {
    // The slash check keeps a sibling out: "a/bc" starts with "a/b" but is not below it.
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::optional<std::int64_t> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(st.st_size);
}

// Whether a file on disk no longer matches its row: another size, or written after the local
// time the row records.
bool differs_from_row(const SyncStateRecord& row, const struct stat& st) {
    if (row.size && *row.size != static_cast<std::int64_t>(st.st_size)) {
        return true;
    }
    if (row.local_updated_at) {
        if (const auto recorded = utils::parse_timestamp(*row.local_updated_at)) {
            // Both times are cut to milliseconds before they are compared, so a file written at
            // 12.3456 s does not look newer than a row that records 12.345 s. An older file time
            // is no difference.
            const auto mtime = std::chrono::floor<std::chrono::milliseconds>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec));
            return mtime >
                   std::chrono::floor<std::chrono::milliseconds>(recorded->time_since_epoch());
        }
    }
    return false;
}

} // namespace

// started_at_ is read through ctx_, so ctx_ must be declared before it in the class, and the
// context must carry a clock.
LocalChangeProcessor::LocalChangeProcessor(LocalChangeContext ctx, LocalChangeHooks hooks)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)), started_at_(ctx_.clock->system_now()) {}

std::size_t LocalChangeProcessor::held_removals() const {
    std::size_t count = 0;
    for (const auto& [key, list] : pending_removals_) {
        count += list.size();
    }
    return count;
}

bool LocalChangeProcessor::within_window(std::chrono::steady_clock::time_point since) const {
    // Whole seconds elapsed at most 1: less than two seconds have passed.
    const auto elapsed = ctx_.clock->steady_now() - since;
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= 1;
}

bool LocalChangeProcessor::expired(std::chrono::steady_clock::time_point since,
                                   std::chrono::steady_clock::time_point now) const {
    return now > since && now - since > kPairingWindow;
}

void LocalChangeProcessor::handle(WatchEvent event) {
    // A rescan leads back to this method for single paths, with the other kinds only, so the
    // recursion ends there.
    if (event.kind == WatchEventKind::Rescan) {
        reconcile_tree();
        return;
    }
    const std::string rel = event.relative_path;
    if (ctx_.registry->is_self_write(rel)) {
        note_suppressed(rel);
        return;
    }
    const bool exists = path_exists(event.path);
    // The file may be gone by the time its event is read. A tracked path is then treated as
    // removed; an untracked one keeps its kind, as there is no entry to delete.
    if ((event.kind == WatchEventKind::Created || event.kind == WatchEventKind::Modified) &&
        !exists) {
        if (auto row = ctx_.db->get_sync_state_by_path(rel); row && *row) {
            event.kind = WatchEventKind::Removed;
        }
    }
    if (event.kind == WatchEventKind::Removed) {
        auto row = ctx_.db->get_sync_state_by_path(rel);
        if (row && *row) {
            // A missing category folder goes to a list of its own, from which it is moved back or
            // restored; the removals held further down end in a queued change instead.
            if (is_category_folder_path(rel) && !exists && (*row)->type == "category") {
                category_removed(rel);
                return;
            }
            // Held under its parent folder, where pair_rename looks for it. Nothing is queued yet:
            // a matching creation takes the record out, else flush queues the event once the
            // window has ended.
            if (!rel.empty() && ((*row)->type == "file" || (*row)->type == "folder")) {
                (void)ctx_.db->update_sync_status((*row)->id, "modified");
                pending_removals_[parent_key(rel)].push_back(
                    PendingRemoval{std::move(**row), ctx_.clock->steady_now(), std::move(event)});
                return;
            }
        }
    }
    // True from either means the event is used up, even when moving a category folder back failed
    // and it was restored instead, so it is not classified as a new item as well.
    if (event.kind == WatchEventKind::Created &&
        (pair_category_rename(event) || pair_rename(event))) {
        return;
    }
    classify(std::move(event));
}

void LocalChangeProcessor::classify(WatchEvent event) {
    // `handle` has checked the path against our own writes just before.
    if (queue_change_for_foreign_event(ctx_, std::move(event))) {
        after_queued();
    }
}

void LocalChangeProcessor::after_queued() {
    if (in_burst_) {
        queued_in_burst_ = true; // told once, when the burst's rows are written
        return;
    }
    if (hooks_.wake) {
        hooks_.wake->notify();
    }
    if (hooks_.app_handle) {
        if (auto handle = hooks_.app_handle()) {
            handle->emit("files_changed", nullptr);
        }
    }
}

void LocalChangeProcessor::category_removed(const std::string& relative) {
    // What was held below the folder is dropped: the folder comes back as it was.
    for (auto it = pending_removals_.begin(); it != pending_removals_.end();) {
        std::erase_if(it->second, [&](const PendingRemoval& held) {
            return held.row.local_path && is_same_or_below(*held.row.local_path, relative);
        });
        it = it->second.empty() ? pending_removals_.erase(it) : std::next(it);
    }
    // A rename shows up as the creation of the new name right after: that folder, and only that
    // one, is moved back. Without it the folder is restored from the store once the window ends.
    std::erase_if(pending_categories_,
                  [&](const PendingCategory& pending) { return pending.relative == relative; });
    // The earlier entry is gone by now, so a second removal of the same folder starts its window
    // afresh instead of being held twice.
    pending_categories_.push_back(PendingCategory{relative, ctx_.clock->steady_now()});
}

bool LocalChangeProcessor::pair_category_rename(const WatchEvent& event) {
    if (pending_categories_.empty() || !is_category_folder_path(event.relative_path) ||
        !is_directory(event.path)) {
        return false;
    }
    const auto root = path_components(event.relative_path)[0];
    const auto match = std::find_if(
        pending_categories_.begin(), pending_categories_.end(), [&](const PendingCategory& p) {
            // The old and new names must share their root, and the old one must still be missing,
            // or the move back would meet a folder already in place. Of several that fit, the
            // oldest is taken.
            return path_components(p.relative)[0] == root && within_window(p.removed_at) &&
                   !path_exists(join_path(ctx_.drive_root, p.relative));
        });
    if (match == pending_categories_.end()) {
        return false;
    }
    // Only an untracked folder is moved; one whose row cannot be read is left alone.
    auto row = ctx_.db->get_sync_state_by_path(event.relative_path);
    if (!row || *row) {
        return false;
    }
    const std::string folder = match->relative;
    pending_categories_.erase(match);

    const std::string target = join_path(ctx_.drive_root, folder);
    std::error_code ec;
    {
        // The rename touches both names, so both are registered as our own writes while it runs.
        // The guards end with this block, after the rename is done.
        SelfWriteGuard target_guard(*ctx_.registry, folder);
        SelfWriteGuard copy_guard(*ctx_.registry, event.relative_path);
        with_root_unlocked(ctx_, folder, [&] { std::filesystem::rename(event.path, target, ec); });
    }
    if (!ec) {
        logger().warn("Reverted contact/company folder rename back to: {}", folder);
    } else {
        logger().error("Rename-back failed ({}); restoring from DB instead", ec.message());
        restore_folders_from_db(ctx_, folder);
    }
    return true;
}

bool LocalChangeProcessor::pair_rename(const WatchEvent& event) {
    const std::string key = parent_key(event.relative_path);
    // Only removals from the same parent folder are looked at: a move to another folder finds no
    // partner here and goes on as a creation and a removal.
    const auto list_it = pending_removals_.find(key);
    if (list_it == pending_removals_.end()) {
        return false;
    }
    const bool is_dir = is_directory(event.path);
    const auto new_size = is_dir ? std::nullopt : file_size(event.path);
    auto& list = list_it->second;
    // A file pairs by size alone: "a/x.txt" of 120 bytes removed and "a/y.txt" of 120 bytes
    // created count as one rename, as do two empty files. An unknown size on either side never
    // pairs. A new folder takes the first folder held within the window, with no further
    // comparison.
    const auto match = std::find_if(list.begin(), list.end(), [&](const PendingRemoval& held) {
        if (!within_window(held.removed_at)) {
            return false;
        }
        if (is_dir) {
            return held.row.type == "folder";
        }
        return held.row.type == "file" && held.row.size && new_size && *held.row.size == *new_size;
    });
    if (match == list.end()) {
        return false;
    }
    const PendingRemoval held = std::move(*match);
    list.erase(match);
    if (list.empty()) {
        pending_removals_.erase(list_it);
    }

    const std::string& old_rel = held.event.relative_path;
    const std::string& new_rel = event.relative_path;
    const bool folder = held.row.type == "folder";
    const std::string operation = folder ? "rename_folder" : "rename";
    const std::string entity = folder ? "folder" : "file";
    logger().info("{} rename detected: {} -> {} (ID: {})", entity, old_rel, new_rel, held.row.id);
    const nlohmann::json payload = {
        {"newName", last_component(new_rel)}, {"newLocalPath", new_rel}, {"oldLocalPath", old_rel}};
    auto queued = queue_change(ctx_, operation, entity, held.row.id, event.path, payload.dump());
    if (!queued) {
        logger().error("Failed to queue {}: {}", operation, queued.error().to_string());
        return true;
    }
    (void)ctx_.db->update_local_path(held.row.id, new_rel);
    (void)ctx_.db->update_sync_status(held.row.id, "modified");
    // Rows below the folder carry its path in their own. The trailing slash keeps a sibling such
    // as "a/older" from being moved along with "a/old".
    if (folder) {
        (void)ctx_.db->move_local_path_prefix(old_rel + "/", new_rel + "/");
    }
    ctx_.registry->mark(new_rel);
    ctx_.registry->unmark(new_rel);
    if (hooks_.wake) {
        hooks_.wake->notify();
    }
    return true;
}

void LocalChangeProcessor::flush(bool all) {
    const auto now = ctx_.clock->steady_now();
    // A removed folder queues the deletes of everything below it itself, so removals held for
    // items inside a removed folder are not queued a second time.
    std::vector<std::string> removed_folders;
    // Gathered from all held folders, also those whose window still runs, and as copies, since the
    // records themselves are moved between lists below.
    for (const auto& [key, list] : pending_removals_) {
        for (const auto& held : list) {
            if (held.row.type == "folder") {
                removed_folders.push_back(held.event.relative_path);
            }
        }
    }
    auto covered = [&](const PendingRemoval& held) {
        return std::any_of(removed_folders.begin(), removed_folders.end(),
                           [&](const std::string& folder) {
                               return held.event.relative_path != folder &&
                                      is_same_or_below(held.event.relative_path, folder);
                           });
    };
    bool queued = false;
    for (auto it = pending_removals_.begin(); it != pending_removals_.end();) {
        auto& list = it->second;
        std::vector<PendingRemoval> keep;
        for (auto& held : list) {
            if (all || expired(held.removed_at, now)) {
                // A covered item whose window has ended is dropped here: with "a/docs" and
                // "a/docs/x.pdf" both held, just the folder's event is queued.
                if (!covered(held)) {
                    // The call stands left of || so that it runs even when queued is already true.
                    queued = queue_change_for_event(ctx_, held.event) || queued;
                }
            } else {
                keep.push_back(std::move(held));
            }
        }
        list = std::move(keep);
        it = list.empty() ? pending_removals_.erase(it) : std::next(it);
    }
    std::vector<PendingCategory> waiting;
    for (auto& pending : pending_categories_) {
        if (!all && !expired(pending.removed_at, now)) {
            waiting.push_back(std::move(pending));
            continue;
        }
        if (path_exists(join_path(ctx_.drive_root, pending.relative))) {
            continue; // back already (put back by someone else)
        }
        restore_folders_from_db(ctx_, pending.relative);
        logger().warn(
            "Protected category folder deleted locally; restored without deleting server files: {}",
            pending.relative);
    }
    pending_categories_ = std::move(waiting);
    if (queued) {
        after_queued();
    }
}

void LocalChangeProcessor::on_idle() {
    flush(false);
    reconcile_suppressed();
}

void LocalChangeProcessor::finish() {
    // Waits for no window: removals still held are queued or covered by their folder's, and
    // category folders still missing are restored.
    flush(true);
}

void LocalChangeProcessor::note_suppressed(const std::string& relative) {
    suppressed_.insert(relative);
}

void LocalChangeProcessor::reconcile_suppressed() {
    // During a pause all the paths wait. After it, one still marked as our own write stays in the
    // set for a later pass.
    if (suppressed_.empty() || ctx_.registry->pause_active()) {
        return;
    }
    // Paths are taken out first and handled afterwards, because handle can add to suppressed_
    // again, which must not happen while erase_if walks it. Sorting puts a folder before what lies
    // below it.
    std::vector<std::string> due;
    std::erase_if(suppressed_, [&](const std::string& relative) {
        if (ctx_.registry->is_self_write(relative)) {
            return false;
        }
        due.push_back(relative);
        return true;
    });
    std::sort(due.begin(), due.end());
    for (const auto& relative : due) {
        reconcile_path(relative, false);
    }
}

// A path whose events were swallowed: what is on disk now is compared with its row, and a
// difference is handled as the event it stands for.
void LocalChangeProcessor::reconcile_path(const std::string& relative, bool only_recent_new) {
    const std::string full = join_path(ctx_.drive_root, relative);
    struct stat st {};
    auto row = ctx_.db->get_sync_state_by_path(relative);
    // An unreadable row is not the same as no row: going on could take a tracked file for a new
    // one.
    if (!row) {
        return;
    }
    if (::stat(full.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return;
        }
        if (!*row) {
            // A file that was there before watching began was never the user's new change.
            const auto changed = std::chrono::system_clock::from_time_t(
                std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec));
            // The later of the two times is used because a file moved in can keep an old
            // modification time while its change time is new. Both are whole seconds, hence the
            // extra one: a file written at 10.7 s reads as 10 and would otherwise look older than
            // a start at 10.5 s.
            if (only_recent_new && changed + std::chrono::seconds(1) < started_at_) {
                return;
            }
            handle(WatchEvent{full, relative, WatchEventKind::Created});
        } else if ((*row)->type == "file" && differs_from_row(**row, st)) {
            handle(WatchEvent{full, relative, WatchEventKind::Modified});
        }
        return;
    }
    // A file row that is not marked as downloaded has no local copy to lose, so its absence is not
    // a removal.
    if (*row && (((*row)->type == "file" && (*row)->is_downloaded) || (*row)->type == "folder")) {
        handle(WatchEvent{full, relative, WatchEventKind::Removed});
    }
}

// The whole Drive folder against the store, after events were lost or swallowed wholesale.
void LocalChangeProcessor::reconcile_tree() {
    std::vector<std::string> stack{""};
    while (!stack.empty()) {
        const std::string dir_rel = std::move(stack.back());
        stack.pop_back();
        DIR* dir = ::opendir(join_path(ctx_.drive_root, dir_rel).c_str());
        if (dir == nullptr) {
            continue;
        }
        std::vector<std::string> files;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string rel = dir_rel.empty() ? name : dir_rel + "/" + name;
            const std::string full = join_path(ctx_.drive_root, rel);
            if (!filter_watch_event(ctx_.drive_root, full, WatchEventKind::Modified)) {
                continue;
            }
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(rel); // symbolic links are not followed
            } else if (S_ISREG(st.st_mode)) {
                files.push_back(rel);
            }
        }
        ::closedir(dir);
        // Handled after closedir, so changes that the handling makes in the folder cannot disturb
        // the listing.
        for (const auto& rel : files) {
            reconcile_path(rel, true);
        }
    }
    // Tracked items that are gone.
    for (auto rows : {ctx_.db->list_file_states(), ctx_.db->list_folder_states()}) {
        if (!rows) {
            continue;
        }
        for (const auto& row : *rows) {
            if (row.local_path && !row.local_path->empty() &&
                !path_exists(join_path(ctx_.drive_root, *row.local_path)) &&
                (row.type == "folder" || row.is_downloaded)) {
                handle(WatchEvent{join_path(ctx_.drive_root, *row.local_path), *row.local_path,
                                  WatchEventKind::Removed});
            }
        }
    }
}

void LocalChangeProcessor::handle_burst(WatchEvent first, WatchChannel& channel) {
    ctx_.batch = &batch_;
    in_burst_ = true;
    handle(std::move(first));
    // The limit ends the burst even when events keep coming, so that its uploads are written and
    // the wake-up goes out.
    for (std::size_t n = 1; n < kWatchChannelCapacity; ++n) {
        auto next = channel.try_recv();
        if (!next) {
            break;
        }
        handle(std::move(*next));
    }
    // Committed while ctx_.batch still points at the batch. in_burst_ is cleared before
    // after_queued is called, which would otherwise just set queued_in_burst_ again.
    commit_upload_batch(ctx_);
    batch_.waiting.reset(); // the queue moves on between bursts
    ctx_.batch = nullptr;
    in_burst_ = false;
    if (std::exchange(queued_in_burst_, false)) {
        after_queued();
    }
}

void process_local_changes(LocalChangeProcessor& processor, WatchChannel& channel,
                           std::stop_token stop) {
    while (true) {
        // No event means that the wait ran out, a stop was asked for or the channel closed; the
        // checks below tell these apart. Held removals are flushed only in such a gap or at the
        // end.
        if (auto event = channel.recv_for(LocalChangeTask::kIdleWait, stop)) {
            processor.handle_burst(std::move(*event), channel);
            continue;
        }
        if (stop.stop_requested()) {
            // What already waits in the channel is still handled, one event at a time and outside
            // a burst, so a change queued here is announced on its own.
            while (auto event = channel.try_recv()) {
                processor.handle(std::move(*event));
            }
            break;
        }
        // Closed alone is not enough: events sent before the close must still be read.
        if (channel.closed() && channel.size() == 0) {
            break;
        }
        processor.on_idle();
    }
    processor.finish();
}

LocalChangeTask::LocalChangeTask(LocalChangeContext ctx, LocalChangeHooks hooks,
                                 std::shared_ptr<WatchChannel> channel)
    : channel_(std::move(channel)),
      processor_(std::make_unique<LocalChangeProcessor>(std::move(ctx), std::move(hooks))) {
    // Started in the body, once the channel and processor members are set, because the thread uses
    // both through this. The task must therefore stay at its address.
    thread_ = std::jthread(
        [this](std::stop_token stop) { process_local_changes(*processor_, *channel_, stop); });
}

// Asks for no stop by itself: it returns once the channel is closed and drained, so the channel
// must be closed first.
void LocalChangeTask::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

LocalChangeTask::~LocalChangeTask() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

} // namespace vantel::sync
