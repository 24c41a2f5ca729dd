#pragma once

// Opening entries below a folder that is already open, one path component at a time and
// never through a symbolic link: a folder swapped for a link (or for a file) after it was
// listed makes the open fail instead of leading outside the folder.

#include <expected>
#include <filesystem>
#include <utility>
#include <vector>

namespace vantel::utils {

// An owned file descriptor, closed when dropped.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens a folder by its path for reading its listing; a link to a folder is followed (the
// folder the user chose may be reached through one). Fails with errno.
std::expected<OwnedFd, int> open_folder(const std::filesystem::path& path);

// Opens `relative` (no "..", not absolute) below the folder open at `folder_fd`: every folder
// on the way with O_DIRECTORY | O_NOFOLLOW, the last component with `flags` | O_NOFOLLOW.
// A link anywhere on the way fails with ELOOP, a component that is no longer a folder with
// ENOTDIR; other failures with their errno. An empty `relative` opens the folder itself again.
std::expected<OwnedFd, int> open_beneath(int folder_fd, const std::filesystem::path& relative,
                                         int flags);

} // namespace vantel::utils
