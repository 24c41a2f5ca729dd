#pragma once

// The temporary files a download writes before the file is renamed into place. Each download
// gets its own, created exclusively beside its target under a short name of its own
// (".vantel-part-<process>-<number>"), so two downloads never share one and a long file name
// never makes the temporary one too long. The process part tells this run's temporary files from
// those a crash left behind, which the start-up clean-up removes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantel::sync {

class SelfWriteMarks;

// A temporary file opened for writing; its descriptor is closed on destruction, the file itself
// stays until it is renamed or removed.
class DownloadPart {
public:
    DownloadPart(int fd, std::string full, std::string relative)
        : fd_(fd), full_(std::move(full)), relative_(std::move(relative)) {}
    DownloadPart(DownloadPart&& other) noexcept;
    DownloadPart& operator=(DownloadPart&&) = delete;
    DownloadPart(const DownloadPart&) = delete;
    DownloadPart& operator=(const DownloadPart&) = delete;
    ~DownloadPart();

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& full() const { return full_; }
    [[nodiscard]] const std::string& relative() const { return relative_; }
    // Closes the descriptor; the close's result (0 or -1 with errno).
    int close();
    // Removes the file (after a failure).
    void discard();

private:
    int fd_;
    std::string full_;
    std::string relative_;
};

// Creates a new temporary file in the Drive-relative folder `parent_rel` ("" for the root)
// below `root`, announced in `marks` before it is created. The error text of the failure.
std::expected<DownloadPart, std::string>
create_download_part(const std::string& root, const std::string& parent_rel, SelfWriteMarks& marks);

// Whether `name` is a temporary download file's name (this form, or the older
// ".<name>.vantel-part").
bool is_download_part_name(std::string_view name);

// Removes the temporary download files below `drive` that no download of this process writes
// (left behind by a crash). Links are not followed. Gives the number removed.
std::size_t remove_stale_download_parts(const std::filesystem::path& drive);

} // namespace vantel::sync
