/*
 * Turns sync errors into display text and sorts service errors into those worth another try and
 * those that are final. The transient test alone picks the kind of the resulting SyncError, and
 * the service error's own text becomes its detail.
 */
#include "sync/sync_error.hpp"

#include <fmt/format.h>

namespace vantel::sync {

std::string SyncError::to_string() const {
    // The first four kinds have fixed texts and drop `detail`; the others put it after their
    // prefix.
    switch (kind) {
    case Kind::AlreadySyncing:
        return "Already syncing";
    case Kind::UnderMaintenance:
        return "Drive under maintenance";
    case Kind::Offline:
        return "Offline";
    case Kind::Unauthenticated:
        return "Unauthenticated";
    case Kind::Network:
        return fmt::format("Network error: {}", detail);
    case Kind::Database:
        return fmt::format("Database error: {}", detail);
    case Kind::FileSystem:
        return fmt::format("File system error: {}", detail);
    case Kind::Conflict:
        return fmt::format("Conflict: {}", detail);
    case Kind::InvalidData:
        return fmt::format("Invalid data: {}", detail);
    case Kind::Rejected:
        return fmt::format("Rejected: {}", detail);
    case Kind::DriveNotFound:
        return fmt::format("Drive folder not found: {}", detail);
    }
    // Reached only when `kind` holds a value outside the enumerators.
    return detail;
}

bool is_transient(const services::ApiError& error) {
    using Kind = services::ApiError::Kind;
    switch (error.kind) {
    case Kind::Network:
    case Kind::Unauthorized:
    case Kind::Server:
    case Kind::InvalidResponse:
        return true;
    case Kind::Forbidden:
    case Kind::NotFound:
        return false;
    case Kind::Rejected:
        // Here the status decides: 429 gives true and ends as Network, 409 gives false and ends as
        // Rejected.
        return error.status == 408 || error.status == 425 || error.status == 429;
    }
    return false;
}

SyncError sync_error_from_api(services::ApiError error) {
    auto text = error.to_string();
    // Only the chosen branch runs, so `text` is moved once.
    return is_transient(error) ? SyncError::network(std::move(text))
                               : SyncError::rejected(std::move(text));
}

} // namespace vantel::sync
