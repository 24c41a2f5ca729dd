/*
 * Keeps at most one removal notice in the store, as JSON text under a fixed settings key: storing
 * writes that key, clearing deletes it and reading decodes it. The names written here must match
 * those read_fields asks for, or a stored notice reads as none.
 */
#include "sync/local/removal_notice.hpp"

#include <nlohmann/json.hpp>

namespace vantel::sync {

namespace {

// The settings key of the notice (JSON: the Drive folder, the message, the time).
constexpr std::string_view kRemovalsNotSent = "removals_not_sent";

} // namespace

database::DbResult<void> store_removal_notice(database::Database& db, const RemovalNotice& notice) {
    const auto text = nlohmann::json{{"drive_root", notice.drive_root},
                                     {"message", notice.message},
                                     {"timestamp", notice.timestamp}}
                          .dump();
    return db.set_setting(kRemovalsNotSent, text);
}

database::DbResult<void> clear_removal_notice(database::Database& db) {
    return db.delete_setting(kRemovalsNotSent);
}

database::DbResult<std::optional<RemovalNotice>> read_removal_notice(database::Database& db) {
    auto text = db.get_setting(kRemovalsNotSent);
    // A failed store read is passed on as an error, unlike a missing setting, which is a normal
    // none.
    if (!text) {
        return std::unexpected(text.error());
    }
    if (!*text) {
        return std::nullopt;
    }
    auto notice = utils::json_decode::decode_text<RemovalNotice>(**text);
    if (!notice) {
        return std::nullopt;
    }
    return std::move(*notice);
}

} // namespace vantel::sync
