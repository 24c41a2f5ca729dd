#!/usr/bin/env python3
"""Processor time at rest, signed in, against a bare GTK 3 + WebKitGTK window.

For each Drive size (synced files seeded in the stand-in), the application signs in under the
end-to-end harness (Xvfb, private D-Bus session, unlocked keyring), finishes its first sync,
settles, and then its whole process tree (UI, web and network processes) is measured for
`--window` seconds beside a bare window showing a static page on the same display, over the same
seconds. The window is 30 s by default: the dashboard asks for the synced files every 30 s, so
any 30 s window holds exactly one of those polls, and the figure per minute counts both of a
minute's. Time is taken per thread from the kernel's scheduler statistics (nanoseconds), since
the bare window spends a few clock ticks a minute, below what the tick counters resolve.

Targets: at most 3x the bare window at 1,000 files; 100,000 files at most 100x the 1,000 figure.
The default run measures 1,000 files only (a minute and a half: the first sync, up to 30 s until
the dashboard's next poll says Synced, then the window); `--sizes 1000,10000,100000` gives the
full set and the growth ratios (10,000 files take about a minute to sync here; 100,000 files,
every one downloaded, take most of an hour).

Prints the figures and ratios; it fails only when a run cannot be measured at all."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import E2EError, Harness, free_port, log, wait_for  # noqa: E402
from app_bench import (SECRET, Launch, app_pid, count_files, descendants,  # noqa: E402
                       process_name, sign_in)

BARE_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>Vantel Desktop</title></head>
<body style="margin:0; font-family: sans-serif"><main id="root" style="padding: 24px">
<h1>Vantel Drive</h1><p>Synced Files</p><table><tr><td>Doc 1.pdf</td><td>1 KB</td></tr></table>
</main><script>requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.bench.postMessage('shown')));</script></body></html>
"""


def thread_seconds(pid):
    """Processor time of each thread of a process and everything it started, from
    /proc/<pid>/task/<tid>/schedstat (time on a processor, in nanoseconds), by
    "<program>/<thread name>"."""
    spent = {}
    for p in descendants(pid):
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                with open(f"/proc/{p}/task/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
                with open(f"/proc/{p}/task/{tid}/comm") as f:
                    name = f"{process_name(p)}/{f.read().strip()}"
            except (OSError, ValueError, IndexError):
                continue
            spent[(tid, name)] = ns / 1e9
    return spent


def measure_side_by_side(pids, seconds):
    """Processor seconds a minute of each process tree over the same `seconds`, and of the
    threads that spent the most, by name."""
    before = [thread_seconds(p) for p in pids]
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    rates = []
    for pid, old in zip(pids, before):
        by_name = {}
        for (tid, name), now in thread_seconds(pid).items():
            by_name[name] = by_name.get(name, 0) + (now - old.get((tid, name), 0)) / elapsed * 60
        top = sorted(by_name.items(), key=lambda item: -item[1])[:4]
        rates.append((sum(by_name.values()), ", ".join(f"{n} {r:.3f}" for n, r in top)))
    return rates


def synced_at_rest(options, files, bare_page):
    """One Drive size: (application, bare window) processor seconds a minute."""
    h = Harness(options.app, options.artifacts)
    # The sign-in steps keep a main-loop probe's log out of the hand-off copy; none runs here.
    h.env["VANTEL_BENCH_STALL_LOG"] = os.devnull
    with h:
        api_port, web_port = free_port(), free_port()
        standin = h._spawn([options.standin, "--seed", "demo", "--seed-files", str(files),
                            "--api-port", str(api_port), "--web-port", str(web_port),
                            "--update-port", str(free_port()), "--desktop-secret", SECRET],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if not standin.stdout.readline():
            raise E2EError("the stand-in did not start")
        config = os.path.join(h.env["XDG_CONFIG_HOME"], "com.vantel.desktop")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "installation.json"), "w") as f:
            json.dump({"api_base_url": f"http://127.0.0.1:{api_port}/v2",
                       "desktop_secret": SECRET}, f)
        h.start_window_manager()
        h.launch_app(["--automation"])
        wait_for("the embedded page", lambda: h.driver.execute(
            "return document.readyState === 'complete' && !!window.__VANTEL__"), 60)
        pid = app_pid(h)
        contacts = os.path.join(h.env["HOME"], "Vantel Drive", "Contacts")
        logs = os.path.join(h.env["XDG_DATA_HOME"], "com.vantel.desktop", "logs")

        def log_text():
            return "".join(open(os.path.join(logs, n), errors="replace").read()
                           for n in sorted(os.listdir(logs)))

        started = time.monotonic()
        sign_in(h, web_port)
        wait_for(f"the first sync of {files} files", lambda: count_files(contacts) >= files
                 and "Sync cycle complete" in log_text(), options.sync_timeout, interval=1)
        wait_for("the dashboard's list", lambda: h.driver.execute(
            "return document.querySelectorAll('[data-testid=file-row]').length > 0"), 60)
        log(f"{files} files: first sync took {time.monotonic() - started:.1f} s")
        # At rest means the page says so too: its status comes with the sync's events or its
        # next poll, and a spinner left turning would cost more than all the rest.
        badge = "document.querySelector('[data-testid=status-badge]')?.textContent"
        synced = time.monotonic()
        try:
            wait_for("the dashboard to say Synced",
                     lambda: h.driver.execute(f"return {badge} === 'Synced'"), 90, interval=1)
        finally:
            h.driver.screenshot(os.path.join(options.artifacts, f"rest-{files}.png"))
        log(f"  the dashboard said Synced {time.monotonic() - synced:.1f} s after the sync ended")
        env = dict(h.env)
        env.pop("LD_PRELOAD", None)
        bare = Launch([options.bare, bare_page, "900", "600"], env)
        try:
            bare.wait_shown()
            time.sleep(options.settle)
            (app_rate, app_top), (bare_rate, _) = measure_side_by_side(
                [pid, bare.proc.pid], options.window)
        finally:
            bare.stop()
        log(f"  {files} files, the busiest threads (s a minute): {app_top}")
        return app_rate, bare_rate


def run(options):
    sizes = [int(s) for s in options.sizes.split(",")]
    work = tempfile.mkdtemp(prefix="vantel-rest-bench-")
    bare_page = os.path.join(work, "bare-page")
    os.makedirs(bare_page)
    with open(os.path.join(bare_page, "index.html"), "w") as f:
        f.write(BARE_PAGE)
    log(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; "
        f"{options.window} s windows")
    rates = {}
    for files in sizes:
        app_rate, bare_rate = synced_at_rest(options, files, bare_page)
        rates[files] = app_rate
        ratio = app_rate / bare_rate if bare_rate else float("inf")
        goal = " (target <= 3)" if files == 1000 else ""
        log(f"Processor time at rest signed in, {files} synced files: {app_rate:.3f} s a minute "
            f"vs bare window {bare_rate:.3f} s a minute: ratio {ratio:.2f}{goal}")
    if 1000 in rates and rates[1000]:
        for files in sizes:
            if files > 1000:
                goal = " (target <= 100)" if files == 100000 else ""
                log(f"  {files} files against 1000: {rates[files] / rates[1000]:.2f}x{goal}")
    log(f"load average at the end {os.getloadavg()[0]:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--sizes", default="1000",
                        help="Drive sizes in synced files, comma separated (full set: "
                             "1000,10000,100000)")
    parser.add_argument("--window", type=int, default=30,
                        help="seconds measured at rest (30 holds one dashboard poll)")
    parser.add_argument("--settle", type=int, default=5,
                        help="seconds after the bare window is shown before measuring")
    parser.add_argument("--sync-timeout", type=int, default=1800)
    options = parser.parse_args()
    try:
        run(options)
    except E2EError as error:
        log(f"FAILED: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
