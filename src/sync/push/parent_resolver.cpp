/*
 * Turns a chain of folder names into the service id of the innermost one. The walk goes from the
 * outside in, extending the path by one name per step and carrying the id just found as the parent
 * of the next. Folders created before a failure stay in the cache, so another attempt through the
 * same resolver resumes after them. A ParentResolveError records where the walk stopped, and its
 * conversion to a SyncError settles whether the change is retried.
 */
#include "sync/push/parent_resolver.hpp"

#include <fmt/format.h>
#include <glib.h>

#include "services/reply_fields.hpp"
#include "sync/local/local_observation.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

using services::data_text;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::parent_resolver");
}

} // namespace

std::string ParentResolveError::to_string() const {
    switch (kind) {
    case Kind::NoOwner:
        return fmt::format("no contact or company owns '{}'", path);
    case Kind::CategoryPath:
        return fmt::format("'{}' is a category path, not a folder", path);
    case Kind::AncestorCreateFailed:
        return fmt::format("failed to create ancestor folder '{}': {}", path, message);
    case Kind::LookUpFailed:
        return fmt::format("failed to look up folder '{}': {}", path, message);
    }
    return path;
}

SyncError ParentResolveError::to_sync_error() const {
    if (kind == Kind::LookUpFailed) {
        return SyncError::database(to_string());
    }
    // The transient flag counts only for a failed create; on the other kinds it changes nothing.
    const bool retried = kind == Kind::NoOwner || (kind == Kind::AncestorCreateFailed && transient);
    return retried ? SyncError::file_system(to_string()) : SyncError::rejected(to_string());
}

std::string normalize_nfc(std::string_view text) {
    // The length is passed explicitly because a string_view need not end in a null byte. GLib
    // returns null for invalid UTF-8.
    gchar* normal =
        g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
    if (normal == nullptr) {
        return std::string(text);
    }
    std::string result(normal);
    g_free(normal);
    return result;
}

// An error means the store could not be read, while an empty result means no folder row was found.
// The walk creates a folder only for the latter.
database::DbResult<std::optional<std::string>>
ParentResolver::known_folder(const std::string& path) {
    auto row = find_row_by_case_rule(db_, drive_root_(), path);
    if (!row) {
        return std::unexpected(row.error());
    }
    if (*row && (*row)->type == "folder") {
        return (*row)->id;
    }
    return std::nullopt;
}

std::expected<std::optional<std::string>, ParentResolveError>
ParentResolver::resolve_parent_folder(std::string_view owner_path,
                                      const database::ContactCompany& owner,
                                      std::span<const std::string> chain) {
    // Stays locked across the network requests too, so cached_folders() and other walks wait until
    // this one ends.
    std::lock_guard lock(mutex_);
    std::string current_path(owner_path);
    std::optional<std::string> parent;
    // For owner path "Contacts/Ann Lee" and chain {"Tax", "2024"}, the steps look at "Contacts/Ann
    // Lee/Tax" and then "Contacts/Ann Lee/Tax/2024".
    for (const auto& name : chain) {
        current_path += "/";
        current_path += name;
        // Only the cache uses the normalized form; the row look-up, the request and the new row
        // keep the spelling given.
        const std::string key = normalize_nfc(current_path);
        if (const auto hit = cache_.find(key); hit != cache_.end()) {
            parent = hit->second;
            continue;
        }
        // No row, or a row of another type, means: create it.
        auto known = known_folder(current_path);
        if (!known) {
            return std::unexpected(ParentResolveError{ParentResolveError::Kind::LookUpFailed,
                                                      current_path, known.error().to_string()});
        }
        if (*known) {
            cache_.emplace(key, **known);
            parent = std::move(**known);
            continue;
        }

        nlohmann::json body = {{"name", name}};
        // The outermost folder has no parent id and is placed by the owner ids alone, or by
        // neither when there is no owner.
        if (parent) {
            body["parentId"] = *parent;
        }
        if (owner.contact_id) {
            body["contactId"] = *owner.contact_id;
        }
        if (owner.company_id) {
            body["companyId"] = *owner.company_id;
        }
        auto reply = api_.post_json(services::paths::kFolders, body);
        if (!reply) {
            return std::unexpected(
                ParentResolveError{ParentResolveError::Kind::AncestorCreateFailed, current_path,
                                   reply.error().to_string(), is_transient(reply.error())});
        }
        // Without an id the next folder could not be attached, so the walk ends, marked as not
        // transient.
        auto id = data_text(*reply, "_id");
        if (!id) {
            return std::unexpected(
                ParentResolveError{ParentResolveError::Kind::AncestorCreateFailed, current_path,
                                   "folder create response had no _id", false});
        }

        database::SyncStateRecord row;
        row.id = *id;
        row.type = "folder";
        row.account_id = data_text(*reply, "accountSystem").value_or("");
        row.contact_id = owner.contact_id;
        row.company_id = owner.company_id;
        row.parent_id = parent;
        row.name = name;
        row.local_path = current_path;
        row.is_downloaded = true;
        row.sync_status = "synced";
        row.last_synced_at = utils::format_utc_millis(std::chrono::system_clock::now());
        // A failed write is only logged: the folder exists on the service by now, and the cache
        // entry below serves the later look-ups of this resolver.
        if (auto written = db_.upsert_sync_state(row); !written) {
            logger().error("Failed to record synced folder {}: {}", current_path,
                           written.error().to_string());
        }
        cache_.emplace(key, *id);
        // Moved last, after the row and the cache have taken their copies.
        parent = std::move(*id);
    }
    return parent;
}

} // namespace vantel::sync
