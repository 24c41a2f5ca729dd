/*
 * Builds the lookup tables for one pass from two sources: the service's response gives folders and
 * names, the store gives the local paths already in use. A store query that fails is logged and
 * the rest is still loaded, so the caller gets a map either way. The report on colliding contact
 * names runs alongside and remembers its last finding across passes, guarded by a mutex.
 */
#include "sync/drive/folder_map.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sync/drive/path_mapper.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::folder_structure");
}

// The signature of the contact-name collisions last reported: an unchanged set is reported once
// per process run, a changed one again.
std::mutex collision_mutex;
std::optional<std::string> reported_collisions;

void report_name_collisions(const std::vector<services::RemoteContact>& contacts) {
    std::map<std::string, std::vector<std::string>> groups; // ordered by key
    for (const auto& contact : contacts) {
        // Lower-casing groups names that differ only in case, so the folder names "Ann Lee" and
        // "ann lee" count as one collision.
        groups[unicode_lower(sanitize_name(contact_folder_name(contact)))].push_back(contact.id);
    }
    std::erase_if(groups, [](const auto& group) { return group.second.size() < 2; });
    if (groups.empty()) {
        return;
    }
    // Sorted ids and the ordered map make the text independent of the response's order: ids "7"
    // and "3" under "ann lee" give "ann lee=3,7" either way.
    std::string signature;
    for (auto& [key, ids] : groups) {
        std::sort(ids.begin(), ids.end());
        if (!signature.empty()) {
            signature += ';';
        }
        signature += fmt::format("{}={}", key, fmt::join(ids, ","));
    }
    {
        // Compare and store share one lock, so of two threads with the same new set only one
        // reports it. Only the last set is kept: one that returns after a different set is
        // reported again.
        std::lock_guard lock(collision_mutex);
        if (reported_collisions == signature) {
            return;
        }
        reported_collisions = signature;
    }
    for (const auto& [key, ids] : groups) {
        logger().warn("contact folder name collision: {} contacts share \"Contacts/{}\" ({}). "
                      "Their files will share one directory.",
                      ids.size(), key, fmt::join(ids, ", "));
    }
}

// "Contacts/<name>" or "Companies/<name>" at the start of a stored path.
std::optional<std::string> category_prefix(std::string_view path, std::string_view root) {
    // "Companies/Acme/Invoices" gives "Companies/Acme", while "Companies" alone names no company
    // and gives none.
    const auto parts = path_components(path);
    if (parts.size() < 2 || parts[0] != root) {
        return std::nullopt;
    }
    return fmt::format("{}/{}", parts[0], parts[1]);
}

} // namespace

std::string FolderStructure::full(std::string_view relative) const {
    return join_path(root.string(), relative);
}

std::string contact_folder_name(const services::RemoteContact& contact) {
    return remote_contact_display_name(contact.id, contact.type, contact.business_name,
                                       contact.first_name, contact.last_name);
}

FolderMap load_folder_map(database::Database& db, const services::ChangesResponse& response) {
    FolderMap map;
    for (const auto& folder : response.folders) {
        map.folders.insert_or_assign(folder.id, folder);
    }
    if (auto rows = db.list_folder_states(); rows) {
        for (const auto& row : *rows) {
            if (!row.local_path || row.local_path->empty()) {
                continue;
            }
            map.folder_paths.emplace(row.id, *row.local_path);
            if (row.company_id && !row.contact_id) {
                // A provisional root, taken from a company folder's own path, with emplace keeping
                // the first one found. The category rows read next overwrite it, so that query
                // must stay second.
                if (auto root = category_prefix(*row.local_path, "Companies")) {
                    map.company_roots.emplace(*row.company_id, *root);
                }
            }
        }
    } else {
        logger().warn("Failed to load folder paths from sync_state: {}", rows.error().to_string());
    }
    if (auto rows = db.list_category_states(); rows) {
        for (const auto& row : *rows) {
            if (!row.local_path || row.local_path->empty()) {
                continue;
            }
            // The contact is tested first, so a row carrying both ids counts as the contact's
            // folder and leaves the company's root alone.
            if (row.contact_id) {
                map.contact_roots.insert_or_assign(*row.contact_id, *row.local_path);
            } else if (row.company_id) {
                map.company_roots.insert_or_assign(*row.company_id, *row.local_path);
            }
        }
    } else {
        logger().warn("Failed to load category folders from sync_state: {}",
                      rows.error().to_string());
    }
    if (response.contacts) {
        for (const auto& contact : *response.contacts) {
            map.contact_names.insert_or_assign(contact.id, contact_folder_name(contact));
        }
        report_name_collisions(*response.contacts);
    }
    if (response.companies) {
        for (const auto& company : *response.companies) {
            map.company_names.insert_or_assign(company.id, company.name);
        }
    }
    return map;
}

} // namespace vantel::sync
