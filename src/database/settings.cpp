/*
 * Turns stored setting text into typed settings, gives them out as JSON, and holds the Database's
 * settings queries. load_settings starts from default_settings, reads the keys of kSettingsKeys
 * one by one with get_setting and hands each text to apply_setting_text, which picks the parser
 * for the key. A number or folder that cannot be used leaves the default in place, while a failed
 * read ends the load with its error. The Drive and print folders share one base folder for their
 * defaults and one test, is_usable_drive_folder, for what is stored.
 */
#include "database/settings.hpp"

#include <glib.h>

#include <limits>

#include "database/connection.hpp"
#include "utils/lossy_utf8.hpp"

namespace vantel::database {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDriveFolderName = "Vantel Drive";
constexpr std::string_view kPrintFolderName = "Print to Vantel";

// Paths become text by lossy conversion: byte sequences that are not UTF-8 become U+FFFD.
std::string lossy_text(const fs::path& path) {
    return utils::lossy_utf8(path.native());
}

// The folder the default Drive and print folders live in: the home folder, else the per-user
// data folder (never a relative "~/..." path).
fs::path default_base_folder(const platform::EnvReader& env) {
    if (auto home = platform::home_dir(env)) {
        return *home;
    }
    std::error_code ec;
    // With an error_code, fs::absolute reports a failure to resolve the path there instead of
    // throwing; the folder is then used as it was resolved.
    auto data = fs::absolute(platform::resolve_user_folders(env).data, ec);
    return ec ? platform::resolve_user_folders(env).data : data;
}

// Takes one optional "+" and then digits only: "+30" gives 30 and "007" gives 7, while "", "+",
// "-1", " 30" and "3.5" give nothing.
template <class T> std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    T value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const T digit = static_cast<T>(c - '0');
        // Tested before multiplying, so the value cannot wrap. In 32 bits the maximum is
        // 4294967295: with 429496729 read so far, a next digit 5 passes, since (4294967295 - 5) /
        // 10 is 429496729, and a 6 is refused, since the limit is then 429496728.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

} // namespace

std::string_view to_string(ConflictResolution value) {
    switch (value) {
    case ConflictResolution::KeepLocal:
        return "keep_local";
    case ConflictResolution::KeepRemote:
        return "keep_remote";
    case ConflictResolution::KeepBoth:
        return "keep_both";
    case ConflictResolution::Ask:
        // Ask shares the return after the switch, which also covers a value outside the
        // enumerators.
        break;
    }
    return "ask";
}

// Compares with the output of to_string, so both directions use the same names. The match is
// exact: "Ask" gives nothing. A new enumerator must be added to this list too, or its stored text
// is not recognised.
std::optional<ConflictResolution> parse_conflict_resolution(std::string_view text) {
    for (auto value : {ConflictResolution::Ask, ConflictResolution::KeepLocal,
                       ConflictResolution::KeepRemote, ConflictResolution::KeepBoth}) {
        if (text == to_string(value)) {
            return value;
        }
    }
    return std::nullopt;
}

nlohmann::ordered_json to_json(const Settings& settings) {
    // ordered_json keeps keys in the order they are inserted, so the order of these lines is the
    // order of the output.
    nlohmann::ordered_json json;
    json["drive_folder_path"] = settings.drive_folder_path;
    json["sync_interval_seconds"] = settings.sync_interval_seconds;
    json["max_cache_size_mb"] = settings.max_cache_size_mb;
    json["auto_start"] = settings.auto_start;
    json["conflict_resolution"] = to_string(settings.conflict_resolution);
    json["download_on_open"] = settings.download_on_open;
    json["print_folder_path"] = settings.print_folder_path;
    json["print_enabled"] = settings.print_enabled;
    json["print_delete_after_upload"] = settings.print_delete_after_upload;
    return json;
}

std::string default_drive_folder(const platform::EnvReader& env) {
    return lossy_text(default_base_folder(env) / kDriveFolderName);
}

std::string default_print_folder(const platform::EnvReader& env) {
    return lossy_text(default_base_folder(env) / kPrintFolderName);
}

Settings default_settings(const platform::EnvReader& env) {
    // Only the two folders depend on the environment; the other fields keep the initial values the
    // Settings type gives them.
    Settings settings;
    settings.drive_folder_path = default_drive_folder(env);
    settings.print_folder_path = default_print_folder(env);
    return settings;
}

bool is_usable_drive_folder(std::string_view stored, const platform::EnvReader& env) {
    if (stored.empty()) {
        return false;
    }
    // Works on the text alone: "." and ".." are folded, but the disk is not asked, so a folder
    // that does not exist can pass and links are not followed. "/tmp/.." becomes "/" and is
    // refused as the root.
    const fs::path path = fs::path(stored).lexically_normal();
    if (!path.is_absolute() || path == path.root_path()) {
        return false;
    }
    // A normalized path can keep a slash at its end: with the home "/home/user", a stored
    // "/home/user/docs/.." becomes "/home/user/", which has no filename. Taking the parent drops
    // the slash, so the two compare equal and the path is refused.
    auto without_slash = [](fs::path p) { return p.has_filename() ? p : p.parent_path(); };
    if (auto home = platform::home_dir(env)) {
        if (without_slash(path) == without_slash(home->lexically_normal())) {
            return false;
        }
    }
    return true;
}

namespace {

std::string usable_folder_or(const std::optional<std::string>& stored, std::string fallback,
                             const platform::EnvReader& env) {
    if (stored && is_usable_drive_folder(*stored, env)) {
        // The text is returned as it was stored, not in the normalized form that was tested.
        return *stored;
    }
    return fallback;
}

} // namespace

std::string drive_folder_from_setting(const std::optional<std::string>& stored,
                                      const platform::EnvReader& env) {
    return usable_folder_or(stored, default_drive_folder(env), env);
}

std::string print_folder_from_setting(const std::optional<std::string>& stored,
                                      const platform::EnvReader& env) {
    return usable_folder_or(stored, default_print_folder(env), env);
}

std::optional<std::uint32_t> parse_u32_setting(std::string_view text) {
    return parse_unsigned<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_u64_setting(std::string_view text) {
    return parse_unsigned<std::uint64_t>(text);
}

// Only the exact text "true" counts: "TRUE", "1" and an empty text are all false. There is no
// "unreadable" result as with the numbers, so a caller cannot fall back to a default.
bool parse_bool_setting(std::string_view text) {
    return text == "true";
}

// Changes at most the one field that belongs to `key`; an unknown key matches no branch and
// changes nothing. The fields must hold their defaults beforehand, because absent or unusable
// values leave them as they are.
void apply_setting_text(Settings& settings, std::string_view key,
                        const std::optional<std::string>& stored, const platform::EnvReader& env) {
    using namespace setting_keys;
    if (key == kDriveFolderPath || key == kPrintFolderPath) {
        // An unusable stored folder counts as absent: the field keeps its default.
        if (stored && is_usable_drive_folder(*stored, env)) {
            (key == kDriveFolderPath ? settings.drive_folder_path : settings.print_folder_path) =
                *stored;
        }
        return;
    }
    if (!stored) {
        return;
    }
    const std::string& text = *stored;
    // Text that does not parse keeps the field: with 30 in it, "abc" or "4294967296" leaves 30.
    if (key == kSyncIntervalSeconds) {
        settings.sync_interval_seconds =
            parse_u32_setting(text).value_or(settings.sync_interval_seconds);
    } else if (key == kMaxCacheSizeMb) {
        settings.max_cache_size_mb = parse_u32_setting(text).value_or(settings.max_cache_size_mb);
    } else if (key == kAutoStart) {
        settings.auto_start = parse_bool_setting(text);
    } else if (key == kConflictResolution) {
        // Unlike the numbers, an unknown text does not keep the field: it sets Ask, whatever
        // choice was there before.
        settings.conflict_resolution =
            parse_conflict_resolution(text).value_or(ConflictResolution::Ask);
    } else if (key == kDownloadOnOpen) {
        settings.download_on_open = parse_bool_setting(text);
    } else if (key == kPrintEnabled) {
        settings.print_enabled = parse_bool_setting(text);
    } else if (key == kPrintDeleteAfterUpload) {
        settings.print_delete_after_upload = parse_bool_setting(text);
    }
}

// The values are text in the form apply_setting_text reads back. The print settings are not among
// the seeds, so until they are stored load_settings gives their defaults. The count is part of the
// return type and must change with the list.
std::array<SeedSetting, 6> seed_settings(const platform::EnvReader& env) {
    using namespace setting_keys;
    return {{
        {kDriveFolderPath, default_drive_folder(env)},
        {kSyncIntervalSeconds, "30"},
        {kMaxCacheSizeMb, "5000"},
        {kAutoStart, "true"},
        {kConflictResolution, "ask"},
        {kDownloadOnOpen, "true"},
    }};
}

// ---- Database: settings ----

DbResult<std::optional<std::string>> Database::get_setting(std::string_view key) {
    // The result has two layers: an error when the query fails, and a success holding an empty
    // optional when the key has no row.
    return with_connection([&](Connection& c) {
        return query_first(
            c, "SELECT value FROM settings WHERE key = ?1",
            [](const Statement& s) { return s.text(0); }, key);
    });
}

std::expected<std::optional<std::string>, std::string>
Database::get_setting_text(std::string_view key) {
    auto value = get_setting(key);
    if (!value) {
        return std::unexpected(value.error().to_string());
    }
    return std::move(*value);
}

// A failed read and an absent key both give the fallback, so a caller that must tell them apart
// needs get_setting. A stored empty text is a value and is returned as such.
std::string Database::get_setting_or(std::string_view key, std::string_view fallback) {
    auto value = get_setting(key);
    if (value && *value) {
        return std::move(**value);
    }
    return std::string(fallback);
}

DbResult<void> Database::set_setting(std::string_view key, std::string_view value) {
    return with_connection([&](Connection& c) -> DbResult<void> {
        // OR REPLACE here and OR IGNORE in seed_default_settings act on a uniqueness conflict, so
        // both rely on `key` being unique in the table.
        auto done =
            execute(c, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
        if (!done) {
            return std::unexpected(done.error());
        }
        return {};
    });
}

// Test and write are one statement, so no other write can come between them. With "30" stored, a
// call expecting "30" and writing "60" gives true; the same call again finds "60", changes no row
// and gives false. An empty `expected` means that the key must not exist yet.
DbResult<bool> Database::set_setting_if(std::string_view key,
                                        const std::optional<std::string>& expected,
                                        std::string_view value) {
    return with_connection([&](Connection& c) -> DbResult<bool> {
        if (expected) {
            return execute_changed(c,
                                   "UPDATE settings SET value = ?3 WHERE key = ?1 AND value = ?2",
                                   key, *expected, value);
        }
        // NOT EXISTS turns the insert into one of no rows when the key is there, whatever its
        // value, so the answer is false rather than a constraint error.
        return execute_changed(c,
                               "INSERT INTO settings (key, value) SELECT ?1, ?2 WHERE NOT EXISTS "
                               "(SELECT 1 FROM settings WHERE key = ?1)",
                               key, value);
    });
}

DbResult<void> Database::delete_setting(std::string_view key) {
    return with_connection([&](Connection& c) -> DbResult<void> {
        auto done = execute(c, "DELETE FROM settings WHERE key = ?1", key);
        if (!done) {
            return std::unexpected(done.error());
        }
        return {};
    });
}

DbResult<void> Database::seed_default_settings() {
    // Worked out before with_connection, so the environment is not looked up while the store is
    // held.
    const auto seeds = seed_settings();
    return with_connection([&](Connection& c) -> DbResult<void> {
        for (const auto& seed : seeds) {
            // Existing rows are left alone, so running this again fills in missing keys without
            // undoing what was set.
            auto done = execute(c, "INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)",
                                seed.key, seed.value);
            if (!done) {
                return std::unexpected(done.error());
            }
        }
        return {};
    });
}

DbResult<Settings> Database::load_settings() {
    Settings settings = default_settings();
    // Each key is a get_setting call of its own; a ReadSession held by the caller puts them all in
    // one read.
    for (auto key : kSettingsKeys) {
        auto stored = get_setting(key);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        apply_setting_text(settings, key, *stored);
    }
    return settings;
}

std::string Database::resolve_drive_folder() {
    auto stored = get_setting(setting_keys::kDriveFolderPath);
    // A store error is treated like an absent setting here, so the caller gets the default folder
    // and does not learn of the error.
    return drive_folder_from_setting(stored ? *stored : std::nullopt);
}

} // namespace vantel::database
