#pragma once

// Proposes a contact for every folder of a bulk upload scan: an exact name, a normalised name
// (Unicode lower case, white space folded) or the closest name by edit distance.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/api_records.hpp"
#include "services/bulk_scan.hpp"

namespace vantel::services {

struct MatchCandidate {
    std::size_t index = 0; // the contact's position in the fetched list
    std::string display_name;
};

struct MatchResult {
    std::string contact_id;
    std::string contact_name;
    std::string contact_type;
    std::uint32_t score = 0;
    std::string match_tier; // "exact", "normalized" or "fuzzy"
};

struct FolderMatch {
    std::string folder_name;
    std::string folder_path;
    std::optional<MatchResult> match_result;
};

// The name a contact is shown and matched by; nothing when it has none.
std::optional<MatchCandidate> contact_display_name(std::size_t index, const Contact& contact);

// Trimmed, lower-cased (full Unicode mapping) and every run of white space made one space.
std::string normalize_name(std::string_view text);

// 90 * (1 - distance / longer length), the edit distance counted over code points, truncated.
std::uint32_t fuzzy_score(std::string_view a, std::string_view b);

std::optional<MatchResult> match_folder(const std::string& folder_name,
                                        const std::vector<MatchCandidate>& candidates,
                                        const std::vector<Contact>& contacts);

// One proposal per folder, in order.
std::vector<FolderMatch> match_folders(const ScanResult& scan,
                                       const std::vector<Contact>& contacts);

// The plan answered to the front-end: "matches", "rootFiles", "contacts".
nlohmann::ordered_json plan_json(const std::vector<FolderMatch>& matches,
                                 const std::vector<ScannedFile>& root_files,
                                 const std::vector<Contact>& contacts);

} // namespace vantel::services
