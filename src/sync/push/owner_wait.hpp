#pragma once

// A new file or folder below a contact's or company's folder that the service does not know (a
// folder made by hand in "Contacts", a Drive that held files before the first sign-in) has no
// place on the service: sent without an owner it would be filed as a General document, and its
// place here would never match. Such a change waits, untouched, until the contact or company
// exists on the service and the next pull names the folder's owner. A pass says so once per
// folder (not once per file), and the dashboard shows the folder with what to do.

#include <optional>
#include <string>
#include <string_view>

#include "database/change_queue.hpp"

namespace vantel::sync {

// The owner folder ("Contacts/<name>" or "Companies/<name>") below which the queued change
// creates something on the service, for a new file or folder; nothing for any other change or
// path.
std::optional<std::string> new_item_owner_folder(const database::ChangeQueueEntry& entry,
                                                 std::string_view drive_root);

// The text shown and logged for an owner folder whose changes wait.
std::string owner_missing_message(std::string_view owner_folder);

} // namespace vantel::sync
