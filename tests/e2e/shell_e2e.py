#!/usr/bin/env python3
"""End-to-end check of the application shell: a callback URL given at start-up is handed off to
the file, and a second launch with a callback URL reaches the running instance, which stores the
pair, tells the page and focuses its window."""
import json
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import E2EError, log, main_with, wait_for  # noqa: E402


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


def checks(h):
    check_no_display(h)
    h.launch_app(["--automation", "vantel://auth/callback?code=first-code&state=s0"])
    d = h.driver
    wait_for("the embedded page", lambda: d.execute(
        "return document.readyState === 'complete' && location.href.startsWith('vantel-app://app/')"),
        60)
    expect("start-up hand-off file", read_handoff(h), ({"code": "first-code", "state": "s0"}, 0o600))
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


if __name__ == "__main__":
    sys.exit(main_with(checks))
