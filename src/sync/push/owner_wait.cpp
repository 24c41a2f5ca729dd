/*
 * Finds the contact or company folder that a queued creation depends on, and words the message for
 * changes waiting on it.
 */
#include "sync/push/owner_wait.hpp"

#include <fmt/format.h>

#include "sync/push/parent_resolver.hpp"
#include "sync/push/queued_path.hpp"

namespace vantel::sync {

std::optional<std::string> new_item_owner_folder(const database::ChangeQueueEntry& entry,
                                                 std::string_view drive_root) {
    // The path is dereferenced below, so a creation without one leaves here together with the
    // operations that create nothing.
    if ((entry.operation != database::ChangeOperation::Upload &&
         entry.operation != database::ChangeOperation::CreateFolder) ||
        !entry.local_path) {
        return std::nullopt;
    }
    const auto path = resolve_queued_path(*entry.local_path, drive_root);
    if (!path) {
        return std::nullopt; // refused by the change itself
    }
    return split_drive_path(path->relative).owner_path;
}

std::string owner_missing_message(std::string_view owner_folder) {
    // Built only for its text, so the message opens exactly like a NoOwner failure: "no contact or
    // company owns 'Contacts/Ann Lee'".
    const auto owner = ParentResolveError{
        ParentResolveError::Kind::NoOwner,
        std::string(owner_folder),
        {}}.to_string();
    return fmt::format("{}: its files are not sent until that contact or company exists on the "
                       "Vantel service (add it there with the folder's name)",
                       owner);
}

} // namespace vantel::sync
