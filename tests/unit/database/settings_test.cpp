/*
 * Pins how settings get their values: defaults derived from the home folder, seed texts for the
 * store, and the rules that turn a stored text into a typed field. The environment is passed in as
 * a reader function, so the results do not depend on the machine's own HOME. Stored texts are
 * applied one key at a time onto a default Settings, and a text that a number, folder or conflict
 * rule rejects ends up as that field's default. Folder settings pass through the same usability
 * rule whether they are read directly or through apply_setting_text.
 */
#include <gtest/gtest.h>

#include <map>

#include "database/settings.hpp"

namespace vantel::database {
namespace {

platform::EnvReader env_of(std::map<std::string, std::string> values) {
    // The map is captured by value because the reader outlives the argument, as kKim does for the
    // whole run. A name missing from the map reads as an unset variable.
    return [values](const char* name) -> std::optional<std::string> {
        if (auto it = values.find(name); it != values.end()) {
            return it->second;
        }
        return std::nullopt;
    };
}

const auto kKim = env_of({{"HOME", "/Users/kim"}});

TEST(SettingsDefaults, FoldersAreAbsoluteUnderHome) {
    EXPECT_EQ(default_drive_folder(kKim), "/Users/kim/Vantel Drive");
    EXPECT_EQ(default_print_folder(kKim), "/Users/kim/Print to Vantel");
    // A trailing slash on HOME must not produce a double slash in the folder path.
    EXPECT_EQ(default_drive_folder(env_of({{"HOME", "/Users/kim/"}})), "/Users/kim/Vantel Drive");
    // Bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(default_drive_folder(env_of({{"HOME", "/home/k\xff"}})),
              "/home/k\xef\xbf\xbd/Vantel Drive");

    const Settings defaults = default_settings(kKim);
    // Only the two folders are filled in here, so the equality below holds only if every other
    // default comes from Settings itself and default_settings changes nothing else.
    Settings expected;
    expected.drive_folder_path = "/Users/kim/Vantel Drive";
    expected.print_folder_path = "/Users/kim/Print to Vantel";
    EXPECT_EQ(defaults, expected);
    EXPECT_EQ(defaults.sync_interval_seconds, 5U);
    EXPECT_EQ(defaults.max_cache_size_mb, 5000U);
    EXPECT_TRUE(defaults.auto_start && defaults.download_on_open);
    EXPECT_FALSE(defaults.print_enabled || defaults.print_delete_after_upload);
    EXPECT_EQ(defaults.conflict_resolution, ConflictResolution::Ask);

    // Seeds are checked by position, so their order matters as well as their content. Values are
    // texts, as they are stored, not typed fields.
    const auto seeds = seed_settings(kKim);
    EXPECT_EQ(seeds[0].key, "drive_folder_path");
    EXPECT_EQ(seeds[0].value, "/Users/kim/Vantel Drive");
    EXPECT_EQ(seeds[1].value, "30");
}

TEST(SettingsDefaults, UnusableDriveOrPrintFolderCountsAsAbsent) {
    struct Case {
        const char* stored;
        bool usable;
    };
    // A usable folder is absolute and is neither the root nor the home folder, however these are
    // spelled: "//" counts as the root, and "/Users/kim/x/.." comes back to the home folder. "~"
    // is not expanded, so "~/Vantel Drive" is a relative path. Only the home folder itself is
    // refused, not the one above it, which is why "/Users" passes.
    const Case cases[] = {
        {"", false},
        {"Vantel Drive", false},
        {"~/Vantel Drive", false},
        {"/", false},
        {"//", false},
        {"/Users/kim", false},
        {"/Users/kim/", false},
        {"/Users/kim/.", false},
        {"/Users/kim/x/..", false},
        {"/Users/kim/Vantel Drive", true},
        {"/data/Drive", true},
        {"/Users", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_usable_drive_folder(c.stored, kKim), c.usable) << "'" << c.stored << "'";
        // A usable text comes back exactly as stored; anything else gives the same result as an
        // absent setting. The print folder follows the same rule with its own default.
        const std::string resolved = drive_folder_from_setting(std::string(c.stored), kKim);
        EXPECT_EQ(resolved, c.usable ? std::string(c.stored) : "/Users/kim/Vantel Drive")
            << c.stored;
        EXPECT_EQ(print_folder_from_setting(std::string(c.stored), kKim),
                  c.usable ? std::string(c.stored) : "/Users/kim/Print to Vantel")
            << c.stored;
    }
    EXPECT_EQ(drive_folder_from_setting(std::nullopt, kKim), "/Users/kim/Vantel Drive");
    EXPECT_EQ(print_folder_from_setting(std::nullopt, kKim), "/Users/kim/Print to Vantel");
}

TEST(SettingsReading, StoredTextsBecomeFieldsByTheReadingRules) {
    struct Case {
        std::string_view key;
        std::optional<std::string> stored;
        // The generic lambdas in the table take auto&, which becomes const Settings& through this
        // signature, so a check cannot alter what it inspects.
        std::function<bool(const Settings&)> check;
    };
    // Numbers are whole decimal texts that fit 32 bits, with an optional plus and leading zeros:
    // 4294967295 is kept, while 4294967296 is one too many and gives 5. Spaces, signs alone and
    // exponents are refused. Switches work differently: only the exact text "true" is on and any
    // other stored text is off, so an empty auto_start reads as false although its default is
    // true; only an absent value keeps that default. Conflict choices are case-sensitive and fall
    // back to Ask. An unknown key such as scanner_dpi changes nothing.
    const Case cases[] = {
        {"sync_interval_seconds", "30", [](auto& s) { return s.sync_interval_seconds == 30; }},
        {"sync_interval_seconds", "+15", [](auto& s) { return s.sync_interval_seconds == 15; }},
        {"sync_interval_seconds", "015", [](auto& s) { return s.sync_interval_seconds == 15; }},
        {"sync_interval_seconds", "4294967295",
         [](auto& s) { return s.sync_interval_seconds == 4294967295U; }},
        {"sync_interval_seconds", "4294967296",
         [](auto& s) { return s.sync_interval_seconds == 5; }},
        {"sync_interval_seconds", "1e3", [](auto& s) { return s.sync_interval_seconds == 5; }},
        {"sync_interval_seconds", "", [](auto& s) { return s.sync_interval_seconds == 5; }},
        {"sync_interval_seconds", "+", [](auto& s) { return s.sync_interval_seconds == 5; }},
        {"sync_interval_seconds", "-1", [](auto& s) { return s.sync_interval_seconds == 5; }},
        {"sync_interval_seconds", " 7", [](auto& s) { return s.sync_interval_seconds == 5; }},
        {"sync_interval_seconds", "7 ", [](auto& s) { return s.sync_interval_seconds == 5; }},
        {"sync_interval_seconds", std::nullopt,
         [](auto& s) { return s.sync_interval_seconds == 5; }},
        {"max_cache_size_mb", "abc", [](auto& s) { return s.max_cache_size_mb == 5000; }},
        {"max_cache_size_mb", "250", [](auto& s) { return s.max_cache_size_mb == 250; }},
        {"auto_start", "TRUE", [](auto& s) { return !s.auto_start; }},
        {"auto_start", "1", [](auto& s) { return !s.auto_start; }},
        {"auto_start", "", [](auto& s) { return !s.auto_start; }},
        {"auto_start", std::nullopt, [](auto& s) { return s.auto_start; }},
        {"download_on_open", "yes", [](auto& s) { return !s.download_on_open; }},
        {"print_enabled", "true", [](auto& s) { return s.print_enabled; }},
        {"print_enabled", "True", [](auto& s) { return !s.print_enabled; }},
        {"print_delete_after_upload", "true", [](auto& s) { return s.print_delete_after_upload; }},
        {"conflict_resolution", "keep_both",
         [](auto& s) { return s.conflict_resolution == ConflictResolution::KeepBoth; }},
        {"conflict_resolution", "keep_local",
         [](auto& s) { return s.conflict_resolution == ConflictResolution::KeepLocal; }},
        {"conflict_resolution", "merge",
         [](auto& s) { return s.conflict_resolution == ConflictResolution::Ask; }},
        {"conflict_resolution", "Keep_Both",
         [](auto& s) { return s.conflict_resolution == ConflictResolution::Ask; }},
        {"print_folder_path", "",
         [](auto& s) { return s.print_folder_path == "/Users/kim/Print to Vantel"; }},
        {"print_folder_path", "Print",
         [](auto& s) { return s.print_folder_path == "/Users/kim/Print to Vantel"; }},
        {"print_folder_path", "/Users/kim/",
         [](auto& s) { return s.print_folder_path == "/Users/kim/Print to Vantel"; }},
        {"print_folder_path", "/srv/print",
         [](auto& s) { return s.print_folder_path == "/srv/print"; }},
        {"drive_folder_path", "/data/Drive",
         [](auto& s) { return s.drive_folder_path == "/data/Drive"; }},
        {"drive_folder_path", "",
         [](auto& s) { return s.drive_folder_path == "/Users/kim/Vantel Drive"; }},
        {"drive_folder_path", "/Users/kim",
         [](auto& s) { return s.drive_folder_path == "/Users/kim/Vantel Drive"; }},
        {"scanner_dpi", "300", [](auto& s) { return s == default_settings(kKim); }},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh defaults, so a value accepted by an earlier case cannot hide
        // a fallback in a later one.
        Settings settings = default_settings(kKim);
        apply_setting_text(settings, c.key, c.stored, kKim);
        EXPECT_TRUE(c.check(settings)) << c.key << " = '" << c.stored.value_or("<absent>") << "'";
    }
}

TEST(SettingsReading, JsonKeepsFieldOrder) {
    Settings settings = default_settings(kKim);
    settings.conflict_resolution = ConflictResolution::KeepRemote;
    // Comparing the whole text pins the order of the fields, which comparing parsed values would
    // not; sorted keys, for instance, would put auto_start first. The conflict choice is written
    // as the same lower-case word that is read from the store.
    EXPECT_EQ(to_json(settings).dump(),
              R"({"drive_folder_path":"/Users/kim/Vantel Drive","sync_interval_seconds":5,)"
              R"("max_cache_size_mb":5000,"auto_start":true,"conflict_resolution":"keep_remote",)"
              R"("download_on_open":true,"print_folder_path":"/Users/kim/Print to Vantel",)"
              R"("print_enabled":false,"print_delete_after_upload":false})");
}

TEST(SettingsReading, SchedulerIntervalReadsSixtyFourBits) {
    // This value is one past the 32-bit limit, so sync_interval_seconds would refuse it, but here
    // it is kept.
    EXPECT_EQ(parse_u64_setting("4294967296"), 4294967296ULL);
    // Zero is a real result, distinct from the empty optional that means the text could not be
    // read.
    EXPECT_EQ(parse_u64_setting("+0"), 0ULL);
    // This is 2 to the power 64, one above the largest 64-bit value: overflow gives no value
    // instead of wrapping to 0.
    EXPECT_EQ(parse_u64_setting("18446744073709551616"), std::nullopt);
}

} // namespace
} // namespace vantel::database
