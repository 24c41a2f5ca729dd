#pragma once

#include "services/api_records.hpp"
#include "sync/drive/folder_map.hpp"

namespace vantel::sync {

// Gives every contact of the response that has a display name its folder directly under
// "Contacts" (renamed when the contact's name changed, with the stored paths below it), and
// records each as a "category" row. Without an account id (first file, first folder, else the
// signed-in user) it does nothing. Failures are logged.
void sync_category_folders(const FolderStructure& ctx, const FolderMap& map,
                           const services::ChangesResponse& response);

} // namespace vantel::sync
