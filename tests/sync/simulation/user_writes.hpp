#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

// How the simulated user puts bytes into a file, the ways editors and tools do it.
namespace vantel::sync::simulation {

enum class SaveWay {
    InPlace,  // opened, truncated, written (most programs)
    SafeSave, // a temporary file beside it, renamed over it (GIO, most editors)
    PastTime, // written, then given a file time days back (unzip, cp -p, tar)
    InPieces, // written in eight pieces a few milliseconds apart (a slow save, a big copy)
};

// Whether the user may save `path` that way: a read-only file or folder refuses it (as the
// kernel does for anyone but root, which the caller then is not).
inline bool may_save(const std::filesystem::path& path, SaveWay way) {
    std::error_code ec;
    if (way != SaveWay::SafeSave && std::filesystem::exists(path, ec)) {
        return ::access(path.c_str(), W_OK) == 0;
    }
    return ::access(path.parent_path().c_str(), W_OK | X_OK) == 0;
}

inline void write_as_user(const std::filesystem::path& path, const std::string& content,
                          SaveWay way, int serial) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (way == SaveWay::SafeSave) {
        const auto temp = path.parent_path() / (".goutputstream-" + std::to_string(serial));
        std::ofstream(temp, std::ios::binary | std::ios::trunc) << content;
        fs::rename(temp, path, ec);
        return;
    }
    if (way == SaveWay::InPieces) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const auto piece = content.size() / 8 + 1;
        for (std::size_t at = 0; at < content.size(); at += piece) {
            out << content.substr(at, piece) << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (way == SaveWay::PastTime) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40),
                            ec);
    }
}

// chmod -R: every file and folder below `root` (and `root`) gets `file_mode` or `folder_mode`.
inline void change_modes(const std::filesystem::path& root, mode_t file_mode, mode_t folder_mode) {
    namespace fs = std::filesystem;
    std::error_code ec;
    ::chmod(root.c_str(), folder_mode);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_symlink(ec)) {
            continue;
        }
        ::chmod(it->path().c_str(), it->is_directory(ec) ? folder_mode : file_mode);
    }
}

} // namespace vantel::sync::simulation
