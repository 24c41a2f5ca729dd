#pragma once

// Whether the service still holds the version of a file that this device last saw, asked right
// before this device writes over it (the confirmation of an upload of new content).
//
// The conflict step of a cycle compares what the pull brought with the rows; a colleague's save
// that lands after the pull and before the push is not in that pull. Timeline:
//   12:00:00 this cycle pulls; the service answers with serverTime 12:00:00, report.pdf unchanged
//   12:00:03 a colleague saves report.pdf (updatedAt 12:00:03)
//   12:00:05 this device uploads its own edit of report.pdf: the colleague's version is gone
// So right before the confirmation the change feed since the pull's serverTime is asked for the
// file: listed with another update time than the row's `remote_updated_at` (or deleted), the
// service has moved on, the upload is held back, and the next pull brings the colleague's
// version to the conflict step, which settles it by the usual rule. The service offers no
// conditional upload; what stays open is the time between this question and the confirmation.
//
// Times of the service are only compared with times of the service, as texts.

#include <expected>
#include <optional>
#include <string>

#include "database/connection.hpp"
#include "services/api_client.hpp"
#include "sync/sync_error.hpp"

namespace vantel::sync {

enum class ServiceVersion {
    Seen,    // the service holds the version the row knows
    MovedOn, // edited, renamed, moved or deleted there since
};

// Asks the change feed since `since` (the service's time of this cycle's pull; without it, the
// row's own `remote_updated_at`). A file not listed is unchanged. A feed that asks for a reset
// tells nothing: MovedOn, so nothing is written over on a guess. A failed request is
// Network (tried again later, never given up), whatever the service answered.
std::expected<ServiceVersion, SyncError> service_version(const services::ApiClient& api,
                                                         const database::SyncStateRecord& row,
                                                         const std::optional<std::string>& since);

// The check before new content of the known file `file_id` is confirmed: reads its row anew
// (a store failure is Database) and asks the service. Moved on, it is
// Conflict("the service holds a version of {id} that this device has not seen"), which leaves
// the edit waiting (the queue tries it again; a "modified" row stays so) until the next pull
// decides the conflict. A file without a row, or without a time to compare, is let through.
std::expected<void, SyncError> check_before_overwrite(database::Database& db,
                                                      const services::ApiClient& api,
                                                      const std::string& file_id,
                                                      const std::optional<std::string>& since);

} // namespace vantel::sync
