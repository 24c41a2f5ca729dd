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

// The service's record of one file, as a fresh look at its changes found it: `changed` is absent
// when the file did not change since the look's starting time.
struct FreshLook {
    std::optional<services::RemoteFile> changed;
};

// Fetches the changes since `since` (a time in the cursor form) and picks out `file_id`. A change
// feed that asks for a rebuild cannot tell: that is an error (retried), with
// `rebuild_asked` set so the caller can make the next sync rebuild.
struct LookError {
    SyncError error;
    bool rebuild_asked = false;
};
std::expected<FreshLook, LookError>
look_at_file(const services::ApiClient& api, const std::string& since, const std::string& file_id);

// Whether the delete of `row`'s file may go, given the fresh look: not when the service still has
// the file and its version is not the one the row was synced at (or the row knows none).
bool delete_contested(const database::SyncStateRecord& row, const FreshLook& look);

} // namespace vantel::sync
