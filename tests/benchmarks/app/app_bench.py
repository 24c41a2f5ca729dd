#!/usr/bin/env python3
"""Whole-application benchmarks of vantel-desktop under Xvfb with a private D-Bus session and an
unlocked keyring (the end-to-end harness), against a bare GTK 3 + WebKitGTK window:

1. Start-up: process start to the window mapped ("Main window shown") and to the sign-in
   screen painted ("First screen shown" in the log), against the bare window loading a page of
   the same make from its own app scheme: what the application's first screen loads is read
   from its page first (the entry chunk, the lazy chunks, the stylesheets, the font files), and
   the bare page has an entry module, lazy modules, a stylesheet and the same font files of the
   same sizes; its modules really run (functions parsed and called, as a bundle's start does),
   the entry waits for its lazy modules and builds a sign-in form in the application's font,
   and its stylesheet holds real rules. Each round starts the application and the bare page
   with a cold shader cache, then with the warm one that start left; rounds after one warm-up;
   the median of the paired ratios for each. Targets, warm: window mapped <= 1.1, sign-in
   screen painted <= 1.2; the cold figures are printed beside them. The figure against the
   older baseline (the same few lines of script padded with a comment to the entry chunk's
   size) is printed too: a comment costs next to nothing to parse, so that one hides the cost
   of our own code.
2. Memory at rest: PSS of the whole process tree (UI, web and network processes) 10 s after
   start, signed out, against the bare window (the honest page); runs of both interleaved, the
   median of the paired ratios. Target: ratio <= 1.15.
   Processor time at rest, in the same runs: the processor time of the whole process tree
   (processes it started and reaped included) over the `--rest-window` seconds that follow,
   with the machine's own SANE configuration, per minute. Target: ratio <= 1.2.
3. Main-loop stall during a first sync of many files (default 10,000): a GLib timeout on the
   application's own main loop (tests/benchmarks/app/main_loop_probe.cpp, preloaded) records
   how late it fires every 10 ms; the longest stall between sign-in and the end of the sync.
   Measured with a window manager (openbox) on the display, as on a desktop: without one, GTK
   asks the X server at every painted frame whether one has appeared, and those round trips
   wait behind the server's drawing. Target: <= 50 ms.
4. Memory after that sync: the UI process's RSS, against the same process idle and signed out.
   Target: difference <= 50 MB for 10,000 files.
5. Window with a silent keychain (part of the start-up runs): process start to "Main window
   shown" while the Secret Service's name is owned on the bus but never answers; median of
   three runs. Target: <= 1.5 s (the keychain's own time limit is 5 s a call).

Prints the figures and ratios; it fails only when a run cannot be measured at all.
`--only sync --files N` runs 3 and 4 alone, with N seeded files."""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_harness import E2EError, Harness, free_port, log, wait_for  # noqa: E402
from silent_bus_name import SilentNameOwner  # noqa: E402

SECRET = "0123456789abcdef0123456789abcdef"
FIRST_SCREEN = "First screen shown"
WINDOW_SHOWN = "Main window shown"
PAGE_LOADED = "Page loaded"

INVOKE = """
const [command, args, done] = arguments;
window.__VANTEL__.invoke(command, args).then(
    value => done({ok: true, value}), error => done({ok: false, error}));
"""

BARE_SCRIPT = """const root = document.getElementById('root');
root.innerHTML = '<main class="sign-in"><h1>Vantel Drive</h1>' +
    '<p>Sign in to keep your client documents in step.</p>' +
    '<button>Sign in with Browser</button></main>';
requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.bench.postMessage('shown')));
"""
BARE_STYLE = """.sign-in { display: flex; flex-direction: column; align-items: center; margin-top: 20vh;
    font-family: sans-serif; }
.sign-in button { padding: 8px 16px; }
"""


def padded(text, size, open_mark, close_mark):
    """`text` followed by a comment that brings it to `size` bytes."""
    filler = size - len(text.encode()) - len(open_mark) - len(close_mark)
    return text + open_mark + "x" * max(filler, 0) + close_mark


# The honest page's scripts: modules of the sizes of the application's made of real functions,
# each parsed and called once as a bundle's start-up code is. The entry module loads the lazy
# modules (as many and as large as the chunks the first screen loads), then builds the sign-in
# form with the DOM.
MODULE_START = "const registry = [];\n"
MODULE_FUNCTION = (
    "function part{n}(seed) {{ const item = {{ id: {n}, name: 'part-{n}-' + seed, "
    "tags: ['t{a}', 't{b}'] }}; let sum = 0; for (let i = 0; i < item.name.length; i++) "
    "sum = (sum * 31 + item.name.charCodeAt(i) + {n}) | 0; "
    "item.key = item.tags.join('/') + ':' + sum.toString(16); return item; }}\n"
    "registry.push(part{n}('s{n}'));\n")
LAZY_MODULE_END = "export const parts = registry.length;\n"
SIGN_IN_FORM = """const lazy = await Promise.all(LAZY_MODULES.map((name) => import(name)));
const root = document.getElementById('root');
const make = (tag, className, text) => {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text) element.textContent = text;
    return element;
};
const form = make('form', 'sign-in');
const parts = lazy.reduce((sum, module) => sum + module.parts, registry.length);
form.append(make('h1', '', 'Vantel Drive'),
    make('p', '', 'Sign in to keep your client documents in step (' + parts + ').'),
    make('button', '', 'Sign in with Browser'));
form.addEventListener('submit', (event) => event.preventDefault());
root.append(form);
requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.bench.postMessage('shown')));
"""
STYLE_RULE = ".rule-{n} {{ color: #{n:06x}; padding: {a}px {b}px; border-radius: {b}px; }}\n"


def filled(head, tail, size, unit):
    """`head`, then as many `unit(n)` as fit in `size` bytes with `tail`, then `tail` and a comment
    that makes up the last few bytes."""
    parts, used, n = [head], len(head.encode()) + len(tail.encode()), 0
    while True:
        piece = unit(n)
        if used + len(piece.encode()) + 4 > size:
            break
        parts.append(piece)
        used += len(piece.encode())
        n += 1
    return padded("".join(parts) + tail, size, "/*", "*/")


def module_of_size(tail, size):
    return filled(MODULE_START, tail, size,
                  lambda n: MODULE_FUNCTION.format(n=n, a=n % 7, b=n % 11))


def honest_style(head, size):
    return filled(head, "", size, lambda n: STYLE_RULE.format(n=n, a=n % 9, b=n % 5))


# What the first screen loads, read from the application's own page once that screen is shown:
# the entry script, the chunks it fetched (the preload links its loader adds for each one), the
# stylesheets, and the files of the font faces that were loaded. The web view keeps no resource
# timing for its app scheme, so the page's elements and style rules are read instead.
FIRST_SCREEN_FILES = """
const paths = (urls) => urls.map((url) => new URL(url, location.href).pathname);
const scripts = paths([...document.scripts].filter((s) => s.src).map((s) => s.src));
const chunks = paths([...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href));
const styles = paths([...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href));
const loaded = new Set([...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
const faces = [];
for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
        if (!(rule instanceof CSSFontFaceRule)) continue;
        if (!loaded.has(rule.style.getPropertyValue('font-family'))) continue;
        const urls = [...rule.style.getPropertyValue('src').matchAll(/url\\(["']?([^"')]+)["']?\\)/g)]
            .map((m) => new URL(m[1], sheet.href || location.href).pathname);
        faces.push({ css: rule.cssText, base: sheet.href || location.href, urls });
    }
}
return { scripts, chunks, styles, faces };
"""


def first_screen_files(h, settle=2.0):
    """Starts the application under automation, signed out, and lists what its first screen
    loaded (see FIRST_SCREEN_FILES); the chunks loaded beside the screen have `settle` seconds to
    come."""
    h.launch_app(["--automation"])
    pid = app_pid(h)
    try:
        d = h.driver
        wait_for("the first screen", lambda: d.execute(
            "return document.documentElement.hasAttribute('data-first-screen')"), 60)
        time.sleep(settle)
        d.execute_async("const done = arguments[0]; document.fonts.ready.then(() => done(true));")
        return d.execute(FIRST_SCREEN_FILES)
    finally:
        h.driver.quit()
        try:
            wait_for("the application to end", lambda: not os.path.exists(f"/proc/{pid}"), 20)
        except E2EError:
            os.kill(pid, signal.SIGKILL)


def write_bare_page(ui_dist, folder, loaded, honest):
    """The bare window's page: index.html, an entry script, the lazy scripts, one stylesheet and
    the font files, each as large as the application's own that its first screen loads (`loaded`,
    from first_screen_files). Honest: real code and rules, the font faces declared as the
    application declares them and used by the form; otherwise the entry script and stylesheet
    are a few lines padded with a comment, as large as the entry chunk and the stylesheets (no
    lazy scripts, no font)."""
    def size(path):
        return os.path.getsize(os.path.join(ui_dist, path.lstrip("/")))

    index = open(os.path.join(ui_dist, "index.html")).read()
    entry = loaded["scripts"]
    chunks = [c for c in dict.fromkeys(loaded["chunks"]) if c not in entry]
    entry_size = sum(size(s) for s in entry)
    chunk_sizes = [size(c) for c in chunks]
    style_size = sum(size(s) for s in loaded["styles"])
    fonts = list(dict.fromkeys(url for face in loaded["faces"] for url in face["urls"]))
    html = ('<!doctype html>\n<html lang="en"><head><meta charset="UTF-8" />'
            '<title>Vantel Desktop</title>'
            '<script type="module" src="/bare.js"></script>'
            '<link rel="stylesheet" href="/bare.css"></head>'
            '<body style="margin:0"><div id="root"></div></body></html>\n')
    files = {}
    if honest:
        names = [f"/lazy-{i}.js" for i in range(len(chunks))]
        files["bare.js"] = module_of_size(
            f"const LAZY_MODULES = {json.dumps(names)};\n" + SIGN_IN_FORM, entry_size)
        for name, chunk_size in zip(names, chunk_sizes):
            files[name.lstrip("/")] = module_of_size(LAZY_MODULE_END, chunk_size)
        faces, families = [], []
        for face in loaded["faces"]:
            css = face["css"]
            for url in face["urls"]:
                css = re.sub(r'url\(["\']?[^"\')]*' + re.escape(os.path.basename(url)) +
                             r'["\']?\)', f'url("/fonts/{os.path.basename(url)}")', css)
            faces.append(css + "\n")
            family = re.search(r'font-family:\s*("[^"]+"|\'[^\']+\'|[^;]+);', css)
            if family:
                families.append(family.group(1).strip())
        font_stack = ", ".join(families + ["sans-serif"])
        head = "".join(faces) + BARE_STYLE.replace("font-family: sans-serif", f"font-family: {font_stack}")
        files["bare.css"] = honest_style(head, style_size)
    else:
        files["bare.js"] = padded(BARE_SCRIPT, entry_size, "/*", "*/")
        files["bare.css"] = padded(BARE_STYLE, style_size, "/*", "*/")
    files["index.html"] = padded(html, len(index.encode()), "<!--", "-->")
    os.makedirs(os.path.join(folder, "fonts"), exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    if honest:
        for url in fonts:
            shutil.copyfile(os.path.join(ui_dist, url.lstrip("/")),
                            os.path.join(folder, "fonts", os.path.basename(url)))
    return {"entry": entry_size, "chunks": chunk_sizes, "styles": style_size,
            "fonts": [size(url) for url in fonts]}


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue += children.get(current, [])
    return found


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_parts(pid):
    """The resident memory of a process by kind, in MB: its own heap and stacks (anonymous), the
    pages of its program and libraries (file), and memory shared with other processes."""
    return [(name, status_kb(pid, field) / 1024)
            for name, field in (("anonymous", "RssAnon"), ("file", "RssFile"),
                                ("shared", "RssShmem"))]


def memory_kb(pid):
    """(PSS, private) of one process in kB. PSS shares pages with every process that maps them,
    other programs on the machine included; the private part is this process's alone."""
    pss = private = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
    except OSError:
        pass
    return pss, private


def tree_cpu_seconds(pid):
    """Processor time (user and system) of a process and everything it started: the live ones,
    and through their counters, the ones they have reaped."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        total += sum(int(x) for x in fields[11:15])  # utime, stime, cutime, cstime
    return total / ticks


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree_memory(pid):
    """Total PSS and private memory (MB) of a process and everything it started, and the PSS of
    each program."""
    shares, private = {}, 0
    for p in descendants(pid):
        pss, own = memory_kb(p)
        name = process_name(p)
        shares[name] = shares.get(name, 0) + pss
        private += own
    return (sum(shares.values()) / 1024, private / 1024,
            {k: round(v / 1024, 1) for k, v in shares.items() if v})


class Launch:
    """One process started for a measurement; its output is read for the two progress lines."""

    def __init__(self, argv, env):
        self.argv = argv
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.seen = {}
        self.tail = []
        self.shown = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            now = time.monotonic()
            line = raw.decode(errors="replace")
            self.tail = (self.tail + [line])[-20:]
            for mark in (WINDOW_SHOWN, PAGE_LOADED, FIRST_SCREEN):
                if mark in line and mark not in self.seen:
                    self.seen[mark] = (now - self.started) * 1000
                    if mark == FIRST_SCREEN:
                        self.shown.set()

    def wait_shown(self, timeout=60):
        if not self.shown.wait(timeout):
            raise E2EError("{}: no first screen within {} s (exit status {}); last output:\n{}".format(
                os.path.basename(self.argv[0]), timeout, self.proc.poll(), "".join(self.tail)))
        return self.seen[FIRST_SCREEN]

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(15)
        # The web and network processes end once the UI process is gone.
        time.sleep(0.3)


def plain_env(h):
    env = dict(h.env)
    env.pop("LD_PRELOAD", None)
    env.pop("VANTEL_BENCH_STALL_LOG", None)
    return env


def paired_ratio_line(name, ours, bare, target=None):
    """The median of the paired runs' ratios, with their range, beside the medians of each."""
    ratios = [a / b for a, b in zip(ours, bare) if b]
    if not ratios:
        log(f"{name}: not measured")
        return
    goal = f" (target <= {target})" if target else ""
    log(f"{name}: {statistics.median(ours):.0f} ms vs bare window "
        f"{statistics.median(bare):.0f} ms: ratio {statistics.median(ratios):.2f} "
        f"[{min(ratios):.2f}-{max(ratios):.2f}]{goal}")


START_MARKS = (("window mapped", WINDOW_SHOWN), ("page loaded", PAGE_LOADED),
               ("first screen", FIRST_SCREEN))

# Mesa keeps the shaders it has compiled (the software rasterizer's too) in this folder of the
# cache home; WebKit's own caches there hold nothing the first screen reads from its app scheme.
SHADER_CACHE = "mesa_shader_cache"


def bench_start_up(h, options, bare_page, padded_page):
    """Rounds of the application, the honest bare page and the comment-padded one, one after the
    other, so each round shares the machine's load of the moment. The application and the honest
    page start twice a round: with a cold shader cache (emptied just before), then with the warm
    one that start left. Each kind has a cache home of its own, so a warm start finds the shaders
    of its own page; the comment-padded page starts warm only."""
    kinds = (("app", [h.app]), ("bare", [options.bare, bare_page, "900", "600"]),
             ("padded", [options.bare, padded_page, "900", "600"]))
    caches = {kind: os.path.join(h.tmp, f"start-up-cache-{kind}") for kind, _ in kinds}
    series = [(kind, "cold") for kind in ("app", "bare")] + [
        (kind, "warm") for kind, _ in kinds]
    seen = {key: {mark: [] for _, mark in START_MARKS} for key in series}
    for run in range(options.runs + 1):
        for kind, argv in kinds:
            for cache in ("cold", "warm"):
                if (kind, cache) not in seen:
                    continue
                if cache == "cold":
                    shutil.rmtree(os.path.join(caches[kind], SHADER_CACHE), ignore_errors=True)
                launch = Launch(argv, dict(plain_env(h), XDG_CACHE_HOME=caches[kind]))
                try:
                    launch.wait_shown()
                finally:
                    launch.stop()
                if run == 0:
                    continue  # warm-up: first use of the data folders and the page cache
                for _, mark in START_MARKS:
                    seen[(kind, cache)][mark].append(launch.seen.get(mark, float("nan")))
    for kind, cache in series:
        log(f"start-up {kind}, {cache} shader cache: " + "; ".join(
            f"{name} {[round(t) for t in seen[(kind, cache)][mark]]} ms"
            for name, mark in START_MARKS))
    for cache in ("warm", "cold"):
        app, bare = seen[("app", cache)], seen[("bare", cache)]
        goal = (lambda target: target) if cache == "warm" else (lambda target: None)
        log(f"Start-up with a {cache} shader cache, process start to ..., median of "
            f"{options.runs} paired runs [range]:")
        paired_ratio_line("  window mapped", app[WINDOW_SHOWN], bare[WINDOW_SHOWN], goal(1.1))
        paired_ratio_line("  page loaded", app[PAGE_LOADED], bare[PAGE_LOADED])
        paired_ratio_line("  sign-in screen painted", app[FIRST_SCREEN], bare[FIRST_SCREEN],
                          goal(1.2))
    paired_ratio_line("Start-up, warm: sign-in screen painted, against the comment-padded page",
                      seen[("app", "warm")][FIRST_SCREEN], seen[("padded", "warm")][FIRST_SCREEN])


def bench_window_with_silent_keychain(h):
    """The window must not wait for a keychain that does not answer (it gives up after 5 s)."""
    bus = h._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().decode().strip()
    owner = SilentNameOwner(address, "org.freedesktop.secrets")
    times = []
    try:
        for _ in range(3):
            home = tempfile.mkdtemp(dir=h.tmp)
            env = dict(plain_env(h), DBUS_SESSION_BUS_ADDRESS=address, HOME=home,
                       XDG_DATA_HOME=os.path.join(home, "data"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"))
            launch = Launch([h.app], env)
            try:
                wait_for("the window", lambda: WINDOW_SHOWN in launch.seen, 60)
            finally:
                launch.stop()
            times.append(launch.seen[WINDOW_SHOWN])
    finally:
        owner.close()
    log(f"Window with a silent keychain (process start to window shown, median of "
        f"{[round(t) for t in times]} ms): {statistics.median(times):.0f} ms (target <= 1500)")


def bench_at_rest(h, options, bare_page):
    """PSS moves with what else runs on the machine (shared pages are split among every process
    that maps them), so runs of both are interleaved and each app run is compared with the bare
    run beside it. The processor time is taken in the same runs, after the memory."""
    env = plain_env(h)
    env.pop("SANE_CONFIG_DIR", None)  # the machine's own scanner configuration
    results = {"app": [], "bare": []}
    cpu = {"app": [], "bare": []}
    for _ in range(options.rest_runs):
        for kind, argv in (("app", [h.app]), ("bare", [options.bare, bare_page, "900", "600"])):
            launch = Launch(argv, env)
            try:
                launch.wait_shown()
                time.sleep(max(0.0, launch.started + 10 - time.monotonic()))
                results[kind].append(tree_memory(launch.proc.pid))
                before, started = tree_cpu_seconds(launch.proc.pid), time.monotonic()
                time.sleep(options.rest_window)
                spent = tree_cpu_seconds(launch.proc.pid) - before
                cpu[kind].append(spent / (time.monotonic() - started) * 60)
            finally:
                launch.stop()
            pss, private, shares = results[kind][-1]
            log(f"memory at rest {kind}: {pss:.0f} MB PSS {shares}, {private:.0f} MB private; "
                f"processor {cpu[kind][-1]:.3f} s a minute")
    # Each app run is compared with the bare run next to it, when the rest of the machine was
    # most alike; the median of those ratios is the figure.
    ratios = [a[0] / b[0] for a, b in zip(results["app"], results["bare"])]
    private_ratios = [a[1] / b[1] for a, b in zip(results["app"], results["bare"])]
    median = {kind: statistics.median(r[0] for r in runs) for kind, runs in results.items()}
    log(f"Memory at rest (PSS of the process tree 10 s after start): {median['app']:.0f} MB vs "
        f"bare window {median['bare']:.0f} MB (medians of {options.rest_runs}); ratio "
        f"{statistics.median(ratios):.2f}, median of the paired runs' "
        f"{[round(r, 2) for r in ratios]} (target <= 1.15)")
    log(f"  private memory alone: ratio {statistics.median(private_ratios):.2f}")
    cpu_ratios = [a / b if b else float("inf") for a, b in zip(cpu["app"], cpu["bare"])]
    log(f"Processor time at rest (whole process tree over {options.rest_window} s, signed out, "
        f"stock SANE configuration): {statistics.median(cpu['app']):.3f} s a minute vs bare "
        f"window {statistics.median(cpu['bare']):.3f} s a minute; ratio "
        f"{statistics.median(cpu_ratios):.2f}, median of the paired runs' "
        f"{[round(r, 2) for r in cpu_ratios]} (target <= 1.2)")


def count_files(root):
    return sum(len(names) for _, _, names in os.walk(root))


def app_pid(h):
    """The UI process the WebDriver started."""
    for pid in descendants(h.driver_proc.pid):
        try:
            if os.readlink(f"/proc/{pid}/exe") == h.app:
                return pid
        except OSError:
            continue
    raise E2EError("the application process was not found")


def longest_stall(stall_log, start, end, skip=None):
    """The longest lateness recorded between `start` and `end` (monotonic seconds), leaving out
    the (start, end) interval `skip`."""
    worst = 0.0
    with open(stall_log) as f:
        for line in f:
            at, late = (float(x) / 1000 for x in line.split()[:2])
            if skip and skip[0] <= at <= skip[1]:
                continue
            if start <= at <= end:
                worst = max(worst, late * 1000)
    return worst


def worst_stalls(stall_log, start, end, count=5):
    """The `count` longest stalls between `start` and `end` (monotonic seconds), as text: how
    long, the wall-clock time it ended, and how the main thread spent it."""
    to_wall = time.time() - time.monotonic()
    found = []
    with open(stall_log) as f:
        for line in f:
            at, late, running, waiting = (float(x) for x in line.split())
            if start <= at / 1000 <= end:
                found.append((late, at / 1000 + to_wall, running, waiting))
    found.sort(reverse=True)
    return [f"{late:.0f} ms at {time.strftime('%H:%M:%S', time.gmtime(wall))}."
            f"{int(wall % 1 * 1000):03d} ({running:.0f} ms running, {waiting:.0f} ms waiting "
            f"for a processor)" for late, wall, running, waiting in found[:count]]


def sign_in(h, web_port):
    d = h.driver
    call = lambda command, args=None: d.execute_async(INVOKE, command, args or {})
    pkce = call("start_auth")["value"]
    web = http.client.HTTPConnection("127.0.0.1", web_port, timeout=10)
    web.request("GET", f"/desktop-auth?code_challenge={pkce['code_challenge']}&state={pkce['state']}")
    callback = web.getresponse().getheader("Location") or ""
    # The hand-off copy of the application starts and ends on its own main loop: it must not
    # write into the stall log of the running one.
    stall_log = h.env.pop("VANTEL_BENCH_STALL_LOG")
    try:
        code, output = h.run_app_once([callback])
    finally:
        h.env["VANTEL_BENCH_STALL_LOG"] = stall_log
    if code != 0:
        raise E2EError(f"the sign-in hand-off failed: {output[-2000:]}")
    pair = wait_for("the sign-in callback", lambda: (
        lambda r: r["value"] if r["ok"] and r["value"] else None)(call("check_pending_auth")), 30)
    answer = call("exchange_code", {"request": {"code": pair["code"], "code_verifier":
                                                pkce["code_verifier"], "state": pair["state"]}})
    if not (answer["ok"] and answer["value"]["success"]):
        raise E2EError(f"the code exchange failed: {answer}")
    # The page learns of the session the way it does at start, and shows what a signed-in user
    # sees while the first sync runs.
    reloaded = time.monotonic()
    d.execute("location.reload()")
    return reloaded


def bench_large_sync(h, options, web_port):
    files = options.files
    h.start_window_manager()
    h.launch_app(["--automation"])
    d = h.driver
    wait_for("the embedded page", lambda: d.execute(
        "return document.readyState === 'complete' && !!window.__VANTEL__"), 60)
    pid = app_pid(h)
    time.sleep(5)
    idle_rss = status_kb(pid, "VmRSS") / 1024
    idle_parts = rss_parts(pid)
    log(f"UI process idle and signed out: RSS {idle_rss:.0f} MB")

    contacts = os.path.join(h.env["HOME"], "Vantel Drive", "Contacts")
    logs = os.path.join(h.env["XDG_DATA_HOME"], "com.vantel.desktop", "logs")

    def log_text():
        return "".join(open(os.path.join(logs, n), errors="replace").read()
                       for n in sorted(os.listdir(logs)))

    screens_before = log_text().count(FIRST_SCREEN)
    started = time.monotonic()
    reloaded = sign_in(h, web_port)
    wait_for("the signed-in screen", lambda: log_text().count(FIRST_SCREEN) > screens_before, 60)
    shown = time.monotonic()
    wait_for(f"the first sync of {files} files", lambda: count_files(contacts) >= files
             and "Sync cycle complete" in log_text(), options.sync_timeout, interval=1)
    finished = time.monotonic()
    log(f"first sync of {count_files(contacts)} files took {finished - started:.1f} s "
        f"(sign-in included)")
    time.sleep(1)  # the probe writes its lines from a thread of its own: let the last ones land
    stall_log = h.env["VANTEL_BENCH_STALL_LOG"]
    with_reload = longest_stall(stall_log, started, finished)
    stall = longest_stall(stall_log, started, finished, skip=(reloaded, shown))
    log(f"Main-loop stall during the first sync of {files} files: longest {stall:.0f} ms "
        f"(target <= 50 ms); {with_reload:.0f} ms with the page reload after sign-in")
    log("  longest stalls (wall clock, to read beside the app's log): " +
        "; ".join(worst_stalls(stall_log, started, finished)))
    time.sleep(3)
    synced_rss = status_kb(pid, "VmRSS") / 1024
    log(f"Memory of the UI process: RSS {synced_rss:.0f} MB after the sync vs {idle_rss:.0f} MB "
        f"idle and signed out: difference {synced_rss - idle_rss:.0f} MB (target <= 50 MB)")
    log("  of which " + ", ".join(f"{name} {after - before:+.0f} MB" for (name, before), (_, after)
                                  in zip(idle_parts, rss_parts(pid))))


def run(options):
    h = Harness(options.app, options.artifacts)
    work = tempfile.mkdtemp(prefix="vantel-app-bench-")
    h.env["LD_PRELOAD"] = options.probe
    h.env["VANTEL_BENCH_STALL_LOG"] = os.path.join(work, "stalls.txt")
    with h:
        api_port, web_port = free_port(), free_port()
        standin = h._spawn([options.standin, "--seed", "demo", "--seed-files", str(options.files),
                            "--api-port", str(api_port), "--web-port", str(web_port),
                            "--update-port", str(free_port()), "--desktop-secret", SECRET],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # It prints its addresses once it answers.
        if not standin.stdout.readline():
            raise E2EError("the stand-in did not start")
        config = os.path.join(h.env["XDG_CONFIG_HOME"], "com.vantel.desktop")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "installation.json"), "w") as f:
            json.dump({"api_base_url": f"http://127.0.0.1:{api_port}/v2", "desktop_secret": SECRET}, f)
        bare_page = os.path.join(work, "bare-page")
        padded_page = os.path.join(work, "padded-bare-page")
        if "startup" in options.only or "rest" in options.only:
            loaded = first_screen_files(h)
            log("the first screen loads: " + ", ".join(
                loaded["scripts"] + loaded["chunks"] + loaded["styles"] +
                [url for face in loaded["faces"] for url in face["urls"]]))
            sizes = write_bare_page(options.ui_dist, bare_page, loaded, honest=True)
            write_bare_page(options.ui_dist, padded_page, loaded, honest=False)
            log(f"page: entry script {sizes['entry']} bytes, {len(sizes['chunks'])} lazy scripts "
                f"{sum(sizes['chunks'])} bytes, stylesheets {sizes['styles']} bytes, "
                f"{len(sizes['fonts'])} font files {sum(sizes['fonts'])} bytes")
        log(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        if "startup" in options.only:
            bench_start_up(h, options, bare_page, padded_page)
            bench_window_with_silent_keychain(h)
        if "rest" in options.only:
            bench_at_rest(h, options, bare_page)
        if "sync" in options.only:
            bench_large_sync(h, options, web_port)
        log(f"load average at the end {os.getloadavg()[0]:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--ui-dist", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--rest-runs", type=int, default=3)
    parser.add_argument("--rest-window", type=int, default=30,
                        help="seconds of processor time measured at rest")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--sync-timeout", type=int, default=600)
    parser.add_argument("--only", default="startup,rest,sync")
    options = parser.parse_args()
    try:
        run(options)
    except E2EError as error:
        log(f"FAILED: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
