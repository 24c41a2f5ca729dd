#pragma once

// The pull side of a sync cycle: the whole tree page by page (`fetch_snapshot`), and the two
// routines both pulls use when a request fails: `log_fetch_error` writes the request's error
// line and sorts the failure, `sync_error_message` writes the step's line and gives the
// SyncError the cycle ends with. Every failed pull but an authentication failure reaches the
// scheduler as a network error.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "services/api_client.hpp"
#include "sync/sync_error.hpp"

namespace vantel::sync {

inline constexpr std::uint32_t kSnapshotPageSize = 1000;

// The kind of a failed pull.
struct FetchError {
    enum class Kind { Network, Auth, InvalidResponse };
    Kind kind;
    std::string text; // Network: the transport or ApiError text; InvalidResponse: the message

    bool operator==(const FetchError&) const = default;
};

// Logs "[{label}] ... {path} ..." at error by the error's kind and classifies it.
FetchError log_fetch_error(std::string_view label, std::string_view path,
                           const services::ApiError& error);

// Logs "Sync {operation} failed: ..." and gives Network(text), Unauthenticated, or
// Network("Invalid server response: {}").
SyncError sync_error_message(std::string_view operation, const FetchError& error);

// The whole snapshot as one change set: files and folders of every page in page order, the
// contacts and companies of the first page that carries contacts, and the `serverTime` of the
// FIRST page, which is the position the next delta pull starts from (anything changed while
// later pages were fetched comes again then). A page that says `hasMore` without a `cursor` ends
// the pull with Network("Invalid server response: ...") instead of asking again without end.
std::expected<services::ChangesResponse, SyncError> fetch_snapshot(const services::ApiClient& api);

} // namespace vantel::sync
