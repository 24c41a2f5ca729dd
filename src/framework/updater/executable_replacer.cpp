/*
 * Swaps a new program file in for an existing one through a temporary file in the same folder.
 * check_replaceable() tests the target without changing anything, and replace_executable() runs it
 * again before it copies, sets the permissions, flushes, closes and renames, in that order. Until
 * the rename the old program is untouched, and a failure after the temporary file is created goes
 * through one helper that deletes it. Errors come back as readable text built from errno.
 */
#include "framework/updater/executable_replacer.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "utils/unique_fd.hpp"

namespace vantel::framework::updater {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
    return fmt::format("Cannot install the update: {} {}: {}", what, path.string(),
                       std::strerror(error));
}

using Fd = utils::UniqueFd;

// Copies all of `from` into `to`; answers errno or 0.
int copy_all(int from, int to) {
    // The copy goes through a 64 KiB buffer, so memory use does not grow with the package.
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal can interrupt the call before any data is moved; that is no failure, so the
            // read is repeated.
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        // write() may take less than it is given. If it takes 4096 of 65536 bytes, the next call
        // starts at offset 4096 with the remaining 61440.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            done += put;
        }
    }
}

} // namespace

std::expected<void, std::string> check_replaceable(const std::filesystem::path& executable) {
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0) {
        return std::unexpected(failure("cannot find the executable", executable, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(fmt::format("Cannot install the update: {} is not a regular file",
                                           executable.string()));
    }
    // A bare name such as "app" has an empty parent path, which the system calls would not accept
    // as a folder, so the current folder is named explicitly.
    const auto folder =
        executable.parent_path().empty() ? std::filesystem::path(".") : executable.parent_path();
    // The effective (file-system) identity decides, as it will for creating the new file.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return std::unexpected(
            fmt::format("Cannot install the update: the application's folder {} is not writable",
                        folder.string()));
    }
    return {};
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& package,
                                                    const std::filesystem::path& executable) {
    if (auto ok = check_replaceable(executable); !ok) {
        return ok;
    }
    struct stat info {};
    // The mode is read now, while the old file still exists, to be given to the new one below.
    if (::stat(executable.c_str(), &info) != 0) {
        return std::unexpected(failure("cannot find the executable", executable, errno));
    }
    Fd source(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        return std::unexpected(failure("cannot read", package, errno));
    }
    const auto folder =
        executable.parent_path().empty() ? std::filesystem::path(".") : executable.parent_path();
    // For "/opt/app" the template is "/opt/.app.update-XXXXXX". Staying in the same folder matters
    // because rename() cannot move a file between file systems.
    std::string temp_name =
        (folder / fmt::format(".{}.update-XXXXXX", executable.filename().string())).string();
    Fd target(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (target.get() < 0) {
        return std::unexpected(failure("cannot create a file in", folder, errno));
    }
    // Taken only after mkostemp() has replaced the X characters in temp_name with the real ones.
    const std::filesystem::path temp(temp_name);
    // The message is built before this runs, so unlink() cannot overwrite the errno it reports.
    const auto give_up = [&](std::string text) {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(text));
    };
    if (const int error = copy_all(source.get(), target.get()); error != 0) {
        return give_up(failure("cannot write", temp, error));
    }
    // mkostemp() creates the file with mode 0600, which could not be executed. The mask drops the
    // file type bits: 0100755 becomes 0755.
    if (::fchmod(target.get(), info.st_mode & 07777) != 0) {
        return give_up(failure("cannot set the permissions of", temp, errno));
    }
    // The data must reach the disk before the rename does; otherwise a crash could leave the
    // executable's name on an incomplete file.
    if (::fsync(target.get()) != 0) {
        return give_up(failure("cannot flush", temp, errno));
    }
    // Closing can still report a write error, and Linux refuses to execute a file that is open for
    // writing, so this comes before the rename.
    if (const int error = target.close(); error != 0) {
        return give_up(failure("cannot write", temp, error));
    }
    if (::rename(temp.c_str(), executable.c_str()) != 0) {
        return give_up(failure("cannot replace", executable, errno));
    }
    // Make the rename itself durable; the new program is in place whatever this answers.
    if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return {};
}

} // namespace vantel::framework::updater
