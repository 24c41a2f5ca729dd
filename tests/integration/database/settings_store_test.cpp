/*
 * Exercises the key-value settings against a real SQLite file that the fixture opens anew for each
 * test, so no test sees another's rows. The cases run from seeds and defaults through plain,
 * conditional and deleting writes to stores that cannot give a usable answer. The same key is
 * often read in several forms, because they report trouble differently: one gives a typed error,
 * one gives its text, and the ones with a fallback hide the failure.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "integration/database/store_fixture.hpp"

namespace vantel::database {
namespace {

using testing::exec_sql;
using SettingsStore = testing::StoreTest;

TEST_F(SettingsStore, FreshStoreReadsSeedsAndDefaults) {
    auto settings = db().load_settings();
    ASSERT_TRUE(settings) << settings.error().to_string();
    EXPECT_EQ(settings->sync_interval_seconds, 30U);
    EXPECT_EQ(settings->print_folder_path, default_print_folder());
    EXPECT_EQ(settings->drive_folder_path, default_drive_folder());
    // The default folder is not written to the store: the key is still absent, which reads as a
    // success holding nullopt, not as an error.
    EXPECT_EQ(db().get_setting("print_folder_path").value(), std::nullopt);
}

TEST_F(SettingsStore, SetReplaceDelete) {
    ASSERT_TRUE(db().set_setting("scanner_dpi", "300"));
    // The second write to a key replaces the first; a duplicate is not a failure.
    ASSERT_TRUE(db().set_setting("scanner_dpi", "600"));
    EXPECT_EQ(db().get_setting("scanner_dpi").value(), "600");
    EXPECT_EQ(db().get_setting_text("scanner_dpi").value(), "600");
    EXPECT_EQ(db().get_setting_or("scanner_dpi", "x"), "600");
    EXPECT_EQ(db().get_setting_or("scanner_paper_size", "A4"), "A4");

    ASSERT_TRUE(db().delete_setting("last_synced_at")); // absent: still succeeds
    ASSERT_TRUE(db().set_setting("last_synced_at", "2026-12-16T08:09:45.771Z"));
    ASSERT_TRUE(db().delete_setting("last_synced_at"));
    EXPECT_EQ(db().get_setting("last_synced_at").value(), std::nullopt);
}

// Set only while the stored text is the one expected: a key deleted (or replaced) meanwhile
// stays as the other writer left it.
TEST_F(SettingsStore, SetIfStillTheExpectedText) {
    const std::string key = "last_synced_at";
    EXPECT_TRUE(db().set_setting_if(key, std::nullopt, "t1").value());
    // An expected nullopt means "the key is absent". "t1" is there by now, so nothing is written,
    // and the refusal is a successful result holding false.
    EXPECT_FALSE(db().set_setting_if(key, std::nullopt, "t2").value());
    EXPECT_FALSE(db().set_setting_if(key, "t0", "t2").value());
    EXPECT_EQ(db().get_setting(key).value(), "t1");
    EXPECT_TRUE(db().set_setting_if(key, "t1", "t2").value());
    EXPECT_EQ(db().get_setting(key).value(), "t2");
    ASSERT_TRUE(db().delete_setting(key));
    EXPECT_FALSE(db().set_setting_if(key, "t2", "t3").value());
    EXPECT_EQ(db().get_setting(key).value(), std::nullopt);
}

TEST_F(SettingsStore, DriveFolderFallsBackWhenStoredValueIsUnusable) {
    ASSERT_TRUE(db().set_setting("drive_folder_path", "/srv/drive"));
    EXPECT_EQ(db().resolve_drive_folder(), "/srv/drive");
    // Empty, relative and bare root: both readers must turn each down, or one part of the program
    // would use another folder than the other.
    for (const char* unusable : {"", "relative/Drive", "/"}) {
        ASSERT_TRUE(db().set_setting("drive_folder_path", unusable));
        EXPECT_EQ(db().resolve_drive_folder(), default_drive_folder()) << unusable;
        EXPECT_EQ(db().load_settings()->drive_folder_path, default_drive_folder()) << unusable;
    }
}

TEST_F(SettingsStore, NullValueIsAReadFailure) {
    // Raw SQL is needed to store a NULL. An absent key reads as nullopt, but a row holding NULL
    // must surface as an error.
    exec_sql(db(), "INSERT INTO settings (key, value) VALUES ('user_info', NULL)");
    auto value = db().get_setting("user_info");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind(), DbError::Kind::Sqlite);
    EXPECT_TRUE(value.error().to_string().starts_with("SQLite error: "));
    EXPECT_EQ(db().get_setting_text("user_info").error(), value.error().to_string());
    EXPECT_EQ(db().get_setting_or("user_info", "{}"), "{}");
}

TEST_F(SettingsStore, PoisonedStoreFailsWithLockError) {
    // The exception passes through with_connection to the caller and leaves the store poisoned, so
    // every call below meets the lock error.
    EXPECT_THROW((void)db().with_connection(
                     [](Connection&) -> DbResult<void> { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_TRUE(db().is_poisoned());

    auto value = db().get_setting("sync_interval_seconds");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), DbError::lock());
    EXPECT_EQ(value.error().to_string(), "Lock error");
    EXPECT_EQ(db().get_setting_text("auto_start").error(), "Lock error");
    // A fresh store loads 30 for this interval, so "7" can only be the caller's fallback.
    EXPECT_EQ(db().get_setting_or("sync_interval_seconds", "7"), "7");
    EXPECT_EQ(db().resolve_drive_folder(), default_drive_folder());
    EXPECT_FALSE(db().set_setting("a", "b"));
    EXPECT_FALSE(db().list_pending_changes());
}

} // namespace
} // namespace vantel::database
