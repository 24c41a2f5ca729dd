#pragma once

// Finds, or creates on the service, the folder that will hold a new item pushed from the Drive.
// The item lies below an owner's folder ("Contacts/Ann Lee"), or below "General" with no owner;
// the folders between that and the item (the chain, outermost first) may so far exist only on
// disk. Each is looked up in the
// run's cache, then in sync_state, and created on the service when found
// in neither; a created folder is recorded in sync_state and cached at once, so a later retry,
// in this run or the next, finds it instead of creating it again.
//
// One resolver lives for one pass over the change queue: a batch of files dropped into one new
// folder costs one create request. Its cache is keyed by the NFC form of the Drive-relative
// folder path, so "Café" typed with a combining accent and "Café" precomposed are one folder.
// The uploads of one pass run a few at a time and share the resolver: one walk at a time holds
// its lock from the first look-up to the last create, so files dropped together into one new
// folder find it created by whichever of them came first instead of each creating it.
//
// Paths are matched exactly: "Tax" and "tax" are two folders. A row spelt in other case stands
// for the folder only when the exact path has no row and that row's own folder is gone from the
// Drive (a case-only rename not yet pushed).

#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/connection.hpp"
#include "services/api_client.hpp"
#include "sync/sync_error.hpp"

namespace vantel::sync {

struct ParentResolveError {
    enum class Kind {
        NoOwner,              // "no contact or company owns '{path}'"; retried
        CategoryPath,         // "'{path}' is a category path, not a folder"; given up
        AncestorCreateFailed, // "failed to create ancestor folder '{path}': {message}"
        LookUpFailed,         // the store could not be read for '{path}'; retried
    };
    Kind kind;
    std::string path;
    std::string message;    // AncestorCreateFailed and LookUpFailed only
    bool transient = false; // AncestorCreateFailed only: retried when true, else given up

    [[nodiscard]] std::string to_string() const;
    // Database (retried) for LookUpFailed, FileSystem (retried) for NoOwner and a transient
    // create failure, Rejected (given up) otherwise; the text is to_string().
    [[nodiscard]] SyncError to_sync_error() const;
};

class ParentResolver {
public:
    // `drive_root` gives the Drive folder, for the check of another-case rows.
    ParentResolver(database::Database& db, const services::ApiClient& api,
                   std::function<std::string()> drive_root)
        : db_(db), api_(api), drive_root_(std::move(drive_root)) {}

    // The id of the last folder of `chain` below `owner_path` (nothing for an empty chain).
    // Folders found nowhere are created one after another, each under the one before; the first
    // failed create ends the walk with AncestorCreateFailed. A store that cannot be read ends it
    // with LookUpFailed: the folder may well be known, so nothing is created on a guess.
    std::expected<std::optional<std::string>, ParentResolveError>
    resolve_parent_folder(std::string_view owner_path, const database::ContactCompany& owner,
                          std::span<const std::string> chain);

    [[nodiscard]] std::size_t cached_folders() const {
        std::lock_guard lock(mutex_);
        return cache_.size();
    }

private:
    // The id of the folder row standing for `path`, if any (see above).
    database::DbResult<std::optional<std::string>> known_folder(const std::string& path);

    database::Database& db_;
    const services::ApiClient& api_;
    std::function<std::string()> drive_root_;
    // Held for a whole walk: a folder's look-up and its create are one step.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> cache_; // NFC folder path -> folder id
};

// The Unicode Normalization Form C of UTF-8 text; text that is not UTF-8 is returned unchanged.
std::string normalize_nfc(std::string_view text);

} // namespace vantel::sync
