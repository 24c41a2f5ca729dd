// sync/local: watches the Drive, observes and decides each local change, queues it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <thread>

#include "database/read_session.hpp"
#include "runtime/event_sink.hpp"
#include "runtime/wake_signal.hpp"
#include "sync/local/change_classifier.hpp"
#include "sync/local/file_watcher.hpp"
#include "sync/local/local_change_writer.hpp"
#include "sync/local/local_decision.hpp"
#include "sync/local/local_observation.hpp"
#include "sync/local/removal_window.hpp"

// The local-change task: turns the watcher's events into change-queue rows. It drops the echoes
// of the application's own writes, pairs a removal with a creation in the same folder into one
// rename, holds removals of tracked items briefly for that, puts removed contact and company
// folders back, and hands everything else to the classification.
namespace vantel::sync {

// What the task tells the rest of the application after it queued a change.
struct LocalChangeHooks {
    // Woken once per queued change (the scheduler's trigger).
    std::shared_ptr<runtime::WakeSignal> wake;
    // The running application's handle, for "files_changed"; may return null (or be empty).
    std::function<std::shared_ptr<runtime::EventSink>()> app_handle;
    // How long the task waits without an event before its idle pass (which hands on the
    // removals and rechecks whose windows ended).
    std::chrono::milliseconds idle_wait{500};
    // Called after each idle pass; may be empty. A harness waits on it instead of the clock.
    std::function<void()> after_idle{};
};

// The task's state and its handling of single events; the thread loop is in LocalChangeTask.
// Not thread-safe: one thread drives it.
class LocalChangeProcessor {
public:
    // A removal waits this long for the creation that makes it a rename (a file manager's rename
    // reaches us as a removal and a creation within milliseconds; two seconds also cover a slow
    // consumer working through a burst).
    static constexpr std::chrono::seconds kPairingWindow{2};

    LocalChangeProcessor(LocalChangeContext ctx, LocalChangeHooks hooks);

    // One event from the watcher.
    void handle(WatchEvent event);

    // A burst stops taking more events from the channel once it has handled this many, so its
    // uploads are written (and told) while a long stream of events goes on.
    static constexpr std::size_t kBurstLimit = 16 * kWatchChannelCapacity;

    // Events taken from the channel, and whatever else arrives there while they are handled (up
    // to kBurstLimit in all); the uploads of new files among them are written in one transaction
    // at the end. Each batch taken from the channel reads the store in one read session.
    void handle_burst(std::vector<WatchEvent> events, WatchChannel& channel);
    void handle_burst(WatchEvent first, WatchChannel& channel);

    // After a quiet spell: classifies held removals older than the pairing window, restores
    // removed category folders no rename claimed, and looks again at paths whose events were
    // suppressed once their echo window or the build pause is over, and at paths due for a
    // re-check.
    void on_idle();
    // How long the task's loop waits for an event before `on_idle`.
    std::chrono::milliseconds idle_wait() const { return hooks_.idle_wait; }

    // At the end: classifies every held removal and settles every removed category folder.
    void finish();

    [[nodiscard]] std::size_t held_removals() const;

    // While the Drive folder is not there (deleted, or its disk not mounted): nothing is queued
    // for it; the task waits until it is back.
    [[nodiscard]] bool drive_lost() const { return drive_lost_; }

    // Rows read from the store at a time by a rescan.
    static constexpr std::int64_t kReconcilePage = 5'000;

private:
    struct PendingRemoval {
        HoldRemovalItem item;
        std::chrono::steady_clock::time_point removed_at;
        // Where the file or folder went, when it was moved to another folder: lost there with
        // its top folder, it is part of the lost copy too.
        std::optional<std::string> moved_to;
    };
    // A removed folder held by its path: a contact's folder, or an untracked folder with tracked
    // items below it.
    struct PendingFolder {
        std::string relative;
        std::chrono::steady_clock::time_point removed_at;
    };

    bool within_window(std::chrono::steady_clock::time_point since) const;
    bool expired(std::chrono::steady_clock::time_point since,
                 std::chrono::steady_clock::time_point now) const;

    LocalObservation observe(WatchEvent event);
    void carry_out(SyncItems items);
    void category_removed(const std::string& relative);
    bool pair_category_rename(const LocalObservation& obs);
    bool pair_rename(const LocalObservation& obs);
    void flush(bool all);
    // Whether the removals held may be queued now: the removal window is closed (or `all`) and
    // what they would take from the service is within the large-share rule. Beyond it, none
    // is sent: they are dropped and the Drive is rebuilt from the service.
    bool weigh_held_removals(bool all, std::chrono::steady_clock::time_point now);
    void hold_back_removals(const RemovalCount& count);
    void drop_lost_top_folders(bool all, std::chrono::steady_clock::time_point now);
    void after_queued();

    void note_vanished_creation(const std::string& relative);
    void look_again_below_moved(const std::string& old_path, const std::string& new_path);
    void note_suppressed(const std::string& relative);
    void reconcile_suppressed();
    void reconcile_rechecks();
    void reconcile_path(const std::string& relative, RowCompare compare);
    void reconcile_files_below(const std::string& relative);
    void reconcile_tree();

    // The Drive folder's presence: true when it is there (leaving the lost state if it was in
    // it), false when it is not (entering it).
    bool check_drive();
    // A top folder (or the Drive folder) gone as a whole: what was held below it is dropped and
    // its rows keep the status they had.
    void drop_held_below(const std::string& folder);
    void top_folder_lost(const std::string& relative);
    // Whether top folders lost as a whole wait for their rebuild from the service (forgets them
    // all once it has run), and whether `relative` lies below one of them.
    bool lost_tops_pending();
    bool below_lost_top(const std::string& relative);
    // The next sync rebuilds the local tree from the service, as a first sync does.
    // False when the store could not be written (logged).
    bool request_rebuild(std::string_view why);
    // Edits waiting to be sent of files below `folder` (the whole Drive when empty) whose local
    // copy is gone with it: the service's version is downloaded in their place.
    void take_back_lost_edits(const std::string& folder);
    void take_back_lost_moves(const std::string& folder, const std::set<std::string>& held);

    // Ends the batch's read session before anything that is not a store call (file system
    // work, a rescan), so the store is never held while it runs.
    void release_store();
    // What `on_idle` does before it tells the hooks.
    void idle_pass();

    LocalChangeContext ctx_;
    LocalChangeHooks hooks_;
    // During a batch of events: the store read session, opened at the first observation.
    std::optional<database::ReadSession> store_reads_;
    bool batch_reads_ = false;
    LocalChangeWriter writer_;
    ObservationCache cache_;
    bool in_burst_ = false;
    bool queued_in_burst_ = false;
    std::unordered_map<std::string, std::vector<PendingRemoval>> pending_removals_;
    std::vector<PendingFolder> pending_categories_;
    std::vector<PendingFolder> pending_untracked_;
    RemovalWindow removal_window_;
    // Paths whose events an echo window or the build pause swallowed, with what the first
    // swallowed event found there, and whether the path itself was marked as ours then (else
    // only the pause swallowed it, and what it found may be the user's).
    struct SuppressedPath {
        NodeState seen;
        bool marked = false; // our act wrote its content (a move alone leaves its time as it was)
    };
    std::unordered_map<std::string, SuppressedPath> suppressed_;
    // When this processor's watch began: our writes that ended before it are not its to swallow.
    std::chrono::steady_clock::time_point watching_since_;
    // Paths to look at again, and when.
    std::unordered_map<std::string, std::chrono::system_clock::time_point> rechecks_;
    // Creations found gone with no row, for the pairing window: a folder rename above them that
    // pairs meanwhile has them looked at again under its new name.
    std::vector<PendingFolder> vanished_creations_;
    bool drive_lost_ = false;
    // Top folders lost as a whole (all of them when the Drive folder itself went), until the
    // rebuild from the service has run. A removal below one that is heard later (a late event, a
    // path looked at again once its echo window is over, or one below "Contacts" or "Companies",
    // which are put back at once and so are never missing for long) is part of the lost copy.
    std::set<std::string> lost_tops_;
    // The Drive folder itself was seen missing while lost: when a folder is there again, it was
    // put back or re-created, and the tree is rebuilt from the service.
    bool root_missing_seen_ = false;
    // A walk found no sync position (a first sync or a rebuild to come): files the user put in
    // the Drive meanwhile are looked for again once the sync has built the tree.
    bool walk_once_built_ = false;
};

// Receives the channel's events until it is closed (or the stop is requested) and drained; a
// wait of the hooks' `idle_wait` without an event runs `on_idle`. Ends with `finish`.
void process_local_changes(LocalChangeProcessor& processor, WatchChannel& channel,
                           std::stop_token stop);

// The task on its own thread.
class LocalChangeTask {
public:
    LocalChangeTask(LocalChangeContext ctx, LocalChangeHooks hooks,
                    std::shared_ptr<WatchChannel> channel);
    // Waits for the task to end (close the channel first to let it drain).
    void join();
    ~LocalChangeTask();

private:
    std::shared_ptr<WatchChannel> channel_;
    std::unique_ptr<LocalChangeProcessor> processor_;
    std::jthread thread_;
};

} // namespace vantel::sync
