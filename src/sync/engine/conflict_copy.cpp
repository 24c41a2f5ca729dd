#include "sync/engine/conflict_copy.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sync/drive/drive_fs.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/engine/conflicts.hpp"
#include "utils/atomic_file.hpp"
#include "utils/unique_fd.hpp"

namespace vantel::sync {

namespace {

// How many numbered names are tried before the copy gives up.
constexpr int kMaxNumberedNames = 999;

// A Drive-relative path of `name` in `folder` ("" is the Drive folder itself).
std::string in_folder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string system_error(std::string_view what) {
    return fmt::format("{}: {}", what, std::strerror(errno));
}

// Copies the open regular file `from` into a new file at `temp` with the source's mode bits,
// flushed to disk.
std::expected<void, std::string> copy_into(int from, const struct stat& source,
                                           const std::string& temp) {
    utils::UniqueFd to(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0) {
        return std::unexpected(system_error(temp));
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(system_error("read"));
        }
        if (got == 0) {
            break;
        }
        if (!utils::write_all(to.get(),
                              std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            return std::unexpected(system_error("write"));
        }
    }
    if (::fchmod(to.get(), source.st_mode & 07777) != 0 || ::fsync(to.get()) != 0 ||
        to.close() != 0) {
        return std::unexpected(system_error(temp));
    }
    return {};
}

} // namespace

bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

std::expected<ConflictCopy, std::string> make_conflict_copy(const std::string& root,
                                                            const std::string& local_path,
                                                            const std::string& copy_name,
                                                            SelfWriteRegistry& registry) {
    if (local_path.empty()) {
        return std::unexpected(std::string("the file has no local path"));
    }
    const std::string source = join_path(root, local_path);
    struct stat seen {};
    if (::lstat(source.c_str(), &seen) != 0) {
        if (errno == ENOENT) {
            return ConflictCopy{};
        }
        return std::unexpected(system_error(source));
    }
    if (S_ISDIR(seen.st_mode)) {
        // The user replaced the file by a folder of its name: no local version of the file is
        // left, and the folder is theirs (the service's version comes down beside it).
        return ConflictCopy{};
    }
    if (!S_ISREG(seen.st_mode)) {
        return std::unexpected(fmt::format("{} is not a regular file", source));
    }
    utils::UniqueFd from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (from.get() < 0 || ::fstat(from.get(), &opened) != 0) {
        return std::unexpected(system_error(source));
    }
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        return std::unexpected(fmt::format("{} changed while it was being copied", source));
    }

    const std::string folder = parent_key(local_path);
    // The folder itself must be the Drive's, not a link to somewhere else.
    std::error_code ec;
    const auto drive = std::filesystem::canonical(root, ec);
    const auto real_folder = std::filesystem::canonical(join_path(root, folder), ec);
    if (ec || real_folder != (folder.empty() ? drive : drive / folder)) {
        return std::unexpected(fmt::format("{} is not a folder of the Drive", folder));
    }
    // A short name of our own: the file's name may already use up the 255 bytes.
    static std::atomic<unsigned> copies{0};
    const std::string temp_rel =
        in_folder(folder, fmt::format(".vantel-copy-{}-{}", ::getpid(), copies.fetch_add(1)));
    SelfWriteMarks marks(registry);
    marks.add(temp_rel);
    const std::string temp = join_path(root, temp_rel);
    auto copied = copy_into(from.get(), opened, temp);
    if (!copied) {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(copied.error()));
    }
    std::string error = "no free name";
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const std::string name = numbered_copy_name(copy_name, n);
        const std::string rel = in_folder(folder, name);
        if (!is_plain_file_name(name) || parent_key(rel) != folder) {
            error = fmt::format("{} is not a name in the file's folder", name);
            break;
        }
        const std::string destination = join_path(root, rel);
        if (::link(temp.c_str(), destination.c_str()) == 0) {
            ::unlink(temp.c_str());
            return ConflictCopy{CopyOutcome::Copied, rel};
        }
        if (errno != EEXIST) {
            error = system_error(destination);
            break;
        }
    }
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
}

} // namespace vantel::sync
