#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/connection.hpp"

// What the push of the change queue writes: how each queue row ends, and what it records about
// the items it sent.
namespace vantel::database {

// How one pass leaves a queue row.
struct ChangeSettlement {
    enum class Kind {
        Completed, // done: error cleared, processed now
        Abandoned, // given up: failed, the error, processed now, retry_count 3
        Retry,     // back to pending for a later pass, retry_count + 1
        Failed,    // out of tries: failed, the error, processed now
    };
    Kind kind = Kind::Completed;
    std::int64_t id = 0;
    std::string error;                       // Abandoned, Failed
    std::optional<SyncStateRecord> new_file; // Completed: the row of a file new on the service

    bool operator==(const ChangeSettlement&) const = default;
};

// Settles one row (the row of its new file written with it) and marks the next row of the pass
// "processing" (error and processed_at cleared), in one transaction: the store never holds an
// uploaded file's row without its completed change, and each change costs one commit. Either
// part may be absent. Either everything is written or nothing.
DbResult<void> settle_change(Database& db, const std::optional<ChangeSettlement>& settled,
                             std::optional<std::int64_t> next_processing);

// After a new version of a file was uploaded: the row takes the service's update time and the
// byte count of that version, so the change feed's report of our own upload (same time, same
// size) is not taken for someone else's edit and downloaded again. True when a row changed.
DbResult<bool> record_uploaded_version(Database& db, std::string_view file_id,
                                       std::string_view remote_updated_at, std::uint64_t size);

} // namespace vantel::database
