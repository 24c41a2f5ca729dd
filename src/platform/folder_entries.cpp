/*
 * Answers whether a path exists from cached folder listings. presence splits the path at its last
 * slash and looks the name up in what listing read for the folder. Where the listing cannot
 * decide, lstat on the path itself does.
 */
#include "platform/folder_entries.hpp"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace vantel::platform {

namespace {

FolderEntries::Presence lstat_presence(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        return FolderEntries::Presence::Present;
    }
    return errno == ENOENT ? FolderEntries::Presence::Missing : FolderEntries::Presence::Unknown;
}

} // namespace

const FolderEntries::Listing& FolderEntries::listing(const std::string& folder) {
    auto [slot, added] = folders_.try_emplace(folder);
    if (!added) {
        return slot->second;
    }
    Listing& found = slot->second;
    // "/etc" splits into an empty folder and "etc", so the empty key stands for the root.
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (dir == nullptr) {
        found.absent = errno == ENOENT;
        return found;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        found.names.emplace(entry->d_name);
    }
    found.readable = errno == 0;
    ::closedir(dir);
    // A partial listing would report unread names as missing.
    if (!found.readable) {
        found.names.clear();
    }
    return found;
}

FolderEntries::Presence FolderEntries::presence(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        return lstat_presence(path); // no folder part or no name: ask for the path itself
    }
    const Listing& folder = listing(path.substr(0, slash));
    if (folder.absent) {
        return Presence::Missing;
    }
    if (!folder.readable) {
        return lstat_presence(path); // a folder one may enter but not list
    }
    return folder.names.contains(path.substr(slash + 1)) ? Presence::Present : Presence::Missing;
}

} // namespace vantel::platform
