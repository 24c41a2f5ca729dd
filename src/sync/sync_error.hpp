#pragma once

// The error of a sync run and of its parts, and the one mapping from a service error to it on
// the push side. The kind decides what the change queue does with a failed change: Rejected
// gives it up at once, every other kind tries it again in a later run.

#include <string>

#include "services/api_client.hpp"

namespace vantel::sync {

struct SyncError {
    enum class Kind {
        AlreadySyncing,
        UnderMaintenance,
        Offline,
        Unauthenticated,
        Network,
        Database,
        FileSystem,
        Conflict,
        InvalidData,
        Rejected,
        // The Drive folder was synced and is not there now; `detail` is its path.
        DriveNotFound,
    };
    Kind kind;
    std::string detail;

    static SyncError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static SyncError database(std::string text) { return {Kind::Database, std::move(text)}; }
    static SyncError file_system(std::string text) { return {Kind::FileSystem, std::move(text)}; }
    static SyncError invalid_data(std::string text) { return {Kind::InvalidData, std::move(text)}; }
    static SyncError rejected(std::string text) { return {Kind::Rejected, std::move(text)}; }

    // The display text: "Already syncing", ..., "Network error: {}", ..., "Rejected: {}".
    [[nodiscard]] std::string to_string() const;
    bool operator==(const SyncError&) const = default;
};

// Whether a failed request may succeed when sent again later: transport failures, 401 (after
// the client's own refresh and resend), 408, 425, 429, 5xx and replies that do not read are;
// 403, 404 and every other 4xx are the service's final word.
bool is_transient(const services::ApiError& error);

// Network(text) for a transient error, Rejected(text) otherwise; the text is the ApiError's
// display text ("Rejected: Forbidden" for a 403, "Rejected: Rejected (409): ..." for a 409).
SyncError sync_error_from_api(services::ApiError error);

} // namespace vantel::sync
