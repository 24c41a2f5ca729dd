#include "services/bulk_scan.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "utils/lossy_utf8.hpp"
#include "utils/media_type.hpp"

namespace vantel::services {

namespace {

namespace fs = std::filesystem;

enum class EntryKind { Directory, File, Other };

struct Entry {
    EntryKind kind = EntryKind::Other;
    std::string raw_name;
    fs::path path;
    std::uint64_t size = 0;
};

bool is_hidden(const std::string& raw_name) {
    return utils::is_utf8(raw_name) && !raw_name.empty() && raw_name.front() == '.';
}

std::string display_name(const std::string& raw_name) {
    return utils::is_utf8(raw_name) ? raw_name : std::string("unknown");
}

// Reads every entry of `folder` with its own (unfollowed) metadata; `list_failure` words a
// listing failure.
template <class ListFailure>
std::expected<std::vector<Entry>, std::string> list_entries(const fs::path& folder,
                                                            ListFailure list_failure) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return std::unexpected(list_failure(error.message()));
    }
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            return std::unexpected(fmt::format("Failed to read entry: {}", error.message()));
        }
        Entry entry;
        entry.path = it->path();
        entry.raw_name = entry.path.filename().native();
        struct stat info {};
        if (::lstat(entry.path.c_str(), &info) != 0) {
            return std::unexpected(
                fmt::format("Failed to read metadata: {}",
                            std::error_code(errno, std::generic_category()).message()));
        }
        if (S_ISDIR(info.st_mode)) {
            entry.kind = EntryKind::Directory;
        } else if (S_ISREG(info.st_mode)) {
            entry.kind = EntryKind::File;
            entry.size = static_cast<std::uint64_t>(info.st_size);
        }
        entries.push_back(std::move(entry));
    }
    if (error) {
        return std::unexpected(fmt::format("Failed to read entry: {}", error.message()));
    }
    return entries;
}

ScannedFile scanned_file(const Entry& entry) {
    const auto path = utils::lossy_utf8(entry.path.native());
    return {display_name(entry.raw_name), path, entry.size,
            utils::guess_media_type(entry.path.native())};
}

} // namespace

std::expected<CollectedFiles, std::string> collect_files_recursive(const std::string& path) {
    auto entries = list_entries(path, [&](const std::string& cause) {
        return fmt::format("Failed to read directory {}: {}", utils::lossy_utf8(path), cause);
    });
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    CollectedFiles collected;
    for (const auto& entry : *entries) {
        if (entry.kind == EntryKind::Other || is_hidden(entry.raw_name)) {
            continue;
        }
        if (entry.kind == EntryKind::File) {
            collected.files.push_back(scanned_file(entry));
            collected.total_size += entry.size;
            continue;
        }
        auto below = collect_files_recursive(entry.path.native());
        if (!below) {
            return std::unexpected(std::move(below.error()));
        }
        std::move(below->files.begin(), below->files.end(), std::back_inserter(collected.files));
        collected.total_size += below->total_size;
        collected.subfolder_count += below->subfolder_count + 1;
    }
    return collected;
}

std::expected<ScanResult, std::string> scan_directory(const std::string& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        return std::unexpected(fmt::format("Path is not a directory: {}", utils::lossy_utf8(path)));
    }
    auto entries = list_entries(path, [](const std::string& cause) {
        return fmt::format("Failed to read directory: {}", cause);
    });
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    ScanResult result;
    for (const auto& entry : *entries) {
        if (entry.kind == EntryKind::Other || is_hidden(entry.raw_name)) {
            continue;
        }
        if (entry.kind == EntryKind::File) {
            result.root_files.push_back(scanned_file(entry));
            result.total_files += 1;
            result.total_size += entry.size;
            continue;
        }
        auto collected = collect_files_recursive(entry.path.native());
        if (!collected) {
            return std::unexpected(std::move(collected.error()));
        }
        result.total_files += static_cast<std::uint32_t>(collected->files.size());
        result.total_size += collected->total_size;
        result.folders.push_back(
            {display_name(entry.raw_name), utils::lossy_utf8(entry.path.native()),
             std::move(collected->files), collected->subfolder_count, collected->total_size});
    }
    return result;
}

nlohmann::ordered_json to_json(const ScannedFile& file) {
    return {{"name", file.name},
            {"path", file.path},
            {"size", file.size},
            {"mimeType", file.mime_type}};
}

nlohmann::ordered_json to_json(const std::vector<ScannedFile>& files) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& file : files) {
        list.push_back(to_json(file));
    }
    return list;
}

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
