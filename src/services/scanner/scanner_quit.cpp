/*
 * Keeps one process-wide registry, guarded by a mutex, of the callbacks that end device work and
 * of the folders scans write to, and deletes page files left in such folders. A callback stays
 * registered for the life of its ScannerQuitHook, while a folder once noted stays. At quit the
 * callbacks run before the folders are swept, so pages written by work that is just ending are
 * removed too.
 */
#include "services/scanner/scanner_quit.hpp"

#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "services/scanner/scanner_log.hpp"

namespace vantel::services::scanner {

namespace {

struct QuitRegistry {
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void(std::chrono::milliseconds)>> hooks;
    std::set<std::filesystem::path> folders;
};

QuitRegistry& registry() {
    static QuitRegistry instance;
    return instance;
}

} // namespace

void remove_scan_pages(const std::filesystem::path& folder) {
    std::error_code error;
    // A missing or unreadable folder sets `error`, and the loop ends without removing anything.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        std::error_code status_error;
        if (!name.starts_with(kScanPageName) || !it->is_regular_file(status_error) ||
            it->is_symlink(status_error)) {
            continue;
        }
        std::error_code removed;
        if (std::filesystem::remove(it->path(), removed)) {
            scanner_logger().info("Removed unfinished scan page: {}", it->path().string());
        }
    }
}

void note_scan_folder(const std::filesystem::path& folder) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.folders.insert(folder);
}

ScannerQuitHook::ScannerQuitHook(std::function<void(std::chrono::milliseconds)> end_work) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    id_ = r.next_id++;
    r.hooks.emplace(id_, std::move(end_work));
}

ScannerQuitHook::~ScannerQuitHook() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.hooks.erase(id_);
}

void end_scanner_work_at_quit(std::chrono::milliseconds wait) {
    auto& r = registry();
    // Held throughout, so that no backend goes away while its work is being ended.
    std::lock_guard lock(r.mutex);
    // A callback must not create or destroy a ScannerQuitHook or note a folder: the mutex held
    // here is not recursive.
    for (const auto& [id, end_work] : r.hooks) {
        end_work(wait);
    }
    for (const auto& folder : r.folders) {
        remove_scan_pages(folder);
    }
}

} // namespace vantel::services::scanner
