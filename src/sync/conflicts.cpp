/*
 * Works out what is to happen to a conflict and gives conflicts and actions a written form. A
 * resolution comes from the user's text or from the stored setting; conflict_action then joins it
 * with the conflict's file id and path, and for keeping both also fixes the name of the copy.
 * Nothing here touches files or the store, and the current time is passed in, so the functions
 * only compute values.
 */
#include "sync/conflicts.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <type_traits>

#include "utils/text_format.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

nlohmann::ordered_json optional_value(const auto& value) {
    // An absent value becomes JSON null, so the key is still present in the output.
    if (!value) {
        return nullptr;
    }
    return *value;
}

// A text as debug output shows it: quoted and escaped, never cut.
std::string debug_quoted(std::string_view text) {
    return utils::quote_text(text, SIZE_MAX);
}

} // namespace

nlohmann::ordered_json to_json(const PendingConflict& conflict) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["file_id"] = conflict.file_id;
    out["file_name"] = conflict.file_name;
    out["local_path"] = conflict.local_path;
    out["local_modified_at"] = conflict.local_modified_at;
    out["local_size"] = optional_value(conflict.local_size);
    out["remote_modified_at"] = conflict.remote_modified_at;
    out["remote_size"] = optional_value(conflict.remote_size);
    out["remote_modified_by"] = optional_value(conflict.remote_modified_by);
    return out;
}

// The match is exact, including case. Unknown text gives nothing, unlike in automatic_resolution,
// which falls back to keeping both.
std::optional<Resolution> parse_user_resolution(std::string_view text) {
    if (text == "keep_local") {
        return Resolution::KeepLocal;
    }
    if (text == "keep_remote") {
        return Resolution::KeepRemote;
    }
    if (text == "keep_both") {
        return Resolution::KeepBoth;
    }
    if (text == "skip") {
        return Resolution::Skip;
    }
    return std::nullopt;
}

// An empty result means there is no automatic choice: the setting is absent or "ask".
std::optional<Resolution> automatic_resolution(const std::optional<std::string>& stored) {
    if (!stored || *stored == "ask") {
        return std::nullopt;
    }
    if (*stored == "keep_local") {
        return Resolution::KeepLocal;
    }
    if (*stored == "keep_remote") {
        return Resolution::KeepRemote;
    }
    // Every other stored text ends here, be it "keep_both", "skip" or a misspelled value, so an
    // unreadable setting leads to the choice that drops neither version.
    return Resolution::KeepBoth;
}

ConflictAction conflict_action(const PendingConflict& conflict, Resolution resolution,
                               std::chrono::system_clock::time_point now) {
    switch (resolution) {
    case Resolution::KeepLocal:
        return UploadLocal{conflict.file_id, conflict.local_path};
    case Resolution::KeepRemote:
        return DownloadRemote{conflict.file_id, conflict.local_path};
    case Resolution::KeepBoth:
        return KeepBoth{conflict.file_id, conflict.local_path,
                        make_conflict_copy_name(conflict.file_name, now)};
    // Leaves the switch for the common return below, which also catches a value outside the
    // enumerators, so an action comes back in every case.
    case Resolution::Skip:
        break;
    }
    return Skip{conflict.file_id};
}

std::string debug_string(const ConflictAction& action) {
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, UploadLocal>) {
                // Doubled braces are fmt's escape for one literal brace, so the text starts with
                // "UploadLocal { file_id: ".
                return fmt::format("UploadLocal {{ file_id: {}, local_path: {} }}",
                                   debug_quoted(a.file_id), debug_quoted(a.local_path));
            } else if constexpr (std::is_same_v<T, DownloadRemote>) {
                return fmt::format("DownloadRemote {{ file_id: {}, local_path: {} }}",
                                   debug_quoted(a.file_id), debug_quoted(a.local_path));
            } else if constexpr (std::is_same_v<T, KeepBoth>) {
                return fmt::format(
                    "KeepBoth {{ file_id: {}, local_path: {}, conflict_copy_name: {} }}",
                    debug_quoted(a.file_id), debug_quoted(a.local_path),
                    debug_quoted(a.conflict_copy_name));
            } else {
                return fmt::format("Skip {{ file_id: {} }}", debug_quoted(a.file_id));
            }
        },
        action);
}

std::string make_conflict_copy_name(std::string_view name,
                                    std::chrono::system_clock::time_point now) {
    const std::string stamp = utils::format_local_compact(now);
    // The stamp goes in front of the last dot, so the copy keeps its final extension: "report.pdf"
    // becomes "report (conflict <stamp>).pdf" and "a.tar.gz" becomes "a.tar (conflict
    // <stamp>).gz". A name without a dot gets the stamp at its end.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return fmt::format("{} (conflict {})", name, stamp);
    }
    return fmt::format("{} (conflict {}){}", name.substr(0, dot), stamp, name.substr(dot));
}

} // namespace vantel::sync
