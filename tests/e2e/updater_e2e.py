#!/usr/bin/env python3
"""End-to-end check of the updater: the real application asks the stand-in's update feed for a
newer version, downloads it with progress events through the bridge, and refuses a package
that is not signed with the built-in update key, leaving its own program untouched."""
import hashlib
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import E2EError, free_port, log, main_with, wait_for  # noqa: E402

INSTALL = """
const [rid, done] = arguments;
const events = [];
window.__VANTEL__.listen('updater://download/' + rid, e => events.push(e.payload)).then(unlisten =>
    window.__VANTEL__.invoke('plugin:updater|download_and_install', {rid}).then(
        value => { unlisten(); done({ok: true, value, events}); },
        error => { unlisten(); done({ok: false, error, events}); }));
"""

INVOKE = """
const [command, args, done] = arguments;
window.__VANTEL__.invoke(command, args).then(
    value => done({ok: true, value}), error => done({ok: false, error}));
"""


def expect(what, condition, detail):
    if not condition:
        raise E2EError(f"{what}: {detail!r}")
    log(f"ok: {what}")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def checks(h):
    work = os.path.join(h.tmp, "update")
    os.makedirs(work)
    # A signing key that is not the application's: the feed's package must be refused.
    subprocess.run(["minisign", "-G", "-W", "-p", f"{work}/test.pub", "-s", f"{work}/test.key"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    package = os.path.join(work, "vantel-desktop")
    with open(package, "wb") as f:
        f.write(b"\x7fELF not really the next version\n" * 40000)
    subprocess.run(["minisign", "-S", "-s", f"{work}/test.key", "-m", package, "-x",
                    f"{package}.minisig", "-t", "vantel-desktop 9.9.9"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    # The application runs from a copy, so that nothing in the build can be replaced.
    app_dir = os.path.join(h.tmp, "app")
    os.makedirs(app_dir)
    app_copy = os.path.join(app_dir, "vantel-desktop")
    shutil.copy2(h.app, app_copy)
    before = digest(app_copy)
    standin = os.path.join(os.path.dirname(h.app), "vantel-standin")
    update_port = free_port()
    h._spawn([standin, "--api-port", str(free_port()), "--web-port", str(free_port()),
              "--update-port", str(update_port), "--update-version", "9.9.9",
              "--update-package", package, "--update-signature", f"{package}.minisig"],
             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The installation points the updater at the stand-in's feed (the driver's environment is
    # fixed already, so through installation.json).
    config = os.path.join(h.env["XDG_CONFIG_HOME"], "com.vantel.desktop")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "installation.json"), "w") as f:
        json.dump({"update_url": f"http://127.0.0.1:{update_port}/latest.json"}, f)
    h.app = app_copy
    h.launch_app(["--automation"])
    d = h.driver
    wait_for("the embedded page", lambda: d.execute(
        "return document.readyState === 'complete' && !!window.__VANTEL__"), 60)

    check = wait_for("an update check that reaches the feed", lambda: (
        lambda r: r if r.get("ok") or "connect" not in str(r.get("error")) else None)(
        d.execute_async(INVOKE, "plugin:updater|check", {})), 30)
    expect("the feed offers 9.9.9", check.get("ok") and check["value"]["version"] == "9.9.9"
           and check["value"]["currentVersion"] == "1.0.11", check)

    bad_args = d.execute_async(INVOKE, "plugin:updater|download_and_install", {"rid": "one"})
    expect("a mistyped handle is refused", not bad_args["ok"] and str(bad_args["error"]).startswith(
        "invalid args `rid` for command `plugin:updater|download_and_install`"), bad_args)

    result = d.execute_async(INSTALL, check["value"]["rid"], timeout=120)
    kinds = [e.get("event") for e in result["events"]]
    # The signature is checked against the application's key before the download: a package
    # signed with another key is refused before a byte of it is fetched.
    expect("nothing is downloaded for a signature made with another key", kinds == [], kinds)
    expect("a package signed with another key is refused",
           not result["ok"] and "not with the application's update key" in result["error"], result)
    expect("the program is untouched", digest(app_copy) == before, "changed")
    expect("nothing was left beside it", os.listdir(app_dir) == ["vantel-desktop"], os.listdir(app_dir))
    d.screenshot(os.path.join(h.artifacts, "updater.png"))


if __name__ == "__main__":
    sys.exit(main_with(checks))
