/*
 * Builds the fixed layout of the Drive folder and switches folders between read-only and writable
 * through plain permission bits. Set-up runs inside a RootProtectionGuard, which makes the root
 * folders writable first and protects them when its block ends; the guard itself calls back into
 * the flag functions here. Errors of creating folders are returned, while a failed mode change
 * goes unnoticed.
 */
#include "sync/drive/folder_structure.hpp"

#include <sys/stat.h>

#include "sync/drive/root_protection.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::folder_structure");
}

void change_mode(const fs::path& path, mode_t clear, mode_t set) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return;
    }
    // With `clear` 0222 a folder at 0755 becomes 0555, and with `set` 0200 it returns to 0755.
    // Write bits taken from group and others are not given back: 0775 ends as 0755.
    const mode_t mode = (st.st_mode & 07777 & ~clear) | set;
    if (mode != (st.st_mode & 07777)) {
        (void)::chmod(path.c_str(), mode);
    }
}

} // namespace

std::expected<void, std::error_code> make_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        return std::unexpected(ec);
    }
    if (!fs::is_directory(path, ec)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return {};
}

void set_immutable_flag(const fs::path& path) {
    change_mode(path, S_IWUSR | S_IWGRP | S_IWOTH, 0);
}

void clear_immutable_flag(const fs::path& path) {
    change_mode(path, 0, S_IWUSR);
}

void set_immutable_if_present(const fs::path& drive, std::string_view name) {
    const fs::path path = drive / name;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        set_immutable_flag(path);
    }
}

void hide_placeholder_files(const fs::path& /*folder*/) {}

std::expected<void, std::error_code> ensure_drive_structure(const fs::path& drive) {
    {
        RootProtectionGuard unprotected(drive);
        if (auto made = make_dirs(drive / kContactsFolder); !made) {
            // Has to come before the return, because the guard's destructor reads this choice on
            // the way out of the block.
            unprotected.leave_unprotected();
            return made;
        }
        hide_placeholder_files(drive);
    } // the root folders are protected again unless another writer still holds them
    logger().info("Drive initialized at {}", drive.string());
    return {};
}

} // namespace vantel::sync
