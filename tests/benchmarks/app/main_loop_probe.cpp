// Loaded into vantel-desktop with LD_PRELOAD by the application benchmark: a GLib timeout on the
// default main context (the GTK main loop's) fires every 10 ms and records how late it fired.
// Every firing more than 2 ms late is appended to the file named by VANTEL_BENCH_STALL_LOG as
// "<CLOCK_MONOTONIC milliseconds> <lateness in milliseconds> <running ms> <waiting ms>", so the
// benchmark can take the longest stall inside any time window it chose. The last two say how
// the main thread spent the time since the previous firing (from the kernel's schedstat): on a
// processor, or runnable but waiting for one; the rest of the interval it was asleep or blocked.
// The lines are written by a thread of the probe's own: a write can wait hundreds of
// milliseconds for the disk while the sync fills it, and on the main loop that wait would itself
// be measured as a stall.
//
// It is active only in a process whose program is vantel-desktop and only when
// VANTEL_BENCH_STALL_LOG is set; there it takes itself out of LD_PRELOAD so that the web and
// network processes start without it. Elsewhere (the WebDriver that launches the application)
// it does nothing.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <glib.h>

namespace {

constexpr guint kIntervalMs = 10;
constexpr gint64 kReportedLatenessUs = 2000;

int log_fd = -1;
int schedstat_fd = -1;
gint64 last_fire_us = 0;

struct Schedstat {
    gint64 running_ns = 0;
    gint64 waiting_ns = 0;
};
Schedstat last_schedstat;

struct Lateness {
    gint64 at_us;
    gint64 late_us;
    Schedstat spent;
};

// The main thread's time on a processor and waiting for one so far (zeros when unreadable).
Schedstat read_schedstat() {
    Schedstat now;
    char text[128];
    const ssize_t size = schedstat_fd < 0 ? -1 : pread(schedstat_fd, text, sizeof text - 1, 0);
    if (size > 0) {
        text[size] = '\0';
        long long running = 0;
        long long waiting = 0;
        if (std::sscanf(text, "%lld %lld", &running, &waiting) == 2) {
            now = {running, waiting};
        }
    }
    return now;
}
// Handed from the main loop to the writer. Never freed: the writer runs until the process ends.
struct Pending {
    std::mutex mutex;
    std::condition_variable added;
    std::vector<Lateness> entries;
};
Pending* pending = nullptr;

void write_lines() {
    std::vector<Lateness> batch;
    for (;;) {
        {
            std::unique_lock lock(pending->mutex);
            pending->added.wait(lock, [] { return !pending->entries.empty(); });
            std::swap(batch, pending->entries);
        }
        std::string text;
        for (const auto& entry : batch) {
            char line[64];
            const int size = std::snprintf(
                line, sizeof line, "%.3f %.3f %.3f %.3f\n", entry.at_us / 1000.0,
                entry.late_us / 1000.0, entry.spent.running_ns / 1e6, entry.spent.waiting_ns / 1e6);
            text.append(line, static_cast<size_t>(size));
        }
        batch.clear();
        if (write(log_fd, text.data(), text.size()) < 0) {
            return;
        }
    }
}

gboolean on_tick(gpointer) {
    const gint64 now = g_get_monotonic_time();
    const gint64 late = now - last_fire_us - static_cast<gint64>(kIntervalMs) * 1000;
    last_fire_us = now;
    const Schedstat stat = read_schedstat();
    const Schedstat spent{stat.running_ns - last_schedstat.running_ns,
                          stat.waiting_ns - last_schedstat.waiting_ns};
    last_schedstat = stat;
    if (late > kReportedLatenessUs) {
        {
            std::lock_guard lock(pending->mutex);
            pending->entries.push_back({now, late, spent});
        }
        pending->added.notify_one();
    }
    return G_SOURCE_CONTINUE;
}

bool is_application() {
    char path[4096];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) {
        return false;
    }
    path[size] = '\0';
    const std::string program(path);
    return program.ends_with("/vantel-desktop");
}

__attribute__((constructor)) void start_probe() {
    const char* target = std::getenv("VANTEL_BENCH_STALL_LOG");
    if (target == nullptr || !is_application()) {
        return;
    }
    unsetenv("LD_PRELOAD");
    log_fd = open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) {
        return;
    }
    pending = new Pending();
    std::thread(write_lines).detach();
    // The constructor runs on the main thread, the one the GTK main loop will run on.
    schedstat_fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    last_schedstat = read_schedstat();
    last_fire_us = g_get_monotonic_time();
    g_timeout_add(kIntervalMs, on_tick, nullptr);
}

} // namespace
