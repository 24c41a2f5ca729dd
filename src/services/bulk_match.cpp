/*
 * Turns contacts and scanned folders into a reviewable plan. match_folders first reduces the
 * contacts to candidates with a usable name, then match_folder compares one folder name with them
 * in contact order, and plan_json writes the outcome. A candidate carries an index into the
 * contact list, so the same unchanged list has to be passed alongside it. Nothing is stored
 * between calls.
 */
#include "services/bulk_match.hpp"

#include <glib.h>

#include <algorithm>

#include "services/bulk_upload.hpp"

namespace vantel::services {

namespace {

// An empty string counts as missing, so blank name fields never produce a display name.
bool is_set(const std::optional<std::string>& name) {
    return name && !name->empty();
}

// A contact without a type compares unequal to both words and is treated as a person.
bool is_company_type(const std::optional<std::string>& type) {
    return type == "company" || type == "business";
}

// The Unicode White_Space property.
bool is_white_space(gunichar c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Malformed input never fails here: each byte that starts no complete, valid character becomes one
// U+FFFD and decoding resumes at the next byte.
std::u32string code_points(std::string_view text) {
    std::u32string points;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            points.push_back(0xFFFD);
            ++p;
            continue;
        }
        points.push_back(c);
        p = g_utf8_next_char(p);
    }
    return points;
}

// Levenshtein distance kept in a single row: after pass i, row[j] is the cost of turning the first
// i points of `a` into the first j of `b`. Memory therefore grows with `b` alone.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old value must be saved before it is overwritten, because the next column needs
            // it as its diagonal.
            const std::size_t above = row[j];
            row[j] =
                std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A contact without a type is reported as "individual".
MatchResult proposal(const Contact& contact, const std::string& display_name, const char* tier,
                     std::uint32_t score) {
    return {contact.id, display_name, contact.type.value_or("individual"), score, tier};
}

nlohmann::ordered_json to_json(const MatchResult& match) {
    return {{"contactId", match.contact_id},
            {"contactName", match.contact_name},
            {"contactType", match.contact_type},
            {"score", match.score},
            {"matchTier", match.match_tier}};
}

} // namespace

std::optional<MatchCandidate> contact_display_name(std::size_t index, const Contact& contact) {
    if (is_company_type(contact.type)) {
        if (is_set(contact.business_name)) {
            return MatchCandidate{index, *contact.business_name};
        }
        // A company without a business name gets no candidate, even when it has a first or last
        // name.
        return std::nullopt;
    }
    if (is_set(contact.first_name) && is_set(contact.last_name)) {
        return MatchCandidate{index, *contact.first_name + " " + *contact.last_name};
    }
    if (is_set(contact.first_name)) {
        return MatchCandidate{index, *contact.first_name};
    }
    if (is_set(contact.last_name)) {
        return MatchCandidate{index, *contact.last_name};
    }
    if (is_set(contact.business_name)) {
        return MatchCandidate{index, *contact.business_name};
    }
    return std::nullopt;
}

std::string normalize_name(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    const std::string lower(lowered);
    g_free(lowered);

    std::string joined;
    bool pending_space = false;
    const char* p = lower.c_str();
    const char* end = p + lower.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        if (is_white_space(g_utf8_get_char(p))) {
            // A space is remembered rather than written, and only once something precedes it.
            // Leading and trailing white space thus vanish: "  ACME \t Ltd " becomes "acme ltd".
            pending_space = !joined.empty();
        } else {
            if (pending_space) {
                joined.push_back(' ');
                pending_space = false;
            }
            joined.append(p, next);
        }
        p = next;
    }
    return joined;
}

std::uint32_t fuzzy_score(std::string_view a, std::string_view b) {
    const auto left = code_points(a);
    const auto right = code_points(b);
    const auto longest = std::max(left.size(), right.size());
    // Two empty names count as identical, which also avoids dividing by zero.
    double ratio = 1.0;
    if (longest != 0) {
        const double d = static_cast<double>(edit_distance(left, right));
        ratio = 1.0 - d / static_cast<double>(longest);
    }
    // The factor caps a fuzzy score at 90, below the 95 and 100 of the other tiers. "acme ltd"
    // against "acme inc" needs 3 edits in 8 points: 0.625 * 90 = 56.25, so 56.
    const double score = ratio * 90.0;
    return score <= 0.0 ? 0u : static_cast<std::uint32_t>(score);
}

std::optional<MatchResult> match_folder(const std::string& folder_name,
                                        const std::vector<MatchCandidate>& candidates,
                                        const std::vector<Contact>& contacts) {
    const auto normalized_folder = normalize_name(folder_name);
    std::optional<MatchResult> fuzzy;
    for (const auto& candidate : candidates) {
        // at() throws if a candidate's index lies outside `contacts`.
        const Contact& contact = contacts.at(candidate.index);
        const auto& shown = candidate.display_name;
        // "Last, First" is compared as well, but the proposal still carries the display name. This
        // form takes no part in the fuzzy score.
        std::optional<std::string> reversed;
        if (contact.first_name && contact.last_name) {
            reversed = *contact.last_name + ", " + *contact.first_name;
        }
        if (folder_name == shown || (reversed && folder_name == *reversed)) {
            return proposal(contact, shown, "exact", 100);
        }
        const auto normalized_shown = normalize_name(shown);
        if (normalized_folder == normalized_shown ||
            (reversed && normalized_folder == normalize_name(*reversed))) {
            return proposal(contact, shown, "normalized", 95);
        }
        const auto score = fuzzy_score(normalized_folder, normalized_shown);
        // Proposals below 50 are dropped: 5 edits in 10 points give 45. The strict comparison
        // keeps the earlier contact when two scores are equal.
        if (score >= 50 && (!fuzzy || score > fuzzy->score)) {
            fuzzy = proposal(contact, shown, "fuzzy", score);
        }
    }
    return fuzzy;
}

std::vector<FolderMatch> match_folders(const ScanResult& scan,
                                       const std::vector<Contact>& contacts) {
    std::vector<MatchCandidate> candidates;
    for (std::size_t index = 0; index < contacts.size(); ++index) {
        // Contacts without a usable name are left out, so positions in `candidates` can differ
        // from those in `contacts`; the stored index bridges the two.
        if (auto candidate = contact_display_name(index, contacts[index])) {
            candidates.push_back(std::move(*candidate));
        }
    }
    std::vector<FolderMatch> matches;
    matches.reserve(scan.folders.size());
    for (const auto& folder : scan.folders) {
        // A folder without a match still gets its entry, with an empty result that plan_json
        // writes as null.
        matches.push_back({folder.folder_name, folder.path,
                           match_folder(folder.folder_name, candidates, contacts)});
    }
    return matches;
}

nlohmann::ordered_json plan_json(const std::vector<FolderMatch>& matches,
                                 const std::vector<ScannedFile>& root_files,
                                 const std::vector<Contact>& contacts) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& match : matches) {
        list.push_back({{"folderName", match.folder_name},
                        {"folderPath", match.folder_path},
                        {"matchResult", match.match_result ? to_json(*match.match_result)
                                                           : nlohmann::ordered_json(nullptr)}});
    }
    return {{"matches", std::move(list)},
            {"rootFiles", to_json(root_files)},
            {"contacts", contacts_json(contacts)}};
}

} // namespace vantel::services
