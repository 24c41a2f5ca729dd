#pragma once

// The copy that "keep both" leaves beside a file before the service's version replaces it.
//
// Rules, each one there because the copy is the only place the local version survives:
// - only a regular file is read (lstat, then the opened file checked to be the same one); a
//   tracked path that became a symbolic link is never followed;
// - the copy lands in the file's own folder, under a name that fits 255 bytes, and never on an
//   existing entry: when the name is taken the next "(2)", "(3)", ... is tried;
// - the bytes go to a hidden temporary file first (announced as our own write, flushed), and
//   the finished file is hard-linked under its name, which fails rather than replace anything.
//   The copy itself is not announced: the watcher sees a new file of the user's and uploads it.

#include <expected>
#include <optional>
#include <string>

#include "sync/drive/self_write_registry.hpp"

namespace vantel::sync {

enum class CopyOutcome {
    Copied,   // the copy exists; its Drive-relative path is returned beside
    NoSource, // nothing stands at the path: there is no local version to keep
};

struct ConflictCopy {
    CopyOutcome outcome = CopyOutcome::NoSource;
    std::string path; // Drive-relative path of the copy when Copied
};

// Copies the Drive-relative `local_path` beside itself under `copy_name` (or its next free
// numbered form). The error is the reason no copy could be made.
std::expected<ConflictCopy, std::string> make_conflict_copy(const std::string& root,
                                                            const std::string& local_path,
                                                            const std::string& copy_name,
                                                            SelfWriteRegistry& registry);

// Whether `name` is a single file name that keeps a path in its folder (not empty, "." or "..",
// and without "/" or a NUL byte).
bool is_plain_file_name(const std::string& name);

} // namespace vantel::sync
