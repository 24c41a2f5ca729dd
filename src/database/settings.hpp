#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/folders.hpp"

// The key-value user settings: keys, built-in defaults, the seeded values and the rule by which a
// stored text becomes a field of `Settings`. The store's methods live on `Database`.
namespace vantel::database {

// Settings keys the application stores.
namespace setting_keys {
inline constexpr std::string_view kDriveFolderPath = "drive_folder_path";
inline constexpr std::string_view kSyncIntervalSeconds = "sync_interval_seconds";
inline constexpr std::string_view kMaxCacheSizeMb = "max_cache_size_mb";
inline constexpr std::string_view kAutoStart = "auto_start";
inline constexpr std::string_view kConflictResolution = "conflict_resolution";
inline constexpr std::string_view kDownloadOnOpen = "download_on_open";
inline constexpr std::string_view kPrintFolderPath = "print_folder_path";
inline constexpr std::string_view kPrintEnabled = "print_enabled";
inline constexpr std::string_view kPrintDeleteAfterUpload = "print_delete_after_upload";
inline constexpr std::string_view kScannerDpi = "scanner_dpi";
inline constexpr std::string_view kScannerColorMode = "scanner_color_mode";
inline constexpr std::string_view kScannerPaperSize = "scanner_paper_size";
inline constexpr std::string_view kUserInfo = "user_info";
inline constexpr std::string_view kLastSyncedAt = "last_synced_at";
// The account the store and the managed folders belong to ("<account id>/<user id>").
inline constexpr std::string_view kStoreAccount = "store_account";
// The Drive folder (its path) that was seen removed while the app ran, until the rebuild that
// its return asks for is asked: a restart in between takes the folder found there again, even
// empty, for the re-created one rather than for the mount point of a disk not mounted.
inline constexpr std::string_view kDriveRootRemoved = "drive_root_removed";
} // namespace setting_keys

// The nine keys of `Settings`, in field order (the keys `update_setting` accepts).
inline constexpr std::string_view kSettingsKeys[] = {
    setting_keys::kDriveFolderPath,        setting_keys::kSyncIntervalSeconds,
    setting_keys::kMaxCacheSizeMb,         setting_keys::kAutoStart,
    setting_keys::kConflictResolution,     setting_keys::kDownloadOnOpen,
    setting_keys::kPrintFolderPath,        setting_keys::kPrintEnabled,
    setting_keys::kPrintDeleteAfterUpload,
};

// The rule for conflicts found by a sync; stored as "ask", "keep_local", "keep_remote",
// "keep_both". A missing or unknown stored text counts as Ask.
enum class ConflictResolution { Ask, KeepLocal, KeepRemote, KeepBoth };

std::string_view to_string(ConflictResolution value);
// Exactly one of the four texts, else nullopt.
std::optional<ConflictResolution> parse_conflict_resolution(std::string_view text);

// The user settings record; the field order is also the key order of its JSON form.
struct Settings {
    std::string drive_folder_path;
    std::uint32_t sync_interval_seconds = 5;
    std::uint32_t max_cache_size_mb = 5000;
    bool auto_start = true;
    ConflictResolution conflict_resolution = ConflictResolution::Ask;
    bool download_on_open = true;
    std::string print_folder_path;
    bool print_enabled = false;
    bool print_delete_after_upload = false;

    bool operator==(const Settings&) const = default;
};

// The JSON object of a `Settings` record: the nine fields as keys in field order, numbers as
// integers, `conflict_resolution` as its text.
nlohmann::ordered_json to_json(const Settings& settings);

// The default Drive folder: the home folder joined with "Vantel Drive"; without a home folder,
// "Vantel Drive" inside the per-user data folder. Always an absolute path. Never fails.
std::string default_drive_folder(const platform::EnvReader& env = platform::read_process_env);
// The default print folder: as the Drive folder, with "Print to Vantel".
std::string default_print_folder(const platform::EnvReader& env = platform::read_process_env);
// Every field at its built-in default.
Settings default_settings(const platform::EnvReader& env = platform::read_process_env);

// Whether a stored `drive_folder_path` can serve as the Drive folder: not empty, absolute, not
// "/" and not the home folder itself. Any other stored text counts as absent.
bool is_usable_drive_folder(std::string_view stored,
                            const platform::EnvReader& env = platform::read_process_env);
// The Drive folder for a stored `drive_folder_path` (nullopt: no row or unreadable): the stored
// text when usable, else `default_drive_folder`.
std::string drive_folder_from_setting(const std::optional<std::string>& stored,
                                      const platform::EnvReader& env = platform::read_process_env);
// The print folder for a stored `print_folder_path`, by the same rules as the Drive folder
// (an unusable text reads as `default_print_folder`).
std::string print_folder_from_setting(const std::optional<std::string>& stored,
                                      const platform::EnvReader& env = platform::read_process_env);

// Reading rules of single settings texts.
// An unsigned 32-bit decimal: optional leading "+", then one or more ASCII digits, nothing else.
std::optional<std::uint32_t> parse_u32_setting(std::string_view text);
// An unsigned 64-bit decimal with the same rule (the scheduler's interval).
std::optional<std::uint64_t> parse_u64_setting(std::string_view text);
// Exactly "true" is true; every other text is false.
bool parse_bool_setting(std::string_view text);

// Applies the reading rule of `key` to `settings`: a stored text (nullopt = absent) sets the
// field, an absent or unreadable one leaves the field's current value (the default). Keys that
// are not fields of `Settings` are ignored.
void apply_setting_text(Settings& settings, std::string_view key,
                        const std::optional<std::string>& stored,
                        const platform::EnvReader& env = platform::read_process_env);

// The six pairs inserted at every start where their key has no row, in this order.
struct SeedSetting {
    std::string_view key;
    std::string value;
};
std::array<SeedSetting, 6>
seed_settings(const platform::EnvReader& env = platform::read_process_env);

} // namespace vantel::database
