/*
 * Gives each download a temporary file of its own and clears away those an earlier process left. A
 * name joins a fixed prefix, a random tag drawn once per process and a running number, so the
 * clean-up can tell from the name which files belong to this process and skip them. A DownloadPart
 * owns the descriptor but not the file: destroying it closes the one and leaves the other, while
 * discard() ends both.
 */
#include "sync/drive/download_parts.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <unistd.h>

#include "sync/drive/drive_fs.hpp"
#include "sync/drive/path_mapper.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".vantel-part-";
constexpr std::string_view kOldSuffix = ".vantel-part";

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// This process's part of the names, drawn once.
const std::string& process_tag() {
    static const std::string tag = [] {
        std::random_device random;
        return fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
    }();
    return tag;
}

std::atomic<std::uint32_t> g_next_part{0};

} // namespace

// The source is left with -1, which close() treats as nothing to do, so the descriptor keeps one
// owner and is closed once.
DownloadPart::DownloadPart(DownloadPart&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), full_(std::move(other.full_)),
      relative_(std::move(other.relative_)) {}

DownloadPart::~DownloadPart() {
    (void)close();
}

int DownloadPart::close() {
    if (fd_ < 0) {
        return 0;
    }
    const int rc = ::close(fd_);
    // Reset even when the close fails: the number may by then belong to another file, and the
    // destructor calls close() again.
    fd_ = -1;
    return rc;
}

void DownloadPart::discard() {
    (void)close();
    (void)::unlink(full_.c_str());
}

std::expected<DownloadPart, std::string> create_download_part(const std::string& root,
                                                              const std::string& parent_rel,
                                                              SelfWriteMarks& marks) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name =
            fmt::format("{}{}-{:x}", kPrefix, process_tag(), g_next_part.fetch_add(1));
        const std::string relative = parent_rel.empty() ? name : parent_rel + "/" + name;
        const std::string full = join_path(root, relative);
        marks.add(relative);
        const int fd =
            ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return DownloadPart(fd, full, relative);
        }
        // Only a taken name is worth another number; other errors, such as a missing folder, end
        // the attempts at once.
        if (errno != EEXIST) {
            return std::unexpected(fmt::format("Failed to write file: {}", std::strerror(errno)));
        }
    }
    return std::unexpected(
        std::string("Failed to write file: no free name for a temporary download file"));
}

bool is_download_part_name(std::string_view name) {
    // The older form needs at least one character between the dot and the 12-character suffix:
    // ".a.vantel-part" has 14 and passes, "..vantel-part" has 13 and does not.
    return name.starts_with(kPrefix) || (name.size() > kOldSuffix.size() + 1 &&
                                         name.starts_with('.') && name.ends_with(kOldSuffix));
}

std::size_t remove_stale_download_parts(const fs::path& drive) {
    const std::string own = std::string(kPrefix) + process_tag() + "-";
    std::size_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(drive, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        // is_regular_file() looks through a link to its target, so the link itself has to be ruled
        // out separately.
        if (!is_download_part_name(name) || name.starts_with(own) ||
            !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) {
            continue;
        }
        if (::unlink(it->path().c_str()) == 0) {
            ++removed;
        }
    }
    if (removed > 0) {
        logger().info("Removed {} temporary download file(s) left by an earlier run", removed);
    }
    return removed;
}

} // namespace vantel::sync
