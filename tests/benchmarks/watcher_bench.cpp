// Bursts of new files across 100 tracked contact folders.
//
// Work per file: the real pipeline (file watcher, local-change task, store) against a bare
// baseline that drains inotify, stats each new file and writes one change_queue row per file in
// one transaction per read of the queue, on the same 10,000-file burst. Both are measured in CPU
// time of the threads that consume the burst (the process's CPU time less that of the thread
// that writes the files); the ratio of the best rounds is printed (target <= 1.5) with the files
// each side lost (target 0).
//
// Scale: the pipeline alone on a 10,000-file and a 100,000-file burst, both over a store that
// already holds 100,000 rows: the per-file cost of the large burst against the small one
// (target <= 1.3x), and the kernel queue overflows during the large burst on the system's
// inotify settings (target 0) with the files lost. The 100,000-file run is part of the default
// run; `--quick` leaves the scale runs out.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "runtime/wake_signal.hpp"
#include "sync/local/local_watcher.hpp"
#include "unit/services/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kSmallBurst = 10'000;
constexpr int kLargeBurst = 100'000;
constexpr int kStoredRows = 100'000;
constexpr int kRounds = 3;

bool quick = false;

struct Summary {
    double baseline_us = 0;        // best CPU per file
    double pipeline_us = 0;        // best CPU per file
    std::size_t baseline_lost = 0; // worst round
    std::size_t pipeline_lost = 0; // worst round
    double small_us = 0;           // 10k burst over the full store
    double large_us = 0;           // 100k burst over the full store
    double large_wall_ms = 0;
    std::size_t large_lost = 0;
    std::size_t large_overflows = 0;
} summary;

double cpu_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// CPU time of every thread of the process but the calling one (which writes the files).
class ConsumerCpu {
public:
    ConsumerCpu()
        : process_(cpu_ns(CLOCK_PROCESS_CPUTIME_ID)), thread_(cpu_ns(CLOCK_THREAD_CPUTIME_ID)) {}
    [[nodiscard]] double elapsed_us() const {
        return ((cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - process_) -
                (cpu_ns(CLOCK_THREAD_CPUTIME_ID) - thread_)) /
               1e3;
    }

private:
    double process_;
    double thread_;
};

std::string contact_folder(int i) {
    return fmt::format("Contacts/Client {:03}", i);
}

// A Drive folder with 100 tracked contact folders and its store, in memory-backed storage when
// there is some (the same kind for both sides, so a shared machine's disk stays out of it).
struct Drive {
    explicit Drive(std::string_view label, int stored_rows = 0) {
        const fs::path tmp =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        base = tmp / fmt::format("vantel_watcher_bench_{}_{}", ::getpid(), label);
        fs::remove_all(base);
        root = base / "Drive";
        fs::create_directories(root);
        auto opened = vantel::database::open_database(base / "vantel.db");
        if (!opened) {
            error = opened.error().to_string();
            return;
        }
        db = *opened;
        (void)db->set_setting("drive_folder_path", root.string());
        std::vector<vantel::database::SyncStateRecord> rows;
        for (int i = 0; i < kFolders; ++i) {
            const std::string rel = contact_folder(i);
            fs::create_directories(root / rel);
            folders.push_back(root / rel);
            vantel::database::SyncStateRecord row;
            row.id = fmt::format("cat-{}", i);
            row.type = "category";
            row.account_id = "acc";
            row.contact_id = fmt::format("contact-{}", i);
            row.name = fs::path(rel).filename().string();
            row.local_path = rel;
            rows.push_back(std::move(row));
        }
        // Files synced earlier, spread over the same folders (their rows only).
        for (int i = 0; i < stored_rows; ++i) {
            vantel::database::SyncStateRecord row;
            row.id = fmt::format("file-{}", i);
            row.type = "file";
            row.account_id = "acc";
            row.contact_id = fmt::format("contact-{}", i % kFolders);
            row.parent_id = fmt::format("cat-{}", i % kFolders);
            row.name = fmt::format("synced-{}.pdf", i);
            row.local_path = contact_folder(i % kFolders) + "/" + row.name;
            row.size = 1024;
            row.is_downloaded = true;
            row.last_synced_at = "2026-12-01T08:00:00.000Z";
            rows.push_back(std::move(row));
        }
        if (auto stored = db->upsert_sync_states_batch(rows); !stored) {
            error = stored.error().to_string();
        }
    }
    ~Drive() {
        db.reset();
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    // The burst: `files` new files, spread round-robin over the folders.
    void write_burst(int files) const {
        for (int f = 0; f < files; ++f) {
            const auto& folder = folders[static_cast<std::size_t>(f % kFolders)];
            std::ofstream(folder / fmt::format("doc-{}.pdf", f)) << "content " << f;
        }
    }

    // Files of the burst with no pending upload row, and rows beyond one per file.
    struct Check {
        std::size_t lost = 0;
        std::size_t extra = 0;
    };
    [[nodiscard]] Check check(int files) const {
        const auto pending =
            db->list_pending_changes().value_or(std::vector<vantel::database::ChangeQueueEntry>{});
        std::set<std::string> paths;
        for (const auto& entry : pending) {
            paths.insert(entry.local_path.value_or(""));
        }
        Check out;
        for (int f = 0; f < files; ++f) {
            const auto& folder = folders[static_cast<std::size_t>(f % kFolders)];
            if (!paths.contains((folder / fmt::format("doc-{}.pdf", f)).string())) {
                ++out.lost;
            }
        }
        out.extra = pending.size() - (static_cast<std::size_t>(files) - out.lost);
        return out;
    }

    fs::path base;
    fs::path root;
    std::vector<fs::path> folders;
    std::shared_ptr<vantel::database::Database> db;
    std::string error;
};

// The baseline: one inotify watch per folder with the watcher's own mask; each read of the queue
// is one burst, written in one transaction: one lstat and one change_queue row per created file.
class BaselineReader {
public:
    BaselineReader(const Drive& drive, int expected) : expected_(expected) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;
        for (int i = 0; i < kFolders; ++i) {
            const auto& folder = drive.folders[static_cast<std::size_t>(i)];
            const int wd = inotify_add_watch(fd_, folder.c_str(), mask);
            if (wd >= static_cast<int>(folders_.size())) {
                folders_.resize(static_cast<std::size_t>(wd) + 1);
            }
            folders_[static_cast<std::size_t>(wd)] = {
                folder.string(),
                fmt::format(R"({{"companyId":null,"contactId":"contact-{}"}})", i)};
        }
        sqlite3_open((drive.base / "vantel.db").c_str(), &db_);
        sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO change_queue (operation, entity_type, entity_id, "
                           "local_path, payload_json, origin) VALUES (?1, ?2, ?3, ?4, ?5, 'local')",
                           -1, &insert_, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    ~BaselineReader() {
        stop_ = true;
        thread_.join();
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
        ::close(fd_);
    }
    BaselineReader(const BaselineReader&) = delete;
    BaselineReader& operator=(const BaselineReader&) = delete;

    // Waits until every file has its row (or the limit passed); false on the limit.
    bool wait(Clock::duration limit) const {
        const auto until = Clock::now() + limit;
        while (!done_ && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done_;
    }

private:
    void run() {
        std::vector<char> buffer(256 * 1024);
        pollfd pfd{fd_, POLLIN, 0};
        int rows = 0;
        while (!stop_ && rows < expected_) {
            if (::poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            std::size_t used = 0;
            while (used + 64 * 1024 <= buffer.size()) {
                const ssize_t n = ::read(fd_, buffer.data() + used, buffer.size() - used);
                if (n <= 0) {
                    break;
                }
                used += static_cast<std::size_t>(n);
            }
            sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
            for (std::size_t off = 0; off < used;) {
                inotify_event ev{};
                std::memcpy(&ev, buffer.data() + off, sizeof ev);
                if ((ev.mask & IN_CREATE) && !(ev.mask & IN_ISDIR)) {
                    const auto& [folder, payload] = folders_[static_cast<std::size_t>(ev.wd)];
                    const std::string path =
                        folder + "/" + (buffer.data() + off + sizeof(inotify_event));
                    struct stat st {};
                    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                        sqlite3_bind_text(insert_, 1, "upload", -1, SQLITE_STATIC);
                        sqlite3_bind_text(insert_, 2, "file", -1, SQLITE_STATIC);
                        sqlite3_bind_null(insert_, 3);
                        sqlite3_bind_text(insert_, 4, path.c_str(), -1, SQLITE_TRANSIENT);
                        sqlite3_bind_text(insert_, 5, payload.c_str(), -1, SQLITE_STATIC);
                        if (sqlite3_step(insert_) == SQLITE_DONE) {
                            ++rows;
                        }
                        sqlite3_reset(insert_);
                    }
                }
                off += sizeof(inotify_event) + ev.len;
            }
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        }
        done_ = rows >= expected_;
    }

    int fd_ = -1;
    int expected_;
    std::vector<std::pair<std::string, std::string>> folders_; // by watch: path, payload
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

struct Run {
    static Run failed(std::string error) {
        Run run;
        run.error = std::move(error);
        return run;
    }

    double cpu_us_per_file = 0;
    double wall_ms = 0;
    Drive::Check check;
    std::size_t overflows = 0;
    std::string error;
};

Run run_baseline(int files) {
    Drive drive("baseline");
    if (!drive.error.empty()) {
        return Run::failed(drive.error);
    }
    BaselineReader reader(drive, files);
    const auto start = Clock::now();
    const ConsumerCpu cpu;
    drive.write_burst(files);
    const bool finished = reader.wait(std::chrono::seconds(60));
    Run run;
    run.cpu_us_per_file = cpu.elapsed_us() / files;
    run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.check = drive.check(files);
    if (!finished) {
        run.error = "the baseline did not see every file";
    }
    return run;
}

Run run_pipeline(int files, int stored_rows) {
    Drive drive("pipeline", stored_rows);
    if (!drive.error.empty()) {
        return Run::failed(drive.error);
    }
    vantel::test::LogCapture watcher_log("vantel_desktop_lib::sync::local_watcher");
    auto wake = std::make_shared<vantel::runtime::WakeSignal>();
    vantel::sync::DriveWatcher slot(drive.root.string(), drive.db);
    vantel::sync::start_local_watcher(slot, {wake, {}});
    if (!slot.running()) {
        return Run::failed("the watcher did not start");
    }
    const auto start = Clock::now();
    const ConsumerCpu cpu;
    drive.write_burst(files);
    // Woken once per written burst of rows; the count is read on this (the subtracted) thread.
    const auto limit = Clock::now() + std::chrono::seconds(files / 500 + 30);
    std::int64_t rows = 0;
    while (rows < files && Clock::now() < limit) {
        (void)wake->wait_for({}, std::chrono::milliseconds(200));
        rows = drive.db->count_pending_changes().value_or(0);
    }
    Run run;
    run.cpu_us_per_file = cpu.elapsed_us() / files;
    run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    vantel::sync::stop_watching(slot);
    run.check = drive.check(files);
    for (const auto& line : watcher_log.lines()) {
        if (line.find("File watcher queue overflowed") != std::string::npos) {
            ++run.overflows;
        }
    }
    return run;
}

void BM_BaselineVsPipeline(benchmark::State& state) {
    for (auto _ : state) {
        double baseline_best = std::numeric_limits<double>::max();
        double pipeline_best = std::numeric_limits<double>::max();
        for (int round = 0; round < kRounds; ++round) {
            const Run baseline = run_baseline(kSmallBurst);
            const Run pipeline = run_pipeline(kSmallBurst, 0);
            for (const Run* run : {&baseline, &pipeline}) {
                if (!run->error.empty()) {
                    state.SkipWithError(run->error.c_str());
                    return;
                }
            }
            fmt::print("  round {}: baseline {:.1f} us/file ({:.0f} ms), pipeline {:.1f} us/file "
                       "({:.0f} ms)\n",
                       round + 1, baseline.cpu_us_per_file, baseline.wall_ms,
                       pipeline.cpu_us_per_file, pipeline.wall_ms);
            baseline_best = std::min(baseline_best, baseline.cpu_us_per_file);
            pipeline_best = std::min(pipeline_best, pipeline.cpu_us_per_file);
            summary.baseline_lost =
                std::max(summary.baseline_lost, baseline.check.lost + baseline.check.extra);
            summary.pipeline_lost =
                std::max(summary.pipeline_lost, pipeline.check.lost + pipeline.check.extra);
        }
        summary.baseline_us = baseline_best;
        summary.pipeline_us = pipeline_best;
        state.counters["baseline_us_per_file"] = baseline_best;
        state.counters["pipeline_us_per_file"] = pipeline_best;
        state.counters["ratio"] = pipeline_best / baseline_best;
    }
}

void BM_Scale(benchmark::State& state) {
    for (auto _ : state) {
        const Run small = run_pipeline(kSmallBurst, kStoredRows);
        const Run large = run_pipeline(kLargeBurst, kStoredRows);
        for (const Run* run : {&small, &large}) {
            if (!run->error.empty()) {
                state.SkipWithError(run->error.c_str());
                return;
            }
        }
        summary.small_us = small.cpu_us_per_file;
        summary.large_us = large.cpu_us_per_file;
        summary.large_wall_ms = large.wall_ms;
        summary.large_lost =
            large.check.lost + large.check.extra + small.check.lost + small.check.extra;
        summary.large_overflows = large.overflows + small.overflows;
        state.counters["ratio"] = large.cpu_us_per_file / small.cpu_us_per_file;
    }
}

BENCHMARK(BM_BaselineVsPipeline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scale)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int read_kernel_setting(const char* path) {
    std::ifstream in(path);
    int value = -1;
    in >> value;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    // "--quick" runs the baseline comparison alone; the rest goes to Google Benchmark.
    std::vector<char*> args;
    std::string filter = "--benchmark_filter=BM_BaselineVsPipeline";
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (quick) {
        args.push_back(filter.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (summary.baseline_us > 0) {
        fmt::print("watcher burst of {} files, CPU per file (best of {}): baseline (drain, stat, "
                   "one row per file, one transaction per read) {:.1f} us, pipeline {:.1f} us, "
                   "ratio {:.2f} (target <= 1.5); lost or doubled: baseline {}, pipeline {} "
                   "(target 0)\n",
                   kSmallBurst, kRounds, summary.baseline_us, summary.pipeline_us,
                   summary.pipeline_us / summary.baseline_us, summary.baseline_lost,
                   summary.pipeline_lost);
    }
    if (summary.large_us > 0) {
        fmt::print(
            "pipeline over a store of {} rows: {} files {:.1f} us/file, {} files {:.1f} "
            "us/file ({:.0f} ms), ratio {:.2f} (target <= 1.3); queue overflows {} "
            "(max_queued_events {}; target 0), lost or doubled {} (target 0)\n",
            kStoredRows, kSmallBurst, summary.small_us, kLargeBurst, summary.large_us,
            summary.large_wall_ms, summary.large_us / summary.small_us, summary.large_overflows,
            read_kernel_setting("/proc/sys/fs/inotify/max_queued_events"), summary.large_lost);
    }
    return 0;
}
