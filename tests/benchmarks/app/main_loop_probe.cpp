// Loaded into vantel-desktop with LD_PRELOAD by the application benchmark: a GLib timeout on the
// default main context (the GTK main loop's) fires every 10 ms and records how late it fired.
// Every firing more than 2 ms late is appended to the file named by VANTEL_BENCH_STALL_LOG as
// "<CLOCK_MONOTONIC milliseconds> <lateness in milliseconds>", so the benchmark can take the
// longest stall inside any time window it chose.
//
// It is active only in a process whose program is vantel-desktop and only when
// VANTEL_BENCH_STALL_LOG is set; there it takes itself out of LD_PRELOAD so that the web and
// network processes start without it. Elsewhere (the WebDriver that launches the application)
// it does nothing.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <glib.h>

namespace {

constexpr guint kIntervalMs = 10;
constexpr gint64 kReportedLatenessUs = 2000;

int log_fd = -1;
gint64 last_fire_us = 0;

gboolean on_tick(gpointer) {
    const gint64 now = g_get_monotonic_time();
    const gint64 late = now - last_fire_us - static_cast<gint64>(kIntervalMs) * 1000;
    last_fire_us = now;
    if (late > kReportedLatenessUs) {
        char line[64];
        const int size =
            std::snprintf(line, sizeof line, "%.3f %.3f\n", now / 1000.0, late / 1000.0);
        if (write(log_fd, line, static_cast<size_t>(size)) < 0) {
            return G_SOURCE_REMOVE;
        }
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
    last_fire_us = g_get_monotonic_time();
    g_timeout_add(kIntervalMs, on_tick, nullptr);
}

} // namespace
