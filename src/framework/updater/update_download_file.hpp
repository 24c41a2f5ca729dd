#pragma once

// The private temporary file (mode 0600) an update package is downloaded into and verified in,
// named "vantel-update-XXXXXX" in the download folder. It never outlives the application:
//   - it is deleted when the object goes (installed, refused or failed);
//   - at quit, remove_update_downloads_at_quit() deletes every one still open (a download the
//     quit interrupted);
//   - at the next start, remove_stale_update_downloads() deletes what a killed process left.
// A file is locked (flock) for as long as its download runs, so that the start-up sweep of
// another instance never takes a download that is still under way.

#include <filesystem>
#include <string_view>

#include "utils/unique_fd.hpp"

namespace vantel::framework::updater {

inline constexpr std::string_view kUpdateFilePrefix = "vantel-update-";

class UpdateDownloadFile {
public:
    explicit UpdateDownloadFile(const std::filesystem::path& folder);
    UpdateDownloadFile(const UpdateDownloadFile&) = delete;
    UpdateDownloadFile& operator=(const UpdateDownloadFile&) = delete;
    ~UpdateDownloadFile();

    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Closes the writing end (the lock stays); answers close(2)'s error, 0 when none.
    int close() { return fd_.close(); }

private:
    utils::UniqueFd fd_{-1};
    utils::UniqueFd lock_{-1};
    int error_ = 0;
    std::filesystem::path path_;
};

// Deletes every update download of this process that is still open. Any thread.
void remove_update_downloads_at_quit();

// Deletes the update downloads in `folder` that no running process holds (own regular files
// named "vantel-update-" and six characters; links and others' files are left alone).
void remove_stale_update_downloads(const std::filesystem::path& folder);

} // namespace vantel::framework::updater
