#pragma once

// The walk of a folder chosen for bulk upload: its top-level subfolders, each with every file
// below it, and the files lying directly in it. Only directory listings and metadata are read.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "utils/json_decode.hpp"

namespace vantel::services {

struct ScannedFile {
    std::string name; // "unknown" when the name is not UTF-8
    std::string path; // invalid UTF-8 bytes shown as U+FFFD
    std::uint64_t size = 0;
    std::string mime_type;
    // The file's real name below the walked folder, byte for byte. Two names that differ only
    // in invalid bytes share `path`, so a file is only ever read through this. Not sent to the
    // front-end; empty in records read back from it.
    std::string relative_path;
};

struct ScannedFolder {
    std::string folder_name;
    std::string path;
    std::vector<ScannedFile> files; // depth first, in listing order
    std::uint32_t subfolder_count = 0;
    std::uint64_t total_size = 0;
};

// Which folder a walk started in (its device and inode): the run after a scan goes on only in
// that very folder, not in another one put at its path since.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FolderIdentity&) const = default;
};

// The folder a scan walked: its path as chosen and the folder found there.
struct ScannedRoot {
    std::string path;
    FolderIdentity identity;
};

struct ScanResult {
    std::vector<ScannedFolder> folders;
    std::vector<ScannedFile> root_files;
    std::uint32_t total_files = 0;
    std::uint64_t total_size = 0;
    // The walked folder itself; not sent to the front-end, zero in records read back from it.
    FolderIdentity root;
};

// The identity of the folder open at `folder_fd`; errno on failure.
std::expected<FolderIdentity, int> identity_of(int folder_fd);

// Read back from the front-end: every field required, other keys ignored.
inline void read_fields(utils::json_decode::Fields& f, ScannedFile& r) {
    f.required("name", r.name);
    f.required("path", r.path);
    f.required("size", r.size);
    f.required("mimeType", r.mime_type);
}
inline void read_fields(utils::json_decode::Fields& f, ScannedFolder& r) {
    f.required("folderName", r.folder_name);
    f.required("path", r.path);
    f.required("files", r.files);
    f.required("subfolderCount", r.subfolder_count);
    f.required("totalSize", r.total_size);
}
inline void read_fields(utils::json_decode::Fields& f, ScanResult& r) {
    f.required("folders", r.folders);
    f.required("rootFiles", r.root_files);
    f.required("totalFiles", r.total_files);
    f.required("totalSize", r.total_size);
}

struct CollectedFiles {
    std::vector<ScannedFile> files;
    std::uint32_t subfolder_count = 0;
    std::uint64_t total_size = 0;
};

// A walk stops with an error past this many files: a bulk upload never comes near it, and the
// answer (and the memory behind it) stays bounded when a system folder is chosen by mistake.
inline constexpr std::uint32_t kMaxScannedFiles = 50000;

// Hidden entries and anything but directories and regular files (symbolic links included) are
// skipped. Any listing or metadata failure fails the whole scan with its text; so does a walk
// past `max_files` files. Folders below the chosen one are opened without following links.
std::expected<ScanResult, std::string> scan_directory(const std::string& path,
                                                      std::uint32_t max_files = kMaxScannedFiles);
// The same walk of the folder open at `folder_fd`, with `shown` as its path in the results.
std::expected<ScanResult, std::string> scan_open_directory(int folder_fd, const std::string& shown,
                                                           std::uint32_t max_files);
std::expected<CollectedFiles, std::string> collect_files_recursive(const std::string& path);
// Only the regular, non-hidden files lying directly in the folder open at `folder_fd`; nothing
// below it is walked.
std::expected<std::vector<ScannedFile>, std::string> list_top_level_files(int folder_fd,
                                                                          const std::string& shown);

// The real names of the non-hidden folders lying directly in the folder open at `folder_fd`
// (not links to folders), in listing order.
std::expected<std::vector<std::string>, std::string> list_top_level_folders(int folder_fd);

// The failure of a walk past `max_files` files.
std::string too_many_files_text(const std::string& path, std::uint32_t max_files);

nlohmann::ordered_json to_json(const ScannedFile& file);
nlohmann::ordered_json to_json(const std::vector<ScannedFile>& files);
nlohmann::ordered_json to_json(const ScanResult& result);

} // namespace vantel::services
