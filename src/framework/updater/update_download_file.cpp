/*
 * Creates, locks and deletes the temporary files that hold update downloads. Each object that gets
 * a file enters its path in a process-wide set guarded by a mutex, and its destructor takes the
 * path out and deletes the file. The quit function deletes what is still in the set, and the
 * start-up sweep uses file locks to tell abandoned files from those in use.
 */
#include "framework/updater/update_download_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantel::framework::updater {

namespace {

struct OpenDownloads {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

// Created on first use, which C++ makes thread-safe, and shared by the downloads of the whole
// process.
OpenDownloads& open_downloads() {
    static OpenDownloads downloads;
    return downloads;
}

constexpr std::size_t kRandomPart = 6; // mkostemp's "XXXXXX"

} // namespace

UpdateDownloadFile::UpdateDownloadFile(const std::filesystem::path& folder) {
    std::error_code ec;
    // An error here is not reported by itself: if the folder is missing, mkostemp() fails next and
    // its errno is kept in error_.
    std::filesystem::create_directories(folder, ec);
    std::string name = (folder / (std::string(kUpdateFilePrefix) + "XXXXXX")).string();
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd_.get() < 0) {
        error_ = errno;
        return;
    }
    // Set only once the file exists, so an empty path_ tells the destructor that there is nothing
    // to delete.
    path_ = name;
    // A lock of its own, so that it holds while the file is verified after its writing end is
    // closed.
    lock_.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // flock() belongs to one opening of the file, so closing fd_ does not release the lock held
    // through lock_.
    if (lock_.get() >= 0) {
        ::flock(lock_.get(), LOCK_EX | LOCK_NB);
    }
    auto& downloads = open_downloads();
    std::lock_guard lock(downloads.mutex);
    downloads.paths.insert(path_);
}

UpdateDownloadFile::~UpdateDownloadFile() {
    close();
    if (path_.empty()) {
        return;
    }
    {
        auto& downloads = open_downloads();
        // Removing the entry and deleting the file under one mutex keeps this from interleaving
        // with the clean-up at quit.
        std::lock_guard lock(downloads.mutex);
        downloads.paths.erase(path_);
        ::unlink(path_.c_str());
    }
}

void remove_update_downloads_at_quit() {
    auto& downloads = open_downloads();
    std::lock_guard lock(downloads.mutex);
    for (const auto& path : downloads.paths) {
        ::unlink(path.c_str());
    }
    downloads.paths.clear();
}

void remove_stale_update_downloads(const std::filesystem::path& folder) {
    std::error_code error;
    // The error_code forms do not throw, so a missing or unreadable folder simply ends the sweep.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        // The prefix has 14 characters, so only names of exactly 20 are considered.
        if (!name.starts_with(kUpdateFilePrefix) ||
            name.size() != kUpdateFilePrefix.size() + kRandomPart) {
            continue;
        }
        // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging
        // on a named pipe. The checks then use fstat() on the opened file, not on its name.
        utils::UniqueFd file(
            ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat info {};
        if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        // A download under way holds its lock; a file nobody holds is left over.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(it->path().c_str());
        }
    }
}

} // namespace vantel::framework::updater
