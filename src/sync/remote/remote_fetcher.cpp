/*
 * Follows the cursor from page to page and merges each page into one change set in memory, so a
 * failure on a later page returns an error and drops what was gathered before it. A failed pull
 * passes through two steps in order: the request's error is logged and sorted into a FetchError,
 * then that is logged again for the whole step and turned into the SyncError handed to the caller.
 */
#include "sync/remote/remote_fetcher.hpp"

#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::remote_fetcher");
}

SyncError failed(std::string_view path, const services::ApiError& error) {
    return sync_error_message("snapshot", log_fetch_error("fetch_snapshot", path, error));
}

} // namespace

FetchError log_fetch_error(std::string_view label, std::string_view path,
                           const services::ApiError& error) {
    using Kind = services::ApiError::Kind;
    switch (error.kind) {
    case Kind::Network:
        logger().error("[{}] Network error for {}: {}", label, path, error.message);
        return {FetchError::Kind::Network, error.message};
    case Kind::Unauthorized:
        logger().error("[{}] Authentication failed for {}", label, path);
        // The text stays empty because sync_error_message does not read it for Auth.
        return {FetchError::Kind::Auth, {}};
    case Kind::InvalidResponse:
        logger().error("[{}] Invalid response from {} — likely a JSON deserialization issue: {}",
                       label, path, error.message);
        return {FetchError::Kind::InvalidResponse, error.message};
    default:
        break;
    }
    // Kinds without a case of their own are folded into Network, with to_string() as the text in
    // place of the bare message.
    const std::string text = error.to_string();
    logger().error("[{}] API error for {}: {}", label, path, text);
    return {FetchError::Kind::Network, text};
}

SyncError sync_error_message(std::string_view operation, const FetchError& error) {
    switch (error.kind) {
    case FetchError::Kind::Network:
        logger().error("Sync {} failed: network error: {}", operation, error.text);
        return SyncError::network(error.text);
    case FetchError::Kind::Auth:
        logger().error("Sync {} failed: authentication error — token may be expired or invalid",
                       operation);
        return SyncError{SyncError::Kind::Unauthenticated, {}};
    case FetchError::Kind::InvalidResponse:
        break;
    }
    logger().error("Sync {} failed: server returned unexpected data: {}", operation, error.text);
    return SyncError::network(fmt::format("Invalid server response: {}", error.text));
}

std::expected<services::ChangesResponse, SyncError> fetch_snapshot(const services::ApiClient& api) {
    services::ChangesResponse merged;
    bool first_page = true;
    bool contacts_taken = false;
    // Unset for the first request; afterwards it holds the cursor of the page before.
    std::optional<std::string> cursor;
    while (true) {
        const std::string path = services::paths::snapshot(cursor, kSnapshotPageSize);
        auto page = api.get_changes_page(path);
        if (!page) {
            return std::unexpected(failed(path, page.error()));
        }
        std::move(page->files.begin(), page->files.end(), std::back_inserter(merged.files));
        std::move(page->folders.begin(), page->folders.end(), std::back_inserter(merged.folders));
        if (first_page) {
            merged.server_time = page->server_time;
            first_page = false;
        }
        // Both lists come from the same page. Until contacts has a value, each page overwrites
        // both: if page 1 has no contacts and page 2 does, companies are page 2's as well. A
        // present but empty contacts list also ends the search.
        if (!contacts_taken) {
            merged.contacts = std::move(page->contacts);
            merged.companies = std::move(page->companies);
            contacts_taken = merged.contacts.has_value();
        }
        // Tested before the cursor, so the last page may come without one.
        if (!page->has_more) {
            break;
        }
        if (!page->cursor || page->cursor->empty()) {
            return std::unexpected(
                failed(path, services::ApiError::invalid_response(
                                 "snapshot page says hasMore but carries no cursor")));
        }
        cursor = std::move(page->cursor);
    }
    logger().info("Snapshot complete: {} files, {} folders", merged.files.size(),
                  merged.folders.size());
    return merged;
}

} // namespace vantel::sync
