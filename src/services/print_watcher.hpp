#pragma once

// Print capture's watcher: one folder (not its subfolders) in which the user prints documents to
// PDF. Each regular file whose name ends in ".pdf" (any letter case, not hidden) that is created
// directly in the folder while the watcher runs is announced once as a DetectedPdf, as soon as
// it is complete:
//   - the writer has closed it after writing (inotify close-after-write), and
//   - its size held steady: the size at the close equals the size at the check, which comes
//     500 ms after the creation at the earliest and 250 ms after the close at the earliest.
// Worked timeline: created at t=0, written and closed at t=120 ms -> checked and announced at
// t=500 ms. A slow writer that closes at t=4 s -> checked at t=4.25 s. A writer that reopens the
// file and writes again after its close -> waits for the next close. A file that is gone, empty,
// not a regular file (a folder "x.pdf", a symbolic link, a FIFO) or that changed size at the
// check is not announced (a changed size is checked again one window later).
// Files already in the folder at the start, files moved or renamed into it and files in its
// subfolders are never announced.
//
// One thread per running watcher reads the folder's events and keeps the delay queue; it sends
// each announcement into the channel with a blocking send (waiting while the channel is full).
// After `stop` (or once the watcher is dropped) no new file is taken up; files already closed by
// their writer are still checked and announced, then the channel is closed and the thread ends.
//
// A folder check, when one is set, is asked where the folder really is now (its path found
// through the open folder, so a folder moved away is followed) whenever the folder moves and
// before each announcement. When it gives a reason, the watcher stops by itself: nothing more is
// announced (files waiting are let go), the reason is logged and handed to the stop callback.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/channel.hpp"
#include "runtime/event_sink.hpp"

namespace vantel::services {

// One PDF found in the print folder; also the payload of "print_pdf_detected".
struct DetectedPdf {
    std::string name;        // the file name as found, in its own letter case
    std::string path;        // the full path (invalid UTF-8 replaced by U+FFFD)
    std::uint64_t size = 0;  // bytes, at the check
    std::string detected_at; // the time of the check, RFC 3339 in UTC with "+00:00"

    bool operator==(const DetectedPdf&) const = default;
};

// {"name", "path", "size", "detectedAt"} in that order.
nlohmann::ordered_json to_json(const DetectedPdf& pdf);

// Announces the record to the front-end: "print_pdf_detected" with its four keys.
void emit_print_pdf_detected(runtime::EventSink& events, const DetectedPdf& pdf);

// Tells the front-end that print capture stopped by itself: "print_watcher_stopped" with the
// reason as its text payload.
void emit_print_watcher_stopped(runtime::EventSink& events, const std::string& reason);

// Why the print folder, now at `place`, may no longer be watched; nothing while it may.
using PrintFolderCheck =
    std::function<std::optional<std::string>(const std::filesystem::path& place)>;
// Called on the watcher's thread with the check's reason when the watcher stops by itself.
using PrintWatcherStopped = std::function<void(const std::string& reason)>;

using DetectedPdfChannel = runtime::Channel<DetectedPdf>;

// Room in the channel between a watcher and its consumer.
inline constexpr std::size_t kDetectedPdfCapacity = 32;

// A new channel for one watcher and its consumer.
std::shared_ptr<DetectedPdfChannel> print_event_channel();

// True for a name the watcher takes up: valid UTF-8, not beginning with ".", and ending in
// ".pdf" once lower-cased (full Unicode lower-casing).
bool is_print_pdf_name(std::string_view name);

// The sizes at which PDFs were announced, by path, so that a file that changed after its
// announcement is not deleted after its upload. Thread-safe; shared by every watcher.
class DetectedPdfLedger {
public:
    void record(const DetectedPdf& pdf);
    // The size last announced for `path`, if any.
    [[nodiscard]] std::optional<std::uint64_t> announced_size(const std::string& path) const;
    void forget(const std::string& path);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t, std::less<>> sizes_;
};

class PrintWatcher {
public:
    // A watcher of `folder_path` (kept exactly as given) that does not run yet. Announcements
    // are also recorded in `ledger` when one is given.
    explicit PrintWatcher(std::string folder_path,
                          std::shared_ptr<DetectedPdfLedger> ledger = nullptr);
    PrintWatcher(PrintWatcher&&) noexcept;
    PrintWatcher& operator=(PrintWatcher&&) noexcept;
    PrintWatcher(const PrintWatcher&) = delete;
    PrintWatcher& operator=(const PrintWatcher&) = delete;
    // Ends the event stream as `stop` does, without the log line.
    ~PrintWatcher();

    // Creates the folder when missing ("Failed to create print folder: {}"), then watches it
    // ("Failed to initialize print watcher: {}", "Failed to watch print folder: {}") and logs
    // "Print watcher started: {}". Takes over the sending end: on failure it is closed.
    std::expected<void, std::string> start(std::shared_ptr<DetectedPdfChannel> sender);

    // Sets the folder check and the callback of a stop it causes; before `start`.
    void set_folder_check(PrintFolderCheck check, PrintWatcherStopped on_stop);

    // Stops taking up new files and logs "Print watcher stopped: {}" (also when not running).
    void stop();

    [[nodiscard]] bool running() const { return watch_ != nullptr; }
    [[nodiscard]] const std::string& folder_path() const { return folder_path_; }

    struct Watch;

private:
    std::string folder_path_;
    std::shared_ptr<DetectedPdfLedger> ledger_;
    PrintFolderCheck check_;
    PrintWatcherStopped on_stop_;
    std::shared_ptr<Watch> watch_;
};

} // namespace vantel::services
