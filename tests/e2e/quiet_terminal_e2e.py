#!/usr/bin/env python3
"""End-to-end check of what the application prints in the terminal it was started from, through
a user's first minutes: a start, a second launch handing over a sign-in callback, the folder
chooser (with clicks on the main window behind it; then a folder's path typed and Enter), a web
page opened in the browser, and "Quit Vantel" from the tray menu. No line may be a GLib/GTK
CRITICAL, the browser's own output must not reach the terminal, and the normal signed-out start
is no warning."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import E2EError, log, main_with, wait_for  # noqa: E402

TRAY_MENU = "/org/ayatana/NotificationItem/vantel_main/Menu"
CHOOSER_TITLE = "Pick a folder"


def app_output(h):
    with open(os.path.join(h.artifacts, "webdriver-and-app.log"), errors="replace") as f:
        return f.read()


def install_noisy_browser(h):
    """The desktop's web browser: a program that prints on both its outputs and leaves a mark."""
    mark = os.path.join(h.tmp, "browser-ran")
    program = os.path.join(h.tmp, "noisy-browser")
    with open(program, "w") as f:
        f.write(f"#!/bin/sh\necho NOISY-BROWSER-OUTPUT\necho NOISY-BROWSER-ERROR >&2\n"
                f"echo \"$1\" > '{mark}'\n")
    os.chmod(program, 0o755)
    applications = os.path.join(h.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "noisy-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Noisy Browser\nExec={program} %u\n"
                "NoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(h.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(h.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=noisy-browser.desktop\n"
                "x-scheme-handler/https=noisy-browser.desktop\n")
    return mark


def invoke(d, command, args):
    return d.execute_async("""
        const [command, args, done] = arguments;
        window.__VANTEL__.invoke(command, args).then(v => done({ok: v}), e => done({error: String(e)}));""",
                           command, args)


def visible_window(h, title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           env=h.env, capture_output=True, text=True, timeout=10)
    return found.stdout.split()


def open_folder_chooser(h, d):
    """Asks for a folder as the page does; gives the chooser's X window. The answer is kept in
    the page until chooser_answer reads it."""
    d.execute("""
        window.__chosen = undefined;
        window.__VANTEL__.invoke('plugin:dialog|open', {options: {directory: true, title: arguments[0]}})
            .then(v => window.__chosen = {ok: v}, e => window.__chosen = {error: String(e)});""",
              CHOOSER_TITLE)
    return wait_for("the folder chooser", lambda: visible_window(h, CHOOSER_TITLE), 30)[0]


def chooser_answer(d):
    return wait_for("the chooser's answer", lambda: d.execute("return window.__chosen"), 30)


def folder_chooser(h, d):
    """Opens the folder chooser, clicks the main window behind it, and closes it with Escape."""
    chooser = open_folder_chooser(h, d)
    main = wait_for("the main window", lambda: visible_window(h, "Vantel Desktop"), 10)[0]
    for window in (main, chooser):
        subprocess.run(["xdotool", "mousemove", "--window", window, "40", "40", "click", "1",
                        "mousemove", "--window", window, "200", "150", "click", "1"],
                       env=h.env, timeout=20)
        time.sleep(0.5)
    subprocess.run(["xdotool", "windowfocus", "--sync", chooser, "key", "--clearmodifiers",
                    "Escape"], env=h.env, timeout=20)
    answer = chooser_answer(d)
    if answer != {"ok": None}:
        raise E2EError(f"the cancelled chooser answered {answer!r}")
    log("ok: the folder chooser opened and was cancelled")


def typed_folder_path(h, d):
    """Opens the folder chooser, types a folder's path into its location field (Ctrl+L) and
    presses Enter once: that folder is the answer."""
    folder = os.path.join(h.tmp, "typed", "Scans")
    os.makedirs(folder, exist_ok=True)
    chooser = open_folder_chooser(h, d)
    time.sleep(0.5)  # the chooser's first paint
    for keys in (["windowfocus", "--sync", chooser, "key", "--clearmodifiers", "ctrl+l"],
                 ["key", "--clearmodifiers", "ctrl+a"], ["type", "--delay", "20", folder],
                 ["key", "--clearmodifiers", "Return"]):
        subprocess.run(["xdotool", *keys], env=h.env, timeout=20)
        time.sleep(0.3)
    answer = chooser_answer(d)
    if answer != {"ok": folder}:
        raise E2EError(f"the typed folder path answered {answer!r}, not {folder!r}")
    log("ok: a folder path typed into the chooser and Enter chose it")


def quit_from_tray(h):
    """Clicks "Quit Vantel" in the tray menu as a tray host does (D-Bus menu event)."""
    def call(method, *args):
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "com.vantel.desktop",
                               "--object-path", TRAY_MENU, "--method",
                               f"com.canonical.dbusmenu.{method}", "--", *args],
                              env=h.env, capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            raise E2EError(f"tray menu {method}: {done.stderr.strip()}")
        return done.stdout
    layout = call("GetLayout", "0", "-1", "@as []")
    item = re.search(r"\((\d+), \{[^}]*'label': <'Quit Vantel'>", layout)
    if not item:
        raise E2EError(f"no \"Quit Vantel\" in the tray menu: {layout}")
    call("Event", item.group(1), "clicked", "<int32 0>", "0")
    wait_for("the application to end", lambda: subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
         "com.vantel.desktop"], env=h.env, capture_output=True, text=True,
        timeout=10).stdout.strip() == "(false,)", 30)
    log("ok: quit from the tray menu")


def checks(h):
    mark = install_noisy_browser(h)
    h.launch_app(["--automation"])
    d = h.driver
    wait_for("the embedded page", lambda: d.execute(
        "return document.readyState === 'complete' && location.href.startsWith('vantel-app://app/')"),
        60)

    code, second = h.run_app_once(["vantel://auth/callback?code=c&state=s"])
    if code != 0:
        raise E2EError(f"the second launch exited with {code}: {second}")
    log("ok: second launch handed over")

    folder_chooser(h, d)
    typed_folder_path(h, d)

    answer = invoke(d, "plugin:shell|open", {"path": "https://app.vantel.io/help"})
    if answer != {"ok": None}:
        raise E2EError(f"opening a web page answered {answer!r}")
    wait_for("the browser to run", lambda: os.path.exists(mark), 30)
    log("ok: the browser was started")

    quit_from_tray(h)

    output = app_output(h)
    if "Quitting application" not in output:
        raise E2EError("the application's output does not show the quit")
    lines = (second + output).splitlines()
    problems = {
        "CRITICAL lines": [line for line in lines if "-CRITICAL **" in line],
        "the browser's output": [line for line in lines if "NOISY-BROWSER" in line],
        # Signed out is the normal state of a first start; no tray host ever came, none left.
        "warnings of a normal start": [
            line for line in lines
            if ("No access token found in keyring" in line and " warning " in line)
            or "Tray host disconnected" in line],
    }
    found = [f"{what}:\n" + "\n".join(bad) for what, bad in problems.items() if bad]
    if found:
        raise E2EError("in the application's terminal:\n" + "\n".join(found))
    log("ok: no CRITICAL line, no output of the browser, no warning of a normal start")


if __name__ == "__main__":
    sys.exit(main_with(checks))
