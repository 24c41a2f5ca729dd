/*
 * Builds folder, file and contact records with fixed values for the account and update time, so a
 * test states only the ids, names and links it cares about. Links left out stay empty, and deleted
 * wraps a finished record to mark it as removed.
 */
#pragma once

#include <optional>
#include <string>

#include "services/api_records.hpp"

// Records of the service's tree as a response carries them, for the tests of the passes that
// apply it.
namespace vantel::sync::testing {

inline services::RemoteFolder folder(std::string id, std::string name,
                                     std::optional<std::string> parent = std::nullopt,
                                     std::optional<std::string> contact = std::nullopt,
                                     std::optional<std::string> company = std::nullopt) {
    services::RemoteFolder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.parent_id = std::move(parent);
    f.account = "acc";
    f.contact = std::move(contact);
    f.company = std::move(company);
    // A fixed time keeps records equal in age; a test that needs a newer one must change this
    // field itself.
    f.updated_at = "2026-01-01T00:00:00.000Z";
    return f;
}

// A file of 5 bytes, last updated at the same time as `folder`'s records.
inline services::RemoteFile file(std::string id, std::string name,
                                 std::optional<std::string> folder_id = std::nullopt,
                                 std::optional<std::string> contact = std::nullopt,
                                 std::optional<std::string> company = std::nullopt) {
    services::RemoteFile f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.folder_id = std::move(folder_id);
    f.account = "acc";
    f.contact = std::move(contact);
    f.company = std::move(company);
    f.size = 5;
    f.updated_at = "2026-01-01T00:00:00.000Z";
    return f;
}

// Takes the record by value and returns the changed copy, so a record passed as a named variable
// keeps its state. It fits any type with an is_deleted field, as in deleted(file("f1", "a.pdf")).
template <class T> T deleted(T item) {
    item.is_deleted = true;
    return item;
}

inline services::RemoteContact contact(std::string id, std::string first, std::string last,
                                       std::optional<std::string> type = std::nullopt,
                                       std::optional<std::string> business = std::nullopt) {
    // The record lists business before type, the reverse of this function's parameters. Both are
    // optional strings, so a swap would still compile.
    return services::RemoteContact{std::move(id), std::move(first), std::move(last),
                                   std::move(business), std::move(type)};
}

} // namespace vantel::sync::testing
