#include "services/scanner/scan_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vantel::services::scanner {

namespace {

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
            const int error = errno;
            ::close(fd);
            return std::unexpected(errno_text(error));
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    ::close(fd);
    return bytes;
}

std::expected<std::filesystem::path, std::string>
write_new_pdf(const std::filesystem::path& dir, const std::string& stem,
              const std::vector<std::uint8_t>& bytes) {
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const auto name =
            attempt == 1 ? stem + ".pdf" : stem + "_" + std::to_string(attempt) + ".pdf";
        const auto path = dir / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected(errno_text(errno));
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                const int error = put < 0 ? errno : EIO;
                ::close(fd);
                ::unlink(path.c_str());
                return std::unexpected(errno_text(error));
            }
            done += static_cast<std::size_t>(put);
        }
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            return std::unexpected(errno_text(error));
        }
        return path;
    }
    return std::unexpected(errno_text(EEXIST));
}

} // namespace vantel::services::scanner
