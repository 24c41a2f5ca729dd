#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The result of a pass that applies the service's tree to the Drive folder: the items that
// failed and what was written.
namespace vantel::sync {

struct ApplyError {
    std::string entity_id;   // the item's id; empty for a whole-pass failure
    std::string entity_type; // "folder", "file", "drive", "folder_batch", "file_batch"
    std::string message;
    // A store failure: the same item may well apply on the next pass, so the sync position waits
    // for it (a bounded number of cycles). Any other failure would fail the same way again.
    bool can_clear = false;

    bool operator==(const ApplyError&) const = default;
};

struct ApplyOutcome {
    std::vector<ApplyError> errors;
    std::uint32_t folders_created = 0;
    std::uint32_t folders_updated = 0;
    std::uint32_t folders_deleted = 0; // rows deleted, plus the folders the sweep removed
    std::uint32_t files_created = 0;
    std::uint32_t files_updated = 0;
    std::uint32_t files_deleted = 0;
};

} // namespace vantel::sync
