#!/usr/bin/env python3
"""End-to-end check of the application shell: a callback URL given at start-up is handed off to
the file, and a second launch with a callback URL reaches the running instance, which stores the
pair, tells the page and focuses its window."""
import json
import os
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import E2EError, log, main_with, wait_for  # noqa: E402
from silent_bus_name import SilentNameOwner  # noqa: E402

# A keychain that never answers gives up after its time limit (5 s a call) with this line. The
# window must not wait for it: it appears before the keychain gives up. How fast it appears is
# measured by the benchmarks (app_bench), not here: a busy machine must not fail this test.
KEYCHAIN_GAVE_UP = "Timed out waiting for the Secret Service"


def expect(what, actual, wanted):
    if actual != wanted:
        raise E2EError(f"{what}: expected {wanted!r}, got {actual!r}")
    log(f"ok: {what}")


def read_handoff(h):
    path = os.path.join(h.env["XDG_DATA_HOME"], "com.vantel.desktop", "pending_auth.json")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    return json.loads(text), stat.S_IMODE(os.stat(path).st_mode)


def check_no_display(h):
    """Without a display the first instance cannot run: it says why, and exits 1."""
    env = {k: v for k, v in h.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    proc = subprocess.run([h.app], env=env, capture_output=True, timeout=60)
    stderr = proc.stderr.decode(errors="replace")
    expect("exit status without a display", proc.returncode, 1)
    if "error while running application: cannot open display" not in stderr:
        raise E2EError(f"no reason given for the failed start: {stderr!r}")
    log("ok: the failed start names its error")


def log_time(line):
    return datetime.fromisoformat(line.split(" ", 1)[0].replace("Z", "+00:00"))


def check_window_with_silent_keychain(h):
    """The Secret Service's name is owned on the app's bus, but nobody answers: the window still
    appears at once."""
    bus = h._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().decode().strip()
    owner = SilentNameOwner(address, "org.freedesktop.secrets")
    home = tempfile.mkdtemp(dir=h.tmp)
    env = dict(h.env, DBUS_SESSION_BUS_ADDRESS=address, HOME=home,
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    app = subprocess.Popen([h.app], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           start_new_session=True)
    h.procs.append(app)  # ended by the harness if this check does not end it
    lines = []

    def reader():
        for raw in app.stdout:
            lines.append(raw.decode(errors="replace").rstrip("\n"))

    threading.Thread(target=reader, daemon=True).start()
    try:
        def find(text):
            return next((line for line in lines if text in line), None)
        shown = wait_for("the window under a silent keychain", lambda: find("Main window shown"), 60)
        # The keychain's call began at start-up: wait until it gives up, then check the order.
        wait_for("the keychain to give up", lambda: find(KEYCHAIN_GAVE_UP), 60)
        before = lines[:lines.index(shown)]
        if any(KEYCHAIN_GAVE_UP in line for line in before):
            raise E2EError("the window waited for the silent keychain:\n" + "\n".join(lines))
        started = find("Starting Vantel Desktop...")
        delay = (log_time(shown) - log_time(started)).total_seconds()
        log(f"ok: window shown ({delay:.2f} s after start) before the silent keychain gave up")
    finally:
        os.killpg(app.pid, signal.SIGTERM)
        app.wait(10)
        owner.close()


def checks(h):
    check_no_display(h)
    check_window_with_silent_keychain(h)
    h.launch_app(["--automation", "vantel://auth/callback?code=first-code&state=s0"])
    d = h.driver
    wait_for("the embedded page", lambda: d.execute(
        "return document.readyState === 'complete' && location.href.startsWith('vantel-app://app/')"),
        60)
    expect("start-up hand-off file", read_handoff(h), ({"code": "first-code", "state": "s0"}, 0o600))
    # A fresh install's "Launch at startup" is on: start-up writes the autostart entry, so the
    # settings switch shows what the desktop will do.
    entry = os.path.join(h.env["XDG_CONFIG_HOME"], "autostart", "com.vantel.desktop.desktop")
    with open(entry) as f:
        exec_line = next(line for line in f if line.startswith("Exec="))
    expect("autostart entry written at the first start", exec_line.split()[-1], "--minimized")
    expect("is_on_demand_supported", d.execute_async("""
        const done = arguments[arguments.length - 1];
        window.__VANTEL__.invoke('is_on_demand_supported', {}).then(done, e => done(String(e)));"""),
        False)

    d.execute_async("""
        const done = arguments[0];
        window.__e2eEvents = [];
        window.__VANTEL__.listen('auth_callback', e => window.__e2eEvents.push(e.payload))
            .then(() => done(true), e => done(String(e)));
    """)
    code, output = h.run_app_once(["vantel://auth/callback?code=abc+d%2Be&state=xyz"])
    if code != 0:
        raise E2EError(f"the second launch exited with {code}: {output}")
    log("ok: second launch exited 0")
    events = wait_for("the auth_callback event", lambda: d.execute("return window.__e2eEvents"), 30)
    expect("auth_callback payload", events, [{"code": "abc d+e", "state": "xyz"}])
    expect("hand-off file after the second launch", read_handoff(h),
           ({"code": "abc d+e", "state": "xyz"}, 0o600))
    wait_for("the focused window", lambda: d.execute("return document.hasFocus()"), 20)
    log("ok: window focused")

    # Reading the session switches the tray menu; the answer comes after the switch.
    d.execute_async("""
        const done = arguments[0];
        window.__VANTEL__.invoke('get_auth_state', {}).then(done, done);""")
    with open(os.path.join(h.artifacts, "webdriver-and-app.log"), errors="replace") as f:
        criticals = [line for line in f if "-CRITICAL **" in line]
    expect("GLib criticals in the application's output", criticals, [])


if __name__ == "__main__":
    sys.exit(main_with(checks))
