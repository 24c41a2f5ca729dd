/*
 * Turns a conflict into JSON, a choice into an action, and a file name into the name of its copy.
 * None of it takes the engine or the store: conflict_action only describes what
 * apply_conflict_action later carries out. The copy's name is built in two stages,
 * make_conflict_copy_name adding the stamp and numbered_copy_name a number after it, and both pass
 * through fit_name to stay within the length limit.
 */
#include "sync/engine/conflicts.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <type_traits>

#include "sync/drive/path_mapper.hpp"
#include "utils/text_format.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

// An absent value becomes an explicit null, so the key is still present for the reader of the
// event.
nlohmann::ordered_json optional_value(const auto& value) {
    if (!value) {
        return nullptr;
    }
    return *value;
}

// A text as debug output shows it: quoted and escaped, never cut.
std::string debug_quoted(std::string_view text) {
    return utils::quote_text(text, SIZE_MAX);
}

// The longest file name most Linux file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// Written by make_conflict_copy_name and searched for by numbered_copy_name: both must use the
// same text, or the number would no longer find its place after the stamp.
constexpr std::string_view kCopyMarker = " (conflict ";

// `stem` followed by `tail`, the stem cut on a character boundary so that the whole fits a file
// name; a tail too long by itself is cut too.
std::string fit_name(std::string_view stem, std::string_view tail) {
    // The bytes of `text` that fit in `room`, not splitting a character.
    const auto cut = [](std::string_view text, std::size_t room) {
        std::size_t keep = std::min(text.size(), room);
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to where
        // that character starts. "aé" is 61 C3 A9: with room for 2, byte 2 is A9, so `keep` drops
        // to 1 and "a" remains. When the whole text fits, `keep` equals its size and no byte is
        // read past the end.
        while (keep > 0 && keep < text.size() &&
               (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
            --keep;
        }
        return text.substr(0, keep);
    };
    // Must come before the subtraction below, which is unsigned and would wrap round to a huge
    // room for a tail over 255 bytes.
    if (tail.size() >= kMaxNameBytes) {
        return std::string(cut(tail, kMaxNameBytes));
    }
    std::string out(cut(stem, kMaxNameBytes - tail.size()));
    out.append(tail);
    return out;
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
    // Even "skip", valid as a user's answer, ends up here. An unknown text thus leads to the
    // choice that gives up neither version.
    return Resolution::KeepBoth;
}

ConflictAction conflict_action(const PendingConflict& conflict, Resolution resolution,
                               std::chrono::system_clock::time_point now) {
    switch (resolution) {
    case Resolution::KeepLocal:
        return UploadLocal{conflict.file_id, conflict.local_path};
    case Resolution::KeepRemote:
        return DownloadRemote{conflict.file_id, conflict.local_path};
    case Resolution::KeepBoth: {
        // The name the user sees on disk, never the service's raw text ("../x.pdf").
        const std::string local_name = last_component(conflict.local_path);
        // The name is sanitised before the stamp is added, whichever source it came from, so the
        // length limit is applied last, to the finished name.
        return KeepBoth{
            conflict.file_id, conflict.local_path,
            make_conflict_copy_name(
                sanitize_name(local_name.empty() ? conflict.file_name : local_name), now)};
    }
    case Resolution::Skip:
        break;
    }
    // A value outside the enum ends here as well, and Skip leaves the file held rather than
    // choosing a version.
    return Skip{conflict.file_id};
}

std::string debug_string(const ConflictAction& action) {
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, UploadLocal>) {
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
                // This branch takes whatever the tests above did not match, so a new alternative
                // with a `file_id` would compile and be logged as Skip until it gets its own
                // branch.
                return fmt::format("Skip {{ file_id: {} }}", debug_quoted(a.file_id));
            }
        },
        action);
}

std::string make_conflict_copy_name(std::string_view name,
                                    std::chrono::system_clock::time_point now) {
    const std::string stamp = utils::format_local_compact(now);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return fit_name(name, fmt::format("{}{})", kCopyMarker, stamp));
    }
    // The extension travels in the tail, so a long name loses bytes from its stem only. With
    // ".pdf" the tail is 27 + 4 = 31 bytes, which leaves 224 for the stem.
    return fit_name(name.substr(0, dot),
                    fmt::format("{}{}){}", kCopyMarker, stamp, name.substr(dot)));
}

std::string numbered_copy_name(std::string_view copy_name, int n) {
    // Zero and negative numbers also give the plain name, and it is returned as it came, without a
    // length check.
    if (n <= 1) {
        return std::string(copy_name);
    }
    // The number goes after the stamp: "<stem> (conflict <stamp>) (<n>)<extension>".
    const auto marker = copy_name.rfind(kCopyMarker);
    // The search starts at the last marker, so a bracket in the stem, as in "a (1) (conflict
    // ...).txt", is not taken for the end of the stamp.
    const auto close =
        marker == std::string_view::npos ? std::string_view::npos : copy_name.find(')', marker);
    if (close == std::string_view::npos) {
        const auto dot = copy_name.rfind('.');
        // Without a stamp the number goes before the extension: "a.txt" with 3 gives "a (3).txt".
        // A leading dot does not start an extension, so ".env" with 2 gives ".env (2)".
        const auto cut = dot == std::string_view::npos || dot == 0 ? copy_name.size() : dot;
        return fit_name(copy_name.substr(0, cut), fmt::format(" ({}){}", n, copy_name.substr(cut)));
    }
    // For "report (conflict 20240501_143005).pdf" the marker is at 6 and the bracket at 32, so the
    // 27 bytes between go back unchanged, followed by " (2)" and ".pdf". If the name already fills
    // 255 bytes, the stem gives up the room and the number survives, which keeps the numbered
    // names distinct.
    return fit_name(copy_name.substr(0, marker),
                    fmt::format("{} ({}){}", copy_name.substr(marker, close + 1 - marker), n,
                                copy_name.substr(close + 1)));
}

} // namespace vantel::sync
