#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantel::utils {

// Replaces the whole content of `path` with `bytes` so that a reader, a crash or a power loss
// sees either the old content or the new one, never a mix:
//   1. missing folders are created;
//   2. a hidden temporary file next to `path` is created, given exactly `mode` (the
//      file-creation mask plays no part), written and flushed to disk (fsync);
//   3. it is renamed over `path`, and the folder is flushed so the rename itself is kept.
// A failure leaves `path` as it was and removes the temporary file; the error is the system's
// text (for example "No space left on device").
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode);

// Writes all of `bytes` to `fd`, going on after short and interrupted writes. False on failure,
// with errno telling why.
bool write_all(int fd, std::string_view bytes);

} // namespace vantel::utils
