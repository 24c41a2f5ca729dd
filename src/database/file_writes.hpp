#pragma once

#include <string_view>

#include "database/connection.hpp"

// The store's targeted writes of the file commands.
namespace vantel::database {

// A downloaded file is gone from disk: the row of `file_id` becomes not downloaded, only while
// its local path is still `local_path` (a rename or move stored meanwhile keeps its new path and
// its state). True when a row changed.
DbResult<bool> mark_file_missing(Database& db, std::string_view file_id,
                                 std::string_view local_path);

} // namespace vantel::database
