/*
 * Lists folders through open descriptors instead of paths, so that links are not followed while
 * walking. Walk does the shared work: each_entry reads one directory, visit sorts an entry into
 * file or folder, and collect recurses. The scan functions differ in what their callbacks keep.
 * Two spellings of a path travel side by side: a shown one that is valid for display, and a raw
 * one with the real bytes for opening the file later. The first failure ends the whole walk, and
 * partial results are discarded.
 */
#include "services/bulk_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "utils/lossy_utf8.hpp"
#include "utils/media_type.hpp"
#include "utils/open_beneath.hpp"

namespace vantel::services {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// A name that is not valid UTF-8 is never treated as hidden, even when it starts with a dot.
bool is_hidden(std::string_view raw_name) {
    return utils::is_utf8(raw_name) && !raw_name.empty() && raw_name.front() == '.';
}

// An invalid name is shown as "unknown" as a whole, whereas shown_child keeps its readable part in
// the path.
std::string display_name(std::string_view raw_name) {
    return utils::is_utf8(raw_name) ? std::string(raw_name) : std::string("unknown");
}

// Joins raw bytes without conversion. An empty base gives "a" and not "/a", which keeps the result
// relative to the walk's start.
std::string joined(const std::string& base, std::string_view name) {
    return base.empty() ? std::string(name) : base + "/" + std::string(name);
}

std::string shown_child(const std::string& shown, std::string_view name) {
    return (fs::path(shown) / utils::lossy_utf8(name)).string();
}

// closedir also closes the descriptor the listing was opened from.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// One depth-first walk; entries are read one at a time from the open listing, so nothing but
// the files found is held while walking.
class Walk {
public:
    // The shown top path is kept for the "too many files" text; the limit covers the walk as a
    // whole, not each folder.
    Walk(std::string top_shown, std::uint32_t max_files)
        : top_shown_(std::move(top_shown)), max_files_(max_files) {}

    // Visits the folder open at `fd` (taken over). `raw` is its real path below the walk's
    // start, `shown` its path as written in the results. `on_entry(kind, raw name, ...)`.
    template <class OnEntry>
    std::expected<void, std::string> each_entry(utils::OwnedFd fd, const std::string& shown,
                                                bool top, OnEntry on_entry) {
        // On success the listing owns the descriptor, so it is released from `fd` only after that.
        // On failure `fd` still owns it and closes it.
        DirHandle dir(::fdopendir(fd.get()));
        if (!dir) {
            return std::unexpected(list_failure(shown, top, errno));
        }
        const int dir_fd = fd.release();
        while (true) {
            // readdir returns null both at the end and on an error; only errno tells them apart,
            // so it has to be cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0) {
                    return std::unexpected(
                        fmt::format("Failed to read entry: {}", errno_text(errno)));
                }
                return {};
            }
            // The view points into the listing's own buffer and is valid until the next read, so
            // callbacks have to copy what they keep.
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || is_hidden(name)) {
                continue;
            }
            struct stat info {};
            // Describes a link itself and not its target. A link is therefore neither a regular
            // file nor a folder and is passed over by visit. An entry that vanishes between the
            // read and this call fails the walk.
            if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(
                    fmt::format("Failed to read metadata: {}", errno_text(errno)));
            }
            if (auto done = on_entry(dir_fd, name, info); !done) {
                return done;
            }
        }
    }

    std::expected<void, std::string> count_file() {
        // Counts first and compares afterwards: with a limit of 3, the third file passes and the
        // fourth fails.
        if (++files_ > max_files_) {
            return std::unexpected(too_many_files_text(top_shown_, max_files_));
        }
        return {};
    }

    // One entry met by a walk: a regular file is counted and handed to `on_file`, a folder is
    // opened without following links and handed to `on_folder`; anything else is skipped.
    template <typename OnFile, typename OnFolder>
    std::expected<void, std::string>
    visit(int dir_fd, std::string_view name, const struct stat& info, const std::string& shown,
          const std::string& raw, OnFile&& on_file, OnFolder&& on_folder) {
        if (S_ISREG(info.st_mode)) {
            // Counting comes before the record is made, so the file that exceeds the limit is
            // never added.
            if (auto counted = count_file(); !counted) {
                return counted;
            }
            on_file(file_record(name, shown, raw, info));
            return {};
        }
        if (!S_ISDIR(info.st_mode)) {
            return {};
        }
        // The child is opened relative to its parent's descriptor, so renaming a folder higher up
        // does not lead the walk elsewhere.
        auto child = utils::open_beneath(dir_fd, std::string(name), O_RDONLY | O_DIRECTORY);
        if (!child) {
            return std::unexpected(list_failure(shown, false, child.error()));
        }
        return on_folder(std::move(*child));
    }

    // Every file below the folder open at `fd`, appended to `into`.
    std::expected<void, std::string> collect(utils::OwnedFd fd, const std::string& shown,
                                             const std::string& raw, CollectedFiles& into) {
        // The listing stays open while its subfolders are walked, so each level of depth holds one
        // descriptor until it returns.
        return each_entry(std::move(fd), shown, false,
                          [&](int dir_fd, std::string_view name,
                              const struct stat& info) -> std::expected<void, std::string> {
                              const auto child_shown = shown_child(shown, name);
                              const auto child_raw = joined(raw, name);
                              return visit(
                                  dir_fd, name, info, child_shown, child_raw,
                                  [&](ScannedFile file) {
                                      into.total_size += file.size;
                                      into.files.push_back(std::move(file));
                                  },
                                  [&](utils::OwnedFd child) {
                                      // Folders at every depth count, but not the starting one:
                                      // "2023" and "2023/May" make 2.
                                      into.subfolder_count += 1;
                                      return collect(std::move(child), child_shown, child_raw,
                                                     into);
                                  });
                          });
    }

    // Name and path are for display, while the raw path goes last, as the relative path, because a
    // shown name with replaced bytes could not be opened again.
    static ScannedFile file_record(std::string_view name, const std::string& shown,
                                   const std::string& raw, const struct stat& info) {
        return {display_name(name), shown, static_cast<std::uint64_t>(info.st_size),
                utils::guess_media_type(raw), raw};
    }

    // The text for the top folder leaves out the path; deeper folders are named so that the user
    // can find them.
    static std::string list_failure(const std::string& shown, bool top, int code) {
        return top ? fmt::format("Failed to read directory: {}", errno_text(code))
                   : fmt::format("Failed to read directory {}: {}", shown, errno_text(code));
    }

private:
    std::string top_shown_;
    std::uint32_t max_files_;
    std::uint32_t files_ = 0;
};

} // namespace

std::string too_many_files_text(const std::string& path, std::uint32_t max_files) {
    return fmt::format("Too many files: {} holds more than {} files; choose a smaller folder", path,
                       max_files);
}

// Device and inode number together identify an existing folder whatever its path, which lets a
// later run notice that another folder has taken its place.
std::expected<FolderIdentity, int> identity_of(int folder_fd) {
    struct stat info {};
    if (::fstat(folder_fd, &info) != 0) {
        return std::unexpected(errno);
    }
    return FolderIdentity{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
}

std::expected<ScanResult, std::string> scan_open_directory(int folder_fd, const std::string& shown,
                                                           std::uint32_t max_files) {
    // The walk takes over and closes the descriptor it is given, so it gets one of its own and
    // `folder_fd` stays open for the caller.
    auto again = utils::open_beneath(folder_fd, {}, O_RDONLY | O_DIRECTORY);
    if (!again) {
        return std::unexpected(Walk::list_failure(shown, true, again.error()));
    }
    // The identity is read from the descriptor that will be walked, so it belongs to the folder
    // whose entries are listed.
    auto identity = identity_of(again->get());
    if (!identity) {
        return std::unexpected(Walk::list_failure(shown, true, identity.error()));
    }
    Walk walk(shown, max_files);
    ScanResult result;
    result.root = *identity;
    // Top-level files go to root_files, and each top-level folder becomes one entry holding its
    // whole tree. Entries keep the order in which the directory returns them.
    auto walked = walk.each_entry(
        std::move(*again), shown, true,
        [&](int dir_fd, std::string_view name,
            const struct stat& info) -> std::expected<void, std::string> {
            const auto child_shown = shown_child(shown, name);
            const std::string child_raw(name);
            return walk.visit(
                dir_fd, name, info, child_shown, child_raw,
                [&](ScannedFile file) {
                    result.total_files += 1;
                    result.total_size += file.size;
                    result.root_files.push_back(std::move(file));
                },
                [&](utils::OwnedFd child) -> std::expected<void, std::string> {
                    // Each top-level folder is collected separately to get its own size and
                    // subfolder count, then added to the totals. Two root files and a folder with
                    // three give total_files 5.
                    CollectedFiles collected;
                    if (auto done =
                            walk.collect(std::move(child), child_shown, child_raw, collected);
                        !done) {
                        return done;
                    }
                    // The cast loses nothing, since the walk's 32-bit limit bounds the number of
                    // files.
                    result.total_files += static_cast<std::uint32_t>(collected.files.size());
                    result.total_size += collected.total_size;
                    result.folders.push_back({display_name(name), child_shown,
                                              std::move(collected.files), collected.subfolder_count,
                                              collected.total_size});
                    return {};
                });
        });
    if (!walked) {
        return std::unexpected(std::move(walked.error()));
    }
    return result;
}

std::expected<ScanResult, std::string> scan_directory(const std::string& path,
                                                      std::uint32_t max_files) {
    auto folder = utils::open_folder(path);
    if (!folder) {
        // A missing path and a path to something else give the same message; other errors keep the
        // system's text.
        if (folder.error() == ENOTDIR || folder.error() == ENOENT) {
            return std::unexpected(
                fmt::format("Path is not a directory: {}", utils::lossy_utf8(path)));
        }
        return std::unexpected(Walk::list_failure(path, true, folder.error()));
    }
    return scan_open_directory(folder->get(), utils::lossy_utf8(path), max_files);
}

// Looks at the top level alone, so the raw path of each file is just its name. `shown` must be
// spelled as in the original scan if the paths are to be compared with it.
std::expected<std::vector<ScannedFile>, std::string>
list_top_level_files(int folder_fd, const std::string& shown) {
    auto again = utils::open_beneath(folder_fd, {}, O_RDONLY | O_DIRECTORY);
    if (!again) {
        return std::unexpected(Walk::list_failure(shown, true, again.error()));
    }
    Walk walk(shown, kMaxScannedFiles);
    std::vector<ScannedFile> files;
    auto walked =
        walk.each_entry(std::move(*again), shown, true,
                        [&](int, std::string_view name,
                            const struct stat& info) -> std::expected<void, std::string> {
                            if (S_ISREG(info.st_mode)) {
                                // Only files are counted here; subfolders are neither opened nor
                                // counted towards the limit.
                                if (auto counted = walk.count_file(); !counted) {
                                    return counted;
                                }
                                files.push_back(Walk::file_record(name, shown_child(shown, name),
                                                                  std::string(name), info));
                            }
                            return {};
                        });
    if (!walked) {
        return std::unexpected(std::move(walked.error()));
    }
    return files;
}

// Returns the raw names, which can hold invalid UTF-8; callers convert them before display. Hidden
// folders and links to folders are absent.
std::expected<std::vector<std::string>, std::string> list_top_level_folders(int folder_fd) {
    auto again = utils::open_beneath(folder_fd, {}, O_RDONLY | O_DIRECTORY);
    if (!again) {
        return std::unexpected(Walk::list_failure({}, true, again.error()));
    }
    // The limit has no effect here, because this listing never counts a file.
    Walk walk({}, kMaxScannedFiles);
    std::vector<std::string> names;
    auto walked = walk.each_entry(std::move(*again), {}, true,
                                  [&](int, std::string_view name,
                                      const struct stat& info) -> std::expected<void, std::string> {
                                      if (S_ISDIR(info.st_mode)) {
                                          names.emplace_back(name);
                                      }
                                      return {};
                                  });
    if (!walked) {
        return std::unexpected(std::move(walked.error()));
    }
    return names;
}

std::expected<CollectedFiles, std::string> collect_files_recursive(const std::string& path) {
    const auto shown = utils::lossy_utf8(path);
    auto folder = utils::open_folder(path);
    if (!folder) {
        return std::unexpected(Walk::list_failure(shown, false, folder.error()));
    }
    Walk walk(shown, kMaxScannedFiles);
    CollectedFiles collected;
    // The raw path starts empty, so relative paths begin below `path`: a file directly in it is
    // "a.pdf", a deeper one "sub/b.pdf".
    if (auto done = walk.collect(std::move(*folder), shown, {}, collected); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return collected;
}

// The relative path is left out: it may hold bytes that are not valid UTF-8, which the JSON
// library refuses to write by default.
nlohmann::ordered_json to_json(const ScannedFile& file) {
    return {{"name", file.name},
            {"path", file.path},
            {"size", file.size},
            {"mimeType", file.mime_type}};
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
nlohmann::ordered_json to_json(const std::vector<ScannedFile>& files) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& file : files) {
        list.push_back(to_json(file));
    }
    return list;
}

// The root's identity is not part of the output; it is available only to callers that hold the
// ScanResult itself.
nlohmann::ordered_json to_json(const ScanResult& result) {
    auto folders = nlohmann::ordered_json::array();
    for (const auto& folder : result.folders) {
        folders.push_back({{"folderName", folder.folder_name},
                           {"path", folder.path},
                           {"files", to_json(folder.files)},
                           {"subfolderCount", folder.subfolder_count},
                           {"totalSize", folder.total_size}});
    }
    return {{"folders", std::move(folders)},
            {"rootFiles", to_json(result.root_files)},
            {"totalFiles", result.total_files},
            {"totalSize", result.total_size}};
}

} // namespace vantel::services
