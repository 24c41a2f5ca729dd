/*
 * Writes new content to a temporary file in the target's own folder and renames it into place. A
 * guard object owns the descriptor and the temporary name, so each early return after its creation
 * cleans up by itself.
 */
#include "utils/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vantel::utils {

namespace {

std::string system_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Closes the descriptor and, unless released, removes the temporary file.
class TempFile {
public:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // A copy would close the descriptor and unlink the file a second time.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    // Closes the descriptor; the system's error number on failure, else 0.
    int close() {
        // The member becomes -1 before the result is known, so the destructor cannot close the
        // number again after it may have been reused.
        const int rc = ::close(std::exchange(fd_, -1));
        return rc != 0 ? errno : 0;
    }
    void keep() { kept_ = true; }

private:
    int fd_;
    std::string path_;
    bool kept_ = false;
};

void sync_folder(const std::filesystem::path& folder) {
    // A bare file name has no parent path; its folder is then the current directory.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: the new content is already in place
        ::close(fd);
    }
}

} // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode) {
    const auto folder = path.parent_path();
    std::error_code created;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, created);
        if (created) {
            return std::unexpected(created.message());
        }
    }
    // For "conf/a.json" this gives "conf/.a.json.XXXXXX". It must be the same folder, because
    // rename works only within one file system. mkostemp fills in the X's in place, so the name is
    // moved into the guard only afterwards.
    std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // created 0600
    if (fd < 0) {
        return std::unexpected(system_text(errno));
    }
    TempFile temp(fd, std::move(name));
    if (::fchmod(temp.fd(), mode) != 0) {
        // The text is built from errno before the guard's destructor runs, whose close and unlink
        // could change it.
        return std::unexpected(system_text(errno));
    }
    if (!write_all(temp.fd(), bytes)) {
        return std::unexpected(system_text(errno));
    }
    // Flushed before the rename; otherwise a crash could leave the final name pointing at
    // incomplete data.
    if (::fsync(temp.fd()) != 0) {
        return std::unexpected(system_text(errno));
    }
    // Closing can report a late write error, so it is checked while the old file is still in
    // place.
    if (const int error = temp.close(); error != 0) {
        return std::unexpected(system_text(error));
    }
    if (::rename(temp.path().c_str(), path.c_str()) != 0) {
        return std::unexpected(system_text(errno));
    }
    temp.keep();
    sync_folder(folder);
    return {};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // After a short write of 10 out of 25 bytes, the next round offers the remaining 15.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace vantel::utils
