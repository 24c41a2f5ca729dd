/*
 * Works out the user's base folders and appends the application's identifier to each. An absolute
 * XDG variable wins, then the home folder with the usual relative path, then the working
 * directory. The environment is read through a passed function, so home_dir and
 * resolve_user_folders see the same source.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vantel::platform {

namespace fs = std::filesystem;

std::optional<std::string> read_process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<fs::path> home_dir(const EnvReader& env) {
    if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) {
        return fs::path(*home);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // An unknown user can also return 0, with result left null. pw_dir points into buffer, so it
    // is copied into a path before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return fs::path(result->pw_dir);
    }
    return std::nullopt;
}

namespace {

fs::path base_folder(const EnvReader& env, const char* xdg_variable, const char* home_relative) {
    // XDG variables count only when they hold an absolute path.
    if (auto value = env(xdg_variable); value && fs::path(*value).is_absolute()) {
        return fs::path(*value);
    }
    if (auto home = home_dir(env)) {
        return *home / home_relative;
    }
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

} // namespace

UserFolders resolve_user_folders(const EnvReader& env) {
    return UserFolders{
        .data = base_folder(env, "XDG_DATA_HOME", ".local/share") / kAppIdentifier,
        .config = base_folder(env, "XDG_CONFIG_HOME", ".config") / kAppIdentifier,
        .cache = base_folder(env, "XDG_CACHE_HOME", ".cache") / kAppIdentifier,
    };
}

} // namespace vantel::platform
