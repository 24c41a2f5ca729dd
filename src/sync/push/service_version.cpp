/*
 * Decides whether new content may replace a file on the service. check_before_overwrite loads the
 * file's row and hands it to service_version, which reads the change feed and compares update
 * times. MovedOn then becomes a Conflict error, so a caller goes on only when the result holds no
 * error.
 */
#include "sync/push/service_version.hpp"

#include <fmt/format.h>

#include "sync/push/delete_recheck.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::service_version");
}

} // namespace

std::expected<ServiceVersion, SyncError> service_version(const services::ApiClient& api,
                                                         const database::SyncStateRecord& row,
                                                         const std::optional<std::string>& since) {
    // `since` only sets where the feed is read from; the comparison at the end uses the row's own
    // time.
    const auto from = since ? since : row.remote_updated_at;
    if (!from) {
        return ServiceVersion::Seen;
    }
    // The same look at the change feed as a delete's re-check.
    auto look = look_at_changes(api, *from);
    if (!look) {
        if (look.error().rebuild_asked) {
            return ServiceVersion::MovedOn;
        }
        return std::unexpected(std::move(look.error().error));
    }
    const auto listed = changed_file(*look, row.id);
    if (!listed) {
        return ServiceVersion::Seen;
    }
    // Being listed is not enough: with a row time of 11:40, a listing at 11:40 is Seen and one at
    // 12:03 is MovedOn. A row without a time matches no listed time.
    const bool same = !listed->deleted() && row.remote_updated_at == listed->updated_at;
    return same ? ServiceVersion::Seen : ServiceVersion::MovedOn;
}

std::expected<void, SyncError> check_before_overwrite(database::Database& db,
                                                      const services::ApiClient& api,
                                                      const std::string& file_id,
                                                      const std::optional<std::string>& since) {
    auto row = db.get_sync_state(file_id);
    if (!row) {
        return std::unexpected(SyncError::database(row.error().to_string()));
    }
    // The outer result failed on a store error; this inner one is empty when no row exists. Both
    // must be ruled out before `**row`.
    if (!*row) {
        return {};
    }
    auto version = service_version(api, **row, since);
    if (!version) {
        return std::unexpected(std::move(version.error()));
    }
    if (*version == ServiceVersion::MovedOn) {
        logger().warn("{} changed on the service since this device last saw it: its local edit "
                      "is held back for the conflict rule",
                      (*row)->name);
        return std::unexpected(
            SyncError{SyncError::Kind::Conflict,
                      fmt::format("the service holds a version of {} that this device has not seen",
                                  file_id)});
    }
    return {};
}

} // namespace vantel::sync
