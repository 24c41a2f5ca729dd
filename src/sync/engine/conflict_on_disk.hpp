#pragma once

// The local side of a conflict as the user's disk holds it now. The row keeps the last copy the
// engine saw (often the last synced one); the user has usually saved again since, and the
// dialog that asks which version to keep must show the file they would keep, not an old size.

#include <string_view>

#include "sync/engine/conflicts.hpp"

namespace vantel::sync {

// `conflict` with `local_size` and `local_modified_at` read from the regular file at its
// `local_path` below `drive_root` (no link followed on the way). When that file cannot be read
// (gone, a link, a folder, a path that leaves the Drive) the row's values stay.
PendingConflict with_file_on_disk(PendingConflict conflict, std::string_view drive_root);

} // namespace vantel::sync
