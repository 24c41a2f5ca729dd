#pragma once

// Conflicts between a local edit and a newer version on the service: the record the user is
// shown, the ways to settle it, and the name of the copy that "keep both" leaves beside the file.
// Carrying an action out needs the engine (apply_conflict_action, conflict_resolver.hpp).

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantel::sync {

// A conflict waiting for the user: the payload of one "sync_conflict" event and an element of
// the pending list. Sizes are bytes; `remote_modified_by` is never known.
struct PendingConflict {
    std::string file_id;
    std::string file_name;         // the service's name of the file
    std::string local_path;        // relative to the Drive folder; empty when the row has none
    std::string local_modified_at; // the row's local_updated_at
    std::optional<std::int64_t> local_size;
    std::string remote_modified_at; // the service's updatedAt
    std::optional<std::int64_t> remote_size;
    std::optional<std::string> remote_modified_by;
    // The service's folder of the file when the conflict was found (a colleague may have moved
    // it away from where it stands here): a delete of that folder waits for the answer. Not
    // shown to the user.
    std::optional<std::string> remote_folder_id = std::nullopt;
    // Whether `remote_folder_id` was read off the service (a conflict listed again after a
    // restart knows only its row).
    bool remote_placement_known = false;

    bool operator==(const PendingConflict&) const = default;
};

// The JSON object of a conflict, keys in field order, absent values as null.
nlohmann::ordered_json to_json(const PendingConflict& conflict);

// How one conflict is settled. The numbers are the ones the setting and the command map to.
enum class Resolution : std::uint8_t { KeepLocal = 0, KeepRemote = 1, KeepBoth = 2, Skip = 3 };

// The resolution a user picks through resolve_conflict: exactly "keep_local", "keep_remote",
// "keep_both" or "skip"; any other text ("ask" included) is refused with nullopt.
std::optional<Resolution> parse_user_resolution(std::string_view text);

// The setting `conflict_resolution` as a cycle reads it: nullopt (absent or unreadable) and
// exactly "ask" leave conflicts to the user (nullopt result); "keep_local" and "keep_remote"
// pick those; any other text picks KeepBoth.
std::optional<Resolution> automatic_resolution(const std::optional<std::string>& stored);

struct UploadLocal {
    std::string file_id;
    std::string local_path;
    bool operator==(const UploadLocal&) const = default;
};
struct DownloadRemote {
    std::string file_id;
    std::string local_path;
    bool operator==(const DownloadRemote&) const = default;
};
struct KeepBoth {
    std::string file_id;
    std::string local_path;
    std::string conflict_copy_name;
    bool operator==(const KeepBoth&) const = default;
};
struct Skip {
    std::string file_id;
    bool operator==(const Skip&) const = default;
};
using ConflictAction = std::variant<UploadLocal, DownloadRemote, KeepBoth, Skip>;

// The action for a conflict and a resolution; KeepBoth names its copy after the local name of
// the file (sanitised; the service's name only when the row has no path) and `now` in local time.
ConflictAction
conflict_action(const PendingConflict& conflict, Resolution resolution,
                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The log form: `KeepBoth { file_id: "f1", local_path: "General/a.txt", conflict_copy_name:
// "a (conflict 20240501_143005).txt" }`.
std::string debug_string(const ConflictAction& action);

// "report.pdf" at 14:30:05 local time on 1 May 2024 -> "report (conflict 20240501_143005).pdf";
// split at the last dot ("archive.tar (conflict ...).gz"); without a dot the stamp is appended.
// The result fits a file name's 255 bytes: a long stem is cut on a character boundary, the
// stamp and the extension stay.
std::string make_conflict_copy_name(std::string_view name,
                                    std::chrono::system_clock::time_point now);

// The n-th choice of a copy's name when the ones before are taken: 1 is `copy_name` itself, 2 is
// "report (conflict 20240501_143005) (2).pdf", and so on; 255 bytes at most, as above.
std::string numbered_copy_name(std::string_view copy_name, int n);

} // namespace vantel::sync
