#pragma once

// The re-check right before a file delete goes to the service. A cycle pulls the service's
// changes some time before it pushes; a colleague may save a new version of the file in
// between, and a delete sent then removes a version nobody here has seen:
//   12:00:00.0  pull: the file is at v1      (the user deleted v1 locally, a delete is queued)
//   12:00:00.4  a colleague saves v2
//   12:00:00.9  push: DELETE                 -> v2 is gone
// So right before the delete, the service's changes since the pull are fetched again. A file
// that changed there since the version its row was synced at is contested: the delete is not
// sent, and the colleague's version stays and is downloaded again (as a conflict in which the
// service's side wins). The service offers no conditional delete, so what remains is the short
// window between this look and the DELETE itself.

#include <expected>
#include <optional>
#include <string>

#include "database/sync_state.hpp"
#include "services/api_client.hpp"
#include "sync/sync_error.hpp"

namespace vantel::sync {

// A fresh look at what the service changed since `since` (a time in the cursor form). A change
// feed that asks for a rebuild cannot tell: that is an error (retried), with `rebuild_asked` set
// so the caller can make the next sync rebuild.
struct LookError {
    SyncError error;
    bool rebuild_asked = false;
};
std::expected<services::ChangesResponse, LookError> look_at_changes(const services::ApiClient& api,
                                                                    const std::string& since);

// The service's current record of `file_id` when the look lists it (it changed since).
std::optional<services::RemoteFile> changed_file(const services::ChangesResponse& look,
                                                 const std::string& file_id);

// Whether the delete of `row`'s file is contested: the service still has the file and its
// version is not the one the row was synced at (or the row knows none), or the row's version has
// not been downloaded here yet (the copy the user removed is an older one). A file the look does
// not list is unchanged since the pull.
bool delete_contested(const database::SyncStateRecord& row,
                      const std::optional<services::RemoteFile>& changed);

// Whether the folder `folder_id` (or a folder created inside it since) holds a live file that
// the look lists: a colleague put it there after the pull, and a delete of the folder would take
// it along.
bool folder_gained_files(const services::ChangesResponse& look, const std::string& folder_id);

} // namespace vantel::sync
