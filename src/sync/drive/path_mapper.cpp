/*
 * Turns the service's names and parent links into relative paths of the Drive folder, and holds
 * the text helpers for such paths. Each name from the service passes through sanitize_name before
 * it becomes a component, while paths taken from the store are used as they stand. folder_path
 * climbs the parent ids and file_path builds on it; both fall back to category_root when no folder
 * gives them a base. Apart from the store lookup in parent_local_path, the functions work on their
 * arguments alone and do not touch the disk.
 */
#include "sync/drive/path_mapper.hpp"

#include <algorithm>
#include <array>
#include <glib.h>
#include <unordered_set>

#include "database/connection.hpp"
#include "services/api_records.hpp"
#include "sync/drive/folder_map.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

// Counts bytes, not characters: a name of 200 two-byte letters is 400 bytes long and is cut to 120
// letters.
constexpr std::size_t kMaxNameBytes = 240;

// Compared with the upper-cased name, so entries must be in upper case.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_forbidden_ascii(unsigned char c) {
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        // Bytes from 0x80 up pass, which keeps multi-byte UTF-8 characters whole; the C1 controls
        // among them are caught in sanitize_name.
        return c < 0x20 || c == 0x7F;
    }
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Applies a GLib case mapping to valid UTF-8; invalid text falls back to ASCII mapping.
template <typename GFn, typename AsciiFn>
std::string map_case(std::string_view text, GFn gfn, AsciiFn ascii) {
    // The result may differ in length from the input, as "ß" becomes "SS" in upper case. With an
    // explicit length GLib also rejects text holding a NUL byte, so such text gets the ASCII
    // mapping. The mapped string belongs to this function and is copied before it is freed.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* mapped = gfn(text.data(), static_cast<gssize>(text.size()));
        std::string out(mapped);
        g_free(mapped);
        return out;
    }
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii);
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Leading white space.
    while (!text.empty()) {
        // GLib returns -1 for an invalid and -2 for an incomplete sequence; trimming stops there
        // and leaves those bytes in place.
        const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) ||
            !g_unichar_isspace(c)) {
            break;
        }
        const auto len = static_cast<std::size_t>(g_utf8_skip[static_cast<guchar>(text[0])]);
        text.remove_prefix(std::min(len, text.size()));
    }
    // Trailing white space: step back over continuation bytes to the start of the last char.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Continuation bytes have the form 10xxxxxx. For the ideographic space E3 80 80 the loop
        // steps back twice, so all three bytes are judged and removed as one character.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto last = text.substr(start);
        const gunichar c = g_utf8_get_char_validated(last.data(), static_cast<gssize>(last.size()));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) ||
            !g_unichar_isspace(c)) {
            break;
        }
        text.remove_suffix(last.size());
    }
    return text;
}

} // namespace

std::string unicode_lower(std::string_view text) {
    return map_case(text, g_utf8_strdown, [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
}

std::string unicode_upper(std::string_view text) {
    return map_case(text, g_utf8_strup, [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    });
}

// The order of the steps matters. Trimming comes before the device name check, so " CON" is first
// reduced to "CON" and then becomes "_CON"; the length is checked after that, so the added "_"
// counts towards the limit.
std::string sanitize_name(std::string_view name) {
    // 1. Characters a file system rejects and control characters (C0, DEL, C1) become "_".
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (is_forbidden_ascii(c)) {
            out.push_back('_');
        } else if (c == 0xC2 && i + 1 < name.size() &&
                   static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // In UTF-8 these characters are C2 followed by 80 to 9F. Both bytes give a single "_",
            // hence the extra step of `i`; a C2 followed by A0 or higher is an ordinary character
            // and is kept.
            out.push_back('_'); // U+0080 to U+009F
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }

    // 2. Leading and trailing dots and spaces.
    const auto first = out.find_first_not_of(". ");
    // A name made of dots and spaces alone, such as "..", is emptied here and ends as "Untitled".
    // Otherwise the inner ones stay: for " .a.b." the first kept index is 2 and the last 4, which
    // gives "a.b".
    if (first == std::string::npos) {
        out.clear();
    } else {
        out = out.substr(first, out.find_last_not_of(". ") - first + 1);
    }

    // 3. Reserved device names, alone or followed by an extension.
    const std::string upper = unicode_upper(out);
    for (const auto reserved : kReservedNames) {
        // Matches "con" and "con.txt" in any case, but not "console" or "COM10", where the
        // character after the reserved name is not a dot. The "_" goes before the name in its own
        // case: "_con.txt".
        if (upper == reserved || (upper.size() > reserved.size() && upper.starts_with(reserved) &&
                                  upper[reserved.size()] == '.')) {
            out.insert(out.begin(), '_');
            break;
        }
    }

    // 4. Length, cut on a character boundary.
    if (out.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        // `out[cut]` is the first byte to be dropped. If it is a continuation byte, the cut would
        // split a character: with a two-byte letter at bytes 239 and 240, `cut` moves back to 239
        // and the whole letter goes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.resize(cut);
    } else if (out.empty()) {
        out = "Untitled";
    }
    return out;
}

// Equal names are used once, so "Ann" and "Ann" give "Ann"; two empty names also take that branch
// and end at the id. When one of the two is empty, trimming removes the joining space. A business
// without a business name uses the first name alone. The result is not yet fit for a path; root_of
// sanitises it.
std::string remote_contact_display_name(std::string_view id, const std::optional<std::string>& type,
                                        const std::optional<std::string>& business_name,
                                        std::string_view first_name, std::string_view last_name) {
    std::string result;
    if (type && *type == "business") {
        result =
            business_name && !business_name->empty() ? *business_name : std::string(first_name);
    } else if (first_name == last_name) {
        result = std::string(first_name);
    } else {
        const std::string joined = std::string(first_name) + " " + std::string(last_name);
        result = std::string(trim_unicode_space(joined));
    }
    if (result.empty()) {
        result = std::string(id);
    }
    return result;
}

std::optional<std::string> first_free_name(std::span<const std::string> candidates,
                                           std::size_t& cursor,
                                           const std::unordered_set<std::string>& first,
                                           const std::unordered_set<std::string>& second) {
    while (cursor < candidates.size()) {
        // The cursor moves on before the test, so a rejected candidate is not looked at again by
        // later calls with the same cursor.
        const std::string& candidate = candidates[cursor++];
        const std::string lower = unicode_lower(candidate);
        if (first.contains(lower) || second.contains(lower)) {
            continue;
        }
        return candidate;
    }
    return std::nullopt;
}

// The views point into `path`, so its text must outlive the result.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last component is closed like the others. Empty
    // pieces are dropped: "/a//b\c/" gives "a", "b", "c".
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            if (i > start) {
                parts.push_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}

bool is_category_folder_path(std::string_view relative_path) {
    const auto parts = path_components(relative_path);
    return parts.size() == 2 && (parts[0] == "Contacts" || parts[0] == "Companies");
}

// Trailing separators are ignored but leading ones are not: "Contacts/" matches, "/Contacts" does
// not.
bool is_root_folder_path(std::string_view relative_path) {
    while (!relative_path.empty() && is_separator(relative_path.back())) {
        relative_path.remove_suffix(1);
    }
    return relative_path == "Contacts" || relative_path == "Companies";
}

// Splits at "/" only, unlike path_components, and takes the text as it stands: "Contacts/Ann/"
// gives "Contacts/Ann".
std::string parent_key(std::string_view relative_path) {
    const auto slash = relative_path.rfind('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(relative_path.substr(0, slash));
}

// Trailing separators do not count, so "Contacts/Ann/" gives "Ann".
std::string last_component(std::string_view relative_path) {
    const auto parts = path_components(relative_path);
    return parts.empty() ? std::string() : std::string(parts.back());
}

// An empty `rel` returns `base` unchanged, with any trailing "/" it has. An empty `base` still
// gets the separator, so "" and "a" give "/a".
std::string join_path(std::string_view base, std::string_view rel) {
    while (!rel.empty() && rel.front() == '/') {
        rel.remove_prefix(1);
    }
    std::string out(base);
    if (rel.empty()) {
        return out;
    }
    if (out.empty() || out.back() != '/') {
        out.push_back('/');
    }
    out.append(rel);
    return out;
}

// A comparison of text alone: case counts, and "." or ".." is not resolved. A `base` of "/" keeps
// its slash, which is why it is exempt from the separator test below: after removing it from "/a"
// the rest is "a".
std::optional<std::string> relative_to(std::string_view base, std::string_view full) {
    while (base.size() > 1 && base.back() == '/') {
        base.remove_suffix(1);
    }
    if (!full.starts_with(base)) {
        return std::nullopt;
    }
    std::string_view rest = full.substr(base.size());
    if (!rest.empty() && base != "/" && rest.front() != '/') {
        return std::nullopt; // a sibling whose name only starts with the base's name
    }
    while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return std::string(rest);
}

namespace {

spdlog::logger& path_logger() {
    return log::get("vantel_desktop_lib::sync::path_mapper");
}

// `id` is dereferenced unchecked, so callers must have tested it. A name in the current response
// wins over the stored root, which lets a renamed contact get its new folder name; the stored root
// is returned whole, without joining or sanitising.
std::string root_of(const std::optional<std::string>& id, std::string_view root,
                    const std::unordered_map<std::string, std::string>& names,
                    const std::unordered_map<std::string, std::string>& stored) {
    if (auto named = names.find(*id); named != names.end()) {
        return join_path(root, sanitize_name(named->second));
    }
    if (auto known = stored.find(*id); known != stored.end()) {
        return known->second;
    }
    return join_path(root, sanitize_name(*id));
}

} // namespace

std::string category_root(const std::optional<std::string>& contact,
                          const std::optional<std::string>& company, const FolderMap& map) {
    if (contact) {
        return root_of(contact, "Contacts", map.contact_names, map.contact_roots);
    }
    if (company) {
        return root_of(company, "Companies", map.company_names, map.company_roots);
    }
    return "General";
}

// Example: folder C has parent B in the response, and B's parent A is known only to the store, at
// "Contacts/Ann/A". The walk collects C, then B, takes A's path as the base and returns
// "Contacts/Ann/A/B/C".
std::string folder_path(const services::RemoteFolder& folder, const FolderMap& map) {
    std::vector<std::string> components{sanitize_name(folder.name)};
    std::optional<std::string> base;
    std::unordered_set<std::string> seen;
    std::optional<std::string> parent = folder.parent_id;
    while (parent) {
        // An id can be inserted only once, so the walk ends even when the parent links form a
        // loop; the names gathered so far are still used.
        if (!seen.insert(*parent).second) {
            path_logger().warn("Circular parent reference detected at folder {}", *parent);
            break;
        }
        auto listed = map.folders.find(*parent);
        if (listed == map.folders.end()) {
            // A parent the response does not carry: continue from where the store has it, so a
            // delta that renames one nested folder moves only that folder.
            if (auto stored = map.folder_paths.find(*parent); stored != map.folder_paths.end()) {
                base = stored->second;
            }
            break;
        }
        components.push_back(sanitize_name(listed->second.name));
        parent = listed->second.parent_id;
    }
    // A stored base already includes its root folder, so the category root is added only when the
    // walk found no such base.
    std::string path = base ? *base : category_root(folder.contact, folder.company, map);
    // The names were gathered from the inside out, so they are joined in reverse.
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        path = join_path(path, *it);
    }
    return path;
}

std::string file_path(const services::RemoteFile& file, const FolderMap& map) {
    std::string base;
    if (file.folder_id && map.folders.contains(*file.folder_id)) {
        // Recomputing the path from the response, before looking at the stored one, lets a file
        // follow a folder that was renamed or moved in the same response.
        base = folder_path(map.folders.at(*file.folder_id), map);
    } else if (auto stored =
                   file.folder_id ? map.folder_paths.find(*file.folder_id) : map.folder_paths.end();
               stored != map.folder_paths.end()) {
        base = stored->second;
    } else {
        base = category_root(file.contact, file.company, map);
    }
    return join_path(base, sanitize_name(file.name));
}

std::optional<std::string> parent_local_path(const std::optional<std::string>& parent_id,
                                             const ClaimedPaths& claimed, database::Database& db) {
    if (!parent_id) {
        return std::nullopt;
    }
    if (auto created = claimed.folders.find(*parent_id); created != claimed.folders.end()) {
        return created->second;
    }
    auto row = db.get_sync_state(*parent_id);
    // Tested from the outside in: a failed call, no row, a row without a path, an empty path. Each
    // test makes the next dereference valid.
    if (!row || !*row || !(*row)->local_path || (*row)->local_path->empty()) {
        return std::nullopt;
    }
    return *(*row)->local_path;
}

} // namespace vantel::sync
