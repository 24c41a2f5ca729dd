/*
 * Gives command tests an application state to call commands on, kept inside a temporary directory.
 * HOME points into that directory for the life of the fixture. SetUp opens a store there, builds
 * the sync engine, scheduler and watcher on top of it and hands the state to the caller that
 * call() goes through. TearDown stops the watcher before it clears the flags on the directory.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/drive_move.hpp"
#include "database/connection.hpp"
#include "fixtures/inside_folder.hpp"
#include "integration/commands/command_caller.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "sync/local/local_watcher.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::commands::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using vantel::testing::TempDir;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the pointer and not a copy of the name, so the string must outlive the object, as a
    // literal does. The old value is copied before setenv, which may overwrite what getenv
    // returned.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    // Empty when the variable was not set at all; a variable set to "" is restored to "" instead
    // of being unset.
    std::optional<std::string> old_;
};

// A signed-out application on a fresh store in a throwaway home folder.
struct AppFixture : ::testing::Test {
    TempDir dir;
    // Needs dir's path, so it is declared after it; destruction runs in reverse, which restores
    // HOME before dir goes.
    ScopedEnv home{"HOME", dir.path().string()};
    std::shared_ptr<lib::AppState> state = std::make_shared<lib::AppState>();
    std::unique_ptr<CommandCaller> caller;

    void SetUp() override {
        auto db = database::open_database(dir.path() / "vantel.db");
        ASSERT_TRUE(db) << db.error().to_string();
        state->db = *db;
        // Ends the set-up before an engine or watcher is built if the drive folder would resolve
        // outside the temporary directory.
        ASSERT_TRUE(
            vantel::testing::resolves_inside(dir.path(), state->db->resolve_drive_folder()));
        state->sync_engine =
            std::make_shared<sync::SyncEngine>(nullptr, state->db, drive().string(), nullptr);
        state->scheduler = std::make_shared<sync::SyncScheduler>(state->sync_engine, 5);
        state->drive_watcher = std::make_shared<sync::DriveWatcher>(drive().string(), state->db);
        caller = std::make_unique<CommandCaller>(state);
    }
    void TearDown() override {
        sync::stop_watching(*state->drive_watcher);
        clear_immutable_flags_recursive(dir.path()); // protected folders, so that all goes
    }

    [[nodiscard]] fs::path drive() const { return dir.path() / "Vantel Drive"; }
    std::optional<std::string> stored(std::string_view key) { return *state->db->get_setting(key); }
    PageAnswer call(const std::string& name, json args = json::object()) {
        return caller->call(name, std::move(args));
    }
    void store(std::string_view key, std::string_view value) {
        ASSERT_TRUE(state->db->set_setting(key, value));
    }
    void clear_settings() {
        for (const auto key : database::kSettingsKeys) {
            ASSERT_TRUE(state->db->with_connection([&](database::Connection& c) {
                return database::execute_void(c, "DELETE FROM settings WHERE key = ?1",
                                              std::string(key));
            }));
        }
    }
};

} // namespace vantel::commands::testing
