#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

#include "database/connection.hpp"
#include "fixtures/inside_folder.hpp"
#include "framework/recording_app_handle.hpp"
#include "services/api_client.hpp"
#include "standin/standin_server.hpp"
#include "sync/drive/drive_presence.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/engine/offline_manager.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/idle_passes.hpp"
#include "sync/local/local_watcher.hpp"
#include "unit/sync/manual_clock.hpp"
#include "utils/log.hpp"
#include <spdlog/sinks/stdout_sinks.h>

// The sync harness: the real engine, store and file watcher on a temp Drive folder against the
// in-process stand-in. Helpers change either side, run cycles, restart the engine on the same
// database (a crash), go offline, and fail the n-th HTTP call or the n-th store write. The
// watcher and the engine share one self-write registry on a manual clock, so the echo and pause
// windows are stepped through instead of slept through.
//
// `check_invariants` after each scenario:
//  - both sides agree as a user sees them: every file in the Drive is a live file of the service
//    with the same bytes, and every live file of the service is in the Drive with its bytes;
//  - every content any actor wrote (and did not replace or give up itself) exists on one side;
//  - the service lost no file the scenario did not delete;
//  - once settled, nothing is left queued (the engine's own writes queued nothing).
namespace vantel::sync::harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ManualClock;

class SyncHarness : public ::testing::Test {
public:
    void SetUp() override {
        // VANTEL_HARNESS_LOG=1 shows the engine's log while a scenario runs.
        if (std::getenv("VANTEL_HARNESS_LOG") && !log_sink) {
            log_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
            log::outputs()->add_sink(log_sink);
        }
        base = fs::temp_directory_path() /
               ("vantel_harness_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        remove_tree(base);
        drive = base / "Vantel Drive";
        fs::create_directories(drive);
        me = server.add_user("me@firm.test", "Me");
        ann = server.add_person("Ann", "Lee");
        acme = server.add_company("Acme");
        ASSERT_TRUE(server.start());
        tokens = server.issue_tokens(me).access_token;
        start_engine();
    }

    void TearDown() override {
        if (log_sink) {
            log::outputs()->remove_sink(log_sink);
        }
        if (db) {
            EXPECT_TRUE(vantel::testing::resolves_inside(base, db->resolve_drive_folder()));
        }
        stop_engine();
        server.stop();
        remove_tree(base);
    }

    static void remove_tree(const fs::path& path) {
        std::error_code ec;
        for (const auto& root : {"Contacts", "Companies"}) {
            clear_immutable_flag(path / "Vantel Drive" / root);
        }
        fs::remove_all(path, ec);
    }

    // ---- the engine's life -------------------------------------------------------------
    void start_engine() {
        auto opened = database::open_database(base / "vantel.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        db = *opened;
        // The store names the engine's Drive: a command that reads the Drive folder from the
        // store (a Drive move) must find this one, never the default in the home folder.
        ASSERT_TRUE(db->set_setting(database::setting_keys::kDriveFolderPath, drive.string()));
        ASSERT_TRUE(vantel::testing::resolves_inside(base, db->resolve_drive_folder()));
        ASSERT_TRUE(vantel::testing::resolves_inside(base, drive));
        api = std::make_shared<services::ApiClient>(
            platform::InstallationSettings{server.api_base_url(), server.desktop_secret()},
            std::make_shared<utils::MemorySecretBackend>());
        api->set_access_token(tokens);
        offline = std::make_shared<OfflineManager>((base / "offline_queue").string(), db);
        engine = std::make_shared<SyncEngine>(api, db, drive.string(), offline);
        engine->set_self_write_registry(registry);
        engine->set_clock(clock);
        engine->set_app_handle(app);
        // As the session's start does: a synced Drive that is not there is not created.
        if (!drive_not_found(*db, drive.string())) {
            ASSERT_TRUE(ensure_drive_structure(drive));
        }
        slot = std::make_unique<DriveWatcher>(drive.string(), db);
        slot->set_context_overrides(&registry, clock, [](const std::string& path) {
            std::error_code ec;
            fs::remove(path, ec);
            return std::expected<void, std::string>{};
        });
        start_watching();
        ASSERT_TRUE(slot->running() || drive_not_found(*db, drive.string()));
    }

    // Starts the watcher's task on the slot's Drive; each idle pass is counted for the settles.
    void start_watching() {
        LocalChangeHooks hooks{wake, [this] { return app; }};
        if (watcher_idle_wait.count() > 0) {
            hooks.idle_wait = watcher_idle_wait;
        }
        hooks.after_idle = [passes = idle_passes] { passes->tick(); };
        start_local_watcher(*slot, std::move(hooks));
    }

    void stop_engine() {
        if (slot) {
            stop_watching(*slot);
        }
        slot.reset();
        engine.reset();
        offline.reset();
        api.reset();
        db.reset();
        store_fault.reset();
    }

    // A crash: the process ends between two steps; a new one starts on the same database.
    void restart_engine() {
        stop_engine();
        start_engine();
    }

    // ---- running ----------------------------------------------------------------------
    std::expected<SyncSummary, SyncError> sync() {
        settle();
        auto result = engine->run_sync();
        settle();
        return result;
    }

    // Runs one cycle whose next `method` request matching `pattern` the service holds while
    // `meanwhile` acts, then lets it go; gives the cycle's result.
    std::expected<SyncSummary, SyncError>
    cycle_with_request_held(const std::string& method, const std::string& pattern,
                            const std::function<void()>& meanwhile) {
        standin::Fault hold;
        hold.method = method;
        hold.path_pattern = pattern;
        hold.delay = 60s;
        hold.times = 1;
        const auto seen = server.requests(method, pattern).size();
        const auto held = server.add_fault(hold);
        std::expected<SyncSummary, SyncError> run = SyncSummary{};
        auto running = engine;
        std::thread cycle([&run, running] { run = running->run_sync(); });
        const bool reached = server.wait_for_requests(method, pattern, seen + 1, 20s);
        EXPECT_TRUE(reached) << "the cycle never reached " << pattern;
        if (reached) {
            meanwhile();
        }
        server.remove_fault(held);
        cycle.join();
        return run;
    }

    // Runs cycles until one pulls and pushes nothing (at most `limit`).
    void converge(int limit = 5) {
        for (int i = 0; i < limit; ++i) {
            auto result = sync();
            ASSERT_TRUE(result) << result.error().to_string();
            if (result->pushed == 0 && result->pulled == 0 && pending().empty()) {
                return;
            }
        }
        ADD_FAILURE() << "no quiet cycle after " << limit << " runs";
    }

    // Lets the watcher's task handle every event and steps past the echo, pairing and pause
    // windows (the manual clock runs ahead of the wall clock). The queue must stay unchanged for
    // longer than the task's idle wait (500 ms), after which it releases what it held.
    void settle() {
        if (watcher_idle_wait.count() > 0) {
            settle_on_idle_passes();
            return;
        }
        std::size_t last = SIZE_MAX;
        for (int stable = 0; stable < 4;) {
            std::this_thread::sleep_for(200ms);
            clock->advance(30s);
            const auto now = pending().size();
            stable = now == last ? stable + 1 : 0;
            last = now;
        }
    }

    // The same, waiting on the task's idle passes: after each step of the clock, two whole
    // passes (the first may have begun before the step), until the queue stays unchanged for a
    // step. Without a watching task (no Drive) a pass is waited for one second at most.
    void settle_on_idle_passes() {
        std::size_t last = SIZE_MAX;
        for (int stable = 0; stable < 2;) {
            clock->advance(60s);
            idle_passes->wait_for(idle_passes->count() + 2, 1000ms);
            const auto now = pending().size();
            stable = now == last ? stable + 1 : 0;
            last = now;
        }
    }

    std::vector<database::ChangeQueueEntry> pending() {
        auto list = db->list_pending_changes();
        return list ? *list : std::vector<database::ChangeQueueEntry>{};
    }

    // ---- faults -----------------------------------------------------------------------
    void go_offline() {
        standin::Fault f;
        f.path_pattern = ".";
        f.drop_connection = true;
        offline_fault = server.add_fault(f);
    }
    void go_online() {
        if (offline_fault) {
            server.remove_fault(*offline_fault);
            offline_fault.reset();
        }
    }
    // The n-th API or storage call from now on (1-based) gets no answer.
    void fail_nth_http_call(int n) {
        standin::Fault f;
        f.path_pattern = ".";
        f.drop_connection = true;
        server.add_fault(f.nth_call(n));
    }

    // The n-th write (insert, update, delete) from now on to sync_state, change_queue or
    // settings fails with an SQLite error, once.
    void fail_nth_store_write(int n) {
        store_fault = std::make_shared<StoreFault>();
        store_fault->target = n;
        auto installed =
            db->with_connection([&](database::Connection& c) -> database::DbResult<void> {
                sqlite3_create_function(c.raw(), "harness_write_fault", 0, SQLITE_UTF8,
                                        store_fault.get(), &StoreFault::tick, nullptr, nullptr);
                for (const char* table : {"sync_state", "change_queue", "settings"}) {
                    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
                        const std::string sql =
                            std::string("CREATE TEMP TRIGGER IF NOT EXISTS harness_") + table +
                            "_" + op + " BEFORE " + op + " ON main." + table +
                            " WHEN harness_write_fault() BEGIN SELECT RAISE(ABORT, 'injected store "
                            "fault'); END";
                        if (auto done = c.execute(sql); !done) {
                            return done;
                        }
                    }
                }
                return {};
            });
        ASSERT_TRUE(installed) << installed.error().to_string();
    }
    bool store_fault_fired() const {
        return store_fault && store_fault->count >= store_fault->target;
    }

    struct StoreFault {
        std::atomic<int> count{0};
        int target = 0;
        static void tick(sqlite3_context* ctx, int, sqlite3_value**) {
            auto* self = static_cast<StoreFault*>(sqlite3_user_data(ctx));
            sqlite3_result_int(ctx, ++self->count == self->target ? 1 : 0);
        }
    };

    // ---- the service's side, as another user ------------------------------------------------
    std::string remote_add(const std::string& name, const std::string& content,
                           standin::Placement placement = {}) {
        written.insert(content);
        return server.add_file({name, placement, content});
    }
    void remote_edit(const std::string& id, const std::string& content) {
        if (auto f = server.file(id)) {
            written.erase(f->content);
        }
        written.insert(content);
        ASSERT_TRUE(server.update_file_content(id, content));
    }
    void remote_delete(const std::string& id) {
        if (auto f = server.file(id)) {
            written.erase(f->content);
        }
        deleted_remote.insert(id);
        ASSERT_TRUE(server.delete_file(id));
    }
    // The contact gets a new first name (its folder follows at the next change set with an item).
    void rename_contact(const std::string& id, const std::string& first_name) {
        auto contacts = server.contacts();
        auto contact = std::find_if(contacts.begin(), contacts.end(),
                                    [&](const auto& c) { return c.id == id; });
        ASSERT_NE(contact, contacts.end());
        contact->first_name = first_name;
        ASSERT_TRUE(server.update_contact(*contact));
    }

    // ---- the local side, as the user ----------------------------------------------------------
    void local_write(const std::string& rel, const std::string& content) {
        const auto path = drive / rel;
        if (fs::exists(path)) {
            written.erase(read(path));
        }
        written.insert(content);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    void local_delete(const std::string& rel) {
        written.erase(read(drive / rel));
        if (auto row = row_at(rel)) {
            deleted_remote.insert(row->id);
        }
        fs::remove(drive / rel);
    }
    // A move may reach the service as a delete and a new file: the old id may go.
    void local_rename(const std::string& from, const std::string& to) {
        if (auto row = row_at(from)) {
            deleted_remote.insert(row->id);
        }
        fs::create_directories((drive / to).parent_path());
        fs::rename(drive / from, drive / to);
    }

    // ---- reading ------------------------------------------------------------------------------
    std::size_t live_files_named(const std::string& name) {
        const auto files = server.files();
        return static_cast<std::size_t>(std::count_if(
            files.begin(), files.end(), [&](const auto& f) { return f.name == name; }));
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::optional<database::SyncStateRecord> row_at(const std::string& rel) {
        auto row = db->get_sync_state_by_path(rel);
        return row ? *row : std::nullopt;
    }
    std::optional<database::SyncStateRecord> row_of(const std::string& id) {
        auto row = db->get_sync_state(id);
        return row ? *row : std::nullopt;
    }
    // Regular files of the Drive as the user sees them (relative path -> bytes).
    std::map<std::string, std::string> local_files() {
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator(drive); it != fs::end(it); ++it) {
            if (it->is_regular_file()) {
                files[fs::relative(it->path(), drive).generic_string()] = read(it->path());
            }
        }
        return files;
    }
    std::vector<std::string> local_paths_with(const std::string& content) {
        std::vector<std::string> paths;
        for (const auto& [rel, bytes] : local_files()) {
            if (bytes == content) {
                paths.push_back(rel);
            }
        }
        return paths;
    }

    void check_invariants() {
        SCOPED_TRACE("invariants");
        const auto locals = local_files();
        std::multiset<std::string> remote_contents;
        for (const auto& file : server.files()) {
            remote_contents.insert(file.content);
            const auto row = row_of(file.id);
            ASSERT_TRUE(row && row->local_path) << "no row for service file " << file.name;
            const auto local = locals.find(*row->local_path);
            ASSERT_NE(local, locals.end()) << "service file missing locally: " << *row->local_path;
            EXPECT_EQ(local->second, file.content) << *row->local_path;
        }
        for (const auto& [rel, bytes] : locals) {
            const auto row = row_at(rel);
            ASSERT_TRUE(row) << "local file unknown to the store: " << rel;
            const auto remote = server.file(row->id);
            ASSERT_TRUE(remote) << "local file not on the service: " << rel;
            EXPECT_EQ(remote->content, bytes) << rel;
        }
        for (const auto& content : written) {
            const bool local = std::any_of(locals.begin(), locals.end(),
                                           [&](const auto& kv) { return kv.second == content; });
            EXPECT_TRUE(local || remote_contents.contains(content)) << "lost: " << content;
        }
        for (const auto& file : server.files(true)) {
            if (file.deleted) {
                EXPECT_TRUE(deleted_remote.contains(file.id)) << "deleted unasked: " << file.name;
            }
        }
        EXPECT_TRUE(pending().empty()) << pending().size() << " changes left queued";
    }

    standin::StandinServer server;
    std::string me;
    std::string ann;
    std::string acme;
    std::string tokens;
    fs::path base;
    fs::path drive;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SelfWriteRegistry registry{clock};
    std::shared_ptr<runtime::WakeSignal> wake = std::make_shared<runtime::WakeSignal>();
    // Zero: the watcher waits for events as long as the application's does and `settle` steps
    // by the wall clock. A short wait (set before SetUp) lets `settle` wait on its idle passes.
    std::chrono::milliseconds watcher_idle_wait{0};
    std::shared_ptr<IdlePasses> idle_passes = std::make_shared<IdlePasses>();
    std::shared_ptr<framework::RecordingAppHandle> app =
        std::make_shared<framework::RecordingAppHandle>();
    std::shared_ptr<database::Database> db;
    std::shared_ptr<services::ApiClient> api;
    std::shared_ptr<OfflineManager> offline;
    std::shared_ptr<SyncEngine> engine;
    std::unique_ptr<DriveWatcher> slot;
    std::optional<standin::FaultId> offline_fault;
    std::shared_ptr<StoreFault> store_fault;
    std::multiset<std::string> written;
    std::set<std::string> deleted_remote;
    std::shared_ptr<spdlog::sinks::sink> log_sink;
};

} // namespace vantel::sync::harness
