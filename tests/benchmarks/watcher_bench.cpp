// Burst of 10,000 new files across 100 tracked contact folders: the time until the local-change
// task has written all 10,000 change_queue rows, against a bare inotify reader that only counts
// the same burst's creation events in the same run. Prints the ratio (target: 3 or less) and
// fails when an event is lost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "sync/local_watcher.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;

// Counts creation events in the given folders until `expected` arrived; returns when done.
class BareReader {
public:
    BareReader(const std::vector<fs::path>& folders, int expected) : expected_(expected) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const auto& folder : folders) {
            inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~BareReader() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    Clock::time_point finished() {
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return finished_at_;
    }

private:
    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd pfd{fd_, POLLIN, 0};
        int created = 0;
        while (!stop_ && created < expected_) {
            if (::poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                if (ev->mask & IN_CREATE) {
                    ++created;
                }
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        finished_at_ = Clock::now();
        done_ = true;
    }

    int fd_ = -1;
    int expected_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> done_ = false;
    Clock::time_point finished_at_;
    std::thread thread_;
};

void BM_WatcherBurst(benchmark::State& state) {
    const fs::path base = fs::temp_directory_path() / fmt::format("vantel_bench_{}", ::getpid());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(base);
        const fs::path drive = base / "Drive";
        fs::create_directories(drive);
        auto opened = vantel::database::open_database(base / "vantel.db");
        if (!opened) {
            state.SkipWithError(opened.error().to_string().c_str());
            break;
        }
        auto db = *opened;
        (void)db->set_setting("drive_folder_path", drive.string());
        std::vector<fs::path> folders;
        for (int i = 0; i < kFolders; ++i) {
            const std::string rel = fmt::format("Contacts/Client {:03}", i);
            fs::create_directories(drive / rel);
            folders.push_back(drive / rel);
            vantel::database::SyncStateRecord row;
            row.id = fmt::format("cat-{}", i);
            row.type = "category";
            row.account_id = "acc";
            row.contact_id = fmt::format("contact-{}", i);
            row.name = fs::path(rel).filename().string();
            row.local_path = rel;
            (void)db->upsert_sync_state(row);
        }
        vantel::sync::DriveWatcher slot(drive.string(), db);
        vantel::sync::start_local_watcher(slot, {});
        BareReader bare(folders, kFiles);
        state.ResumeTiming();

        const auto start = Clock::now();
        for (int f = 0; f < kFilesPerFolder; ++f) {
            for (int i = 0; i < kFolders; ++i) {
                std::ofstream(folders[static_cast<std::size_t>(i)] / fmt::format("doc-{}.pdf", f))
                    << "content " << f;
            }
        }
        const auto bare_done = bare.finished();
        std::int64_t rows = 0;
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < limit) {
            rows = db->count_pending_changes().value_or(0);
            if (rows >= kFiles) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto pipeline_done = Clock::now();

        state.PauseTiming();
        vantel::sync::stop_watching(slot);
        const auto pending =
            db->list_pending_changes().value_or(std::vector<vantel::database::ChangeQueueEntry>{});
        std::set<std::string> paths;
        for (const auto& entry : pending) {
            paths.insert(entry.local_path.value_or(""));
        }
        const double bare_ms = std::chrono::duration<double, std::milli>(bare_done - start).count();
        const double pipeline_ms =
            std::chrono::duration<double, std::milli>(pipeline_done - start).count();
        state.counters["bare_ms"] = bare_ms;
        state.counters["pipeline_ms"] = pipeline_ms;
        state.counters["ratio"] = pipeline_ms / bare_ms;
        state.counters["rows"] = static_cast<double>(paths.size());
        fmt::print("watcher burst: {} files, bare inotify reader {:.1f} ms, change_queue rows "
                   "{:.1f} ms, ratio {:.2f} (target <= 3), rows {}\n",
                   kFiles, bare_ms, pipeline_ms, pipeline_ms / bare_ms, paths.size());
        fs::remove_all(base);
        if (paths.size() != static_cast<std::size_t>(kFiles) || rows != kFiles) {
            state.SkipWithError("events were lost or queued twice");
            break;
        }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_WatcherBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
