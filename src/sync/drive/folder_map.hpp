#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "database/connection.hpp"
#include "services/api_records.hpp"
#include "sync/drive/self_write_registry.hpp"

// What one pass that applies the service's tree to the Drive folder works with: its context, the
// lookup tables it builds once, and the paths it has claimed so far.
namespace vantel::sync {

// The Drive folder and the store a pass works on, and the registry its own writes are announced
// to (the process-wide one outside tests).
struct FolderStructure {
    std::filesystem::path root;
    std::shared_ptr<database::Database> db;
    SelfWriteRegistry* registry = &SelfWriteRegistry::global();
    // Whether the service's file holds exactly the bytes of the local file at the full path
    // (fetched and compared): the proof that a stored file is this device's own upload whose
    // answer was lost. Without it no such file is adopted.
    std::function<bool(const services::RemoteFile& file, const std::string& full_path)>
        holds_same_bytes = {};
    // Whether the service's file holds content of exactly this SHA-256 (lowercase hex; fetched
    // and hashed): the same proof once the local file is gone or changed, from the digest kept
    // of what the upload sent.
    std::function<bool(const services::RemoteFile& file, const std::string& sha256)> holds_content =
        {};

    // The root joined with a Drive-relative path, as text.
    [[nodiscard]] std::string full(std::string_view relative) const;
};

// The lookup tables of one pass.
struct FolderMap {
    // Contact id -> display name (not sanitised), from the response's contact list.
    std::unordered_map<std::string, std::string> contact_names;
    // Company id -> name, from the response's company list.
    std::unordered_map<std::string, std::string> company_names;
    // The response's folders by id.
    std::unordered_map<std::string, services::RemoteFolder> folders;
    // Stored local paths of the folders the store knows, by id.
    std::unordered_map<std::string, std::string> folder_paths;
    // Stored category folders ("Contacts/<name>", "Companies/<name>") by contact and company id:
    // where an item of a contact or company that the response does not list belongs.
    std::unordered_map<std::string, std::string> contact_roots;
    std::unordered_map<std::string, std::string> company_roots;
};

// The paths claimed by items created in this pass, and the folders created in it by id, so that
// two new items never get one path and a new item finds a parent created earlier in the pass.
// Keys are the paths as they are spelled: the file system tells case twins apart.
struct ClaimedPaths {
    std::unordered_set<std::string> paths;
    std::unordered_map<std::string, std::string> folders;
    // Every path the stored rows held when the pass began is among `paths` (a full build claims
    // them first): a new item's path is then not looked up in the store.
    bool holds_stored_rows = false;
    // The stored paths of the uploads waiting when the pass began, when it read them: a new file
    // whose path is not among them has no upload whose answer was lost to adopt, and the store is
    // not asked again for it. Nothing sends an upload while a pass runs (the cycle pushes after
    // it), so no answer can be lost meanwhile. Unset, each new file asks the store.
    std::optional<std::unordered_set<std::string>> waiting_uploads;
};

// The one name rule of a contact's folder (before sanitising): the display name of the contact.
std::string contact_folder_name(const services::RemoteContact& contact);

// Fills the tables from the response and from the store's folder and category rows. Never fails:
// a store failure is logged ("Failed to load folder paths from sync_state: {}") and leaves its
// tables empty. Warns once per process run about each new set of contacts whose folder names
// collide.
FolderMap load_folder_map(database::Database& db, const services::ChangesResponse& response);

} // namespace vantel::sync
