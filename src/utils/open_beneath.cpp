/*
 * Opens entries below a folder descriptor by walking one component at a time with openat, each
 * step relative to the descriptor the previous step opened. OwnedFd holds the current step, so an
 * early return closes what is open. The caller's folder_fd is only borrowed and is not closed
 * here.
 */
#include "utils/open_beneath.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vantel::utils {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<OwnedFd, int> open_folder(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    return OwnedFd(fd);
}

std::expected<OwnedFd, int> open_beneath(int folder_fd, const std::filesystem::path& relative,
                                         int flags) {
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (relative.is_absolute()) {
        return std::unexpected(EXDEV);
    }
    // The whole path is checked before anything is opened: "a/./b/" is reduced to a and b, while
    // "a/../b" fails with EXDEV without touching the disk.
    std::vector<std::filesystem::path> parts;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return std::unexpected(EXDEV);
        }
        parts.push_back(part);
    }
    if (parts.empty()) {
        const int again = ::openat(folder_fd, ".", kFolderFlags);
        return again < 0 ? std::expected<OwnedFd, int>(std::unexpected(errno)) : OwnedFd(again);
    }
    OwnedFd current;
    int at = folder_fd;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int fd =
            ::openat(at, parts[i].c_str(), last ? (flags | O_NOFOLLOW | O_CLOEXEC) : kFolderFlags);
        if (fd < 0) {
            return std::unexpected(errno);
        }
        // The child is already open when this assignment closes its parent, so the walk never
        // needs the parent again.
        current = OwnedFd(fd);
        at = current.get();
    }
    return current;
}

} // namespace vantel::utils
