// The comparison of the Drive with the store that the local-change task runs at every start of
// watching, on a Drive of 100,000 tracked, unchanged files (100 folders of 1,000).
//
// Against a bare walk: one store read of the file rows and an lstat of each file. The wall time
// of each is the best of three rounds; the ratio is printed (target <= 2), with the changes
// queued (target 0). While the comparison runs, a probe thread reads a setting every 2 ms, as a
// command (or anything the window waits for) would: the longest wait for the store is printed
// (target <= 50 ms). The comparison runs on the local-change thread and never on the GTK main
// loop, so this wait is the stall the window could see.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "sync/local/local_change_task.hpp"
#include "utils/time_format.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1'000;
constexpr int kRounds = 3;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The baseline: what any comparison must do at least.
std::size_t bare_walk(vantel::database::Database& db, const std::string& root) {
    auto rows = db.list_file_states();
    std::size_t seen = 0;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string dir_path = std::move(stack.back());
        stack.pop_back();
        DIR* dir = ::opendir(dir_path.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string full = dir_path + "/" += name;
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(std::move(full));
            } else {
                ++seen;
            }
        }
        ::closedir(dir);
    }
    return rows ? seen : 0;
}

} // namespace

int main() {
    const fs::path base =
        fs::temp_directory_path() / fmt::format("vantel_reconcile_bench_{}", ::getpid());
    fs::remove_all(base);
    const fs::path drive = base / "Vantel Drive";
    fs::create_directories(drive);
    auto opened = vantel::database::open_database(base / "vantel.db");
    if (!opened) {
        fmt::print("cannot open the store: {}\n", opened.error().to_string());
        return 1;
    }
    auto db = *opened;

    const std::string now =
        vantel::utils::format_utc_millis(std::chrono::system_clock::now() + std::chrono::hours(1));
    std::vector<vantel::database::SyncStateRecord> rows;
    rows.reserve(kFolders * kFilesPerFolder);
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = fmt::format("General/folder {}", f);
        fs::create_directories(drive / folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const std::string rel = fmt::format("{}/file {}.pdf", folder, i);
            std::ofstream(drive / rel) << "content";
            vantel::database::SyncStateRecord row;
            row.id = fmt::format("f{}-{}", f, i);
            row.type = "file";
            row.name = fmt::format("file {}.pdf", i);
            row.local_path = rel;
            row.size = 7;
            row.local_updated_at = now;
            row.last_synced_at = now;
            row.is_downloaded = true;
            rows.push_back(std::move(row));
        }
    }
    fs::create_directories(drive / "Contacts");
    (void)db->upsert_sync_states_batch(rows);
    (void)db->set_setting(vantel::database::setting_keys::kLastSyncedAt, now);

    double bare_ms = 1e18;
    double reconcile_ms = 1e18;
    double longest_wait_ms = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        const auto seen = bare_walk(*db, drive.string());
        bare_ms = std::min(bare_ms, ms_since(start));
        if (seen != rows.size()) {
            fmt::print("bare walk saw {} files of {}\n", seen, rows.size());
        }

        vantel::sync::LocalChangeProcessor processor(
            vantel::sync::LocalChangeContext{db, drive.string()}, {});
        std::atomic<bool> running{true};
        std::atomic<double> longest{0};
        std::thread probe([&] {
            while (running) {
                const auto asked = Clock::now();
                (void)db->get_setting(vantel::database::setting_keys::kDriveFolderPath);
                const double waited = ms_since(asked);
                if (waited > longest) {
                    longest = waited;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        start = Clock::now();
        processor.handle(
            vantel::sync::WatchEvent{drive.string(), ".", vantel::sync::WatchEventKind::Rescan});
        reconcile_ms = std::min(reconcile_ms, ms_since(start));
        running = false;
        probe.join();
        longest_wait_ms = std::max(longest_wait_ms, longest.load());
    }
    const auto queued = db->count_pending_changes();
    fmt::print("start-up reconcile of {} tracked files: {:.0f} ms, bare walk (lstat of each file, "
               "one store read) {:.0f} ms, ratio {:.2f} (target <= 2); changes queued {} (target "
               "0); longest wait for the store meanwhile {:.1f} ms (target <= 50)\n",
               rows.size(), reconcile_ms, bare_ms, reconcile_ms / bare_ms, queued ? *queued : -1,
               longest_wait_ms);
    db.reset();
    fs::remove_all(base);
    return 0;
}
