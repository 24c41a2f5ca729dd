/*
 * Reads a file into memory piece by piece, and creates PDFs under free names, handing each back as
 * an object that owns the open descriptor. In that object -1 means no descriptor is held, which is
 * how moving, closing and destruction avoid closing one twice.
 */
#include "services/scanner/scan_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vantel::services::scanner {

namespace {

// With every name taken, the last one tried ends in `_1000.pdf`.
constexpr int kMaxNameAttempts = 1000;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno_text(errno));
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, since `close` may overwrite `errno`.
            const int error = errno;
            ::close(fd);
            return std::unexpected(errno_text(error));
        }
        // Zero bytes is the end of the file, so an empty file gives an empty vector, not an error.
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    ::close(fd);
    return bytes;
}

// A close error is lost here; call `close` first where it matters. The file stays on disk.
NewFile::~NewFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

std::expected<void, std::string> NewFile::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        return std::unexpected(errno_text(errno));
    }
    return {};
}

void NewFile::discard() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
        ::unlink(path_.c_str());
    }
}

std::expected<NewFile, std::string> create_new_pdf(const std::filesystem::path& dir,
                                                   const std::string& stem) {
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const auto name =
            attempt == 1 ? stem + ".pdf" : stem + "_" + std::to_string(attempt) + ".pdf";
        auto path = dir / name;
        // `O_EXCL` makes the check and the creation one step, so two processes cannot both get the
        // same name.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return NewFile(std::move(path), fd);
        }
        // Only a taken name leads to another attempt; a missing directory, for example, fails at
        // once.
        if (errno != EEXIST) {
            return std::unexpected(errno_text(errno));
        }
    }
    return std::unexpected(errno_text(EEXIST));
}

} // namespace vantel::services::scanner
