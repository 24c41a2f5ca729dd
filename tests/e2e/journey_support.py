"""Support for the user journeys: the real vantel-desktop in its window under Xvfb (see
e2e_harness.py), against a vantel-standin started with its control API, driven through the
screens as a user drives it.

A journey script is a function of one `Journey` run by `run_journey`:

    def journey(j):
        sign_in(j)                                  # the reusable sign-in through the screens
        j.standin.add_file("New.pdf", contact=j.standin.contact_id("Jane Doe"), content="%PDF")
        j.click("Sync Now")
        j.wait_for_path("Contacts/Jane Doe/New.pdf")
        j.shot("dashboard-after-sync")

    if __name__ == "__main__":
        sys.exit(run_journey("journey_02", journey))

The throwaway desktop has a default web browser (test_browser.py: follows the sign-in page's
redirect and hands the `vantel://` address to the desktop, which starts a second instance of the
application with it) and a default editor for documents (test_editor.py: holds the file open
until `Journey.close_editors()`), both declared through `mimeapps.list`. Every screen a journey
passes gets one screenshot under the artifacts; a failed journey also keeps the HOME (without the
keyring), the application's log, the stand-in's request log and state, and a last screenshot.

Read state a user cannot see (the store, the stand-in) through `Journey.db_rows`, `Journey.standin`
and `Journey.invoke`; drive the application only as a user does: `click`, `type_into`,
`wait_for_text`, native dialogs through `answer_native_dialog` and `choose_in_native_chooser`
(xdotool on the X server). Standard library only."""
import base64
import datetime
import glob
import hashlib
import json
import os
import re
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import DeadlinePassed, E2EError, Harness, log, wait_for  # noqa: E402,F401

HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP_ID = "com.vantel.desktop"
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
# The default time a user waits for a screen or a result.
WAIT = 30



# ---------------------------------------------------------------------------------------------
# The stand-in and its control API


class Standin:
    """The vantel-standin executable on free ports with its control API (tests/standin/
    control_listener.hpp) and a client for it. Changes made here are made "as another user"."""

    def __init__(self, h, executable, artifacts, seed="demo"):
        self.access_log = open(os.path.join(artifacts, "standin-access.log"), "wb")
        self.proc = h._spawn([executable, "--seed", seed, "--api-port", "0", "--web-port", "0",
                              "--update-port", "0", "--control-port", "0"],
                             stdout=subprocess.PIPE, stderr=self.access_log)
        printed = self._read_banner()
        self.api_base_url = printed["VANTEL_API_BASE_URL"]
        self.desktop_secret = printed["VANTEL_DESKTOP_SECRET"]
        self.update_url = printed["VANTEL_UPDATE_URL"]
        self.web_origin = printed["Web app"]
        self.control = printed["Control API"]
        log(f"stand-in: API {self.api_base_url}, web {self.web_origin}, control {self.control}")

    def _read_banner(self):
        """The addresses the stand-in prints once it listens (it prints nothing more after)."""
        printed, buffer = {}, b""
        deadline = time.monotonic() + 30
        while "Control API" not in printed:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise E2EError(f"the stand-in did not start: {buffer.decode(errors='replace')}")
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if not ready:
                continue
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            buffer += chunk
            for line in buffer.decode(errors="replace").split("\n")[:-1]:  # whole lines only
                line = line.strip()
                if "=" in line and line.startswith("VANTEL_"):
                    key, value = line.split("=", 1)
                    printed[key] = value
                elif ":" in line and line.split(":", 1)[0] in ("Web app", "Control API"):
                    key, value = line.split(":", 1)
                    printed[key] = value.strip()
        return printed

    def close(self):
        self.access_log.close()

    # ---- the control API

    def call(self, method, path, body=None, raw=False):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.control + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=15) as answer:
                payload = answer.read()
        except urllib.error.HTTPError as error:
            raise E2EError(f"stand-in control {method} {path}: {error.code} "
                           f"{error.read().decode(errors='replace')}")
        return payload if raw else json.loads(payload or b"null")

    def state(self, deleted=False):
        return self.call("GET", "/state?deleted=1" if deleted else "/state")

    def requests(self, since=0):
        return self.call("GET", f"/requests?since={since}")

    def last_request_seq(self):
        log_entries = self.requests()
        return log_entries[-1]["seq"] if log_entries else 0

    def requests_matching(self, method, path_part, since=0):
        return [r for r in self.requests(since) if r["method"] == method and path_part in r["path"]]

    # ---- lookups in the state

    def contact_id(self, name):
        return _one(self.state()["contacts"], "name", name, "contact")["id"]

    def company_id(self, name):
        return _one(self.state()["companies"], "name", name, "company")["id"]

    def user_id(self, email):
        return _one(self.state()["users"], "email", email, "user")["id"]

    def file(self, name, folder_id=None):
        """The live file of that name (in that folder), or None."""
        for f in self.state()["files"]:
            if f["name"] == name and (folder_id is None or f["folderId"] == folder_id):
                return f
        return None

    def folder(self, name, parent_id=None):
        for f in self.state()["folders"]:
            if f["name"] == name and (parent_id is None or f["parentId"] == parent_id):
                return f
        return None

    def content(self, file_id):
        return self.call("GET", f"/files/{file_id}/content", raw=True)

    def locks(self):
        return self.state()["locks"]

    # ---- changes as another user

    def add_file(self, name, content=b"", folder=None, contact=None, company=None,
                 mime_type="application/pdf", visibility="internal"):
        body = {"name": name, "folderId": folder, "contactId": contact, "companyId": company,
                "mimeType": mime_type, "visibility": visibility}
        body["contentBase64"] = base64.b64encode(_bytes(content)).decode()
        return self.call("POST", "/files", body)["id"]

    def change_file(self, file_id, content, mime_type=None):
        body = {"contentBase64": base64.b64encode(_bytes(content)).decode(), "mimeType": mime_type}
        self.call("POST", f"/files/{file_id}/content", body)

    def rename_file(self, file_id, name):
        self.call("POST", f"/files/{file_id}/rename", {"name": name})

    def move_file(self, file_id, folder=None, contact=None, company=None):
        self.call("POST", f"/files/{file_id}/move",
                  {"folderId": folder, "contactId": contact, "companyId": company})

    def delete_file(self, file_id):
        self.call("DELETE", f"/files/{file_id}")

    def lock_file(self, file_id, user_id):
        return self.call("POST", f"/files/{file_id}/lock", {"userId": user_id})

    def release_lock(self, file_id):
        self.call("DELETE", f"/files/{file_id}/lock")

    def add_folder(self, name, parent=None, contact=None, company=None):
        return self.call("POST", "/folders", {"name": name, "parentId": parent,
                                              "contactId": contact, "companyId": company})["id"]

    def rename_folder(self, folder_id, name):
        self.call("POST", f"/folders/{folder_id}/rename", {"name": name})

    def move_folder(self, folder_id, parent=None, contact=None, company=None):
        self.call("POST", f"/folders/{folder_id}/move",
                  {"parentId": parent, "contactId": contact, "companyId": company})

    def delete_folder(self, folder_id):
        self.call("DELETE", f"/folders/{folder_id}")

    def add_person(self, first_name, last_name):
        return self.call("POST", "/contacts", {"firstName": first_name, "lastName": last_name})["id"]

    def add_business(self, name):
        return self.call("POST", "/contacts", {"businessName": name})["id"]

    # ---- faults: requests whose path matches `path_pattern` (a regular expression searched in
    # the path) answer `status`; `times` 0 means every later call.

    def fault(self, path_pattern, status=503, method="", times=0, delay_ms=0):
        return self.call("POST", "/faults", {"pathPattern": path_pattern, "status": status,
                                             "method": method, "times": times,
                                             "delayMs": delay_ms})["id"]

    def clear_fault(self, fault_id):
        self.call("DELETE", f"/faults/{fault_id}")

    def clear_faults(self):
        self.call("DELETE", "/faults")


def _one(items, key, value, what):
    for item in items:
        if item[key] == value:
            return item
    raise E2EError(f"the stand-in has no {what} {value!r}")


def _bytes(content):
    return content.encode() if isinstance(content, str) else content


# ---------------------------------------------------------------------------------------------
# The throwaway desktop's default applications


def _desktop_exec(argv):
    quoted = []
    for arg in argv:
        if arg == "%u" or arg == "%f" or all(c.isalnum() or c in "/-_.=:," for c in arg):
            quoted.append(arg)
        else:
            quoted.append('"' + arg.replace("\\", "\\\\\\\\").replace('"', '\\\\"')
                          .replace("`", "\\\\`").replace("$", "\\\\$") + '"')
    return " ".join(quoted)


def install_default_apps(env, artifacts, web_origin):
    """Declares the test browser (http, https) and the test editor (documents) as the desktop's
    default applications through `mimeapps.list`. Answers (browser log, editor log, stop file)."""
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    browser_log = os.path.join(artifacts, "browser.log")
    editor_log = os.path.join(artifacts, "editor.log")
    stop_file = os.path.join(env["XDG_RUNTIME_DIR"], "close-editors")
    entries = {
        "vantel-test-browser.desktop": (
            "Test Browser",
            [sys.executable, os.path.join(HERE, "test_browser.py"), "--web-origin", web_origin,
             "--log", browser_log, "%u"],
            ["x-scheme-handler/http", "x-scheme-handler/https", "text/html"]),
        "vantel-test-editor.desktop": (
            "Test Editor",
            [sys.executable, os.path.join(HERE, "test_editor.py"), "--log", editor_log,
             "--stop-file", stop_file, "%f"],
            ["application/pdf", "text/plain", "application/octet-stream",
             "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
             "image/png", "image/jpeg"]),
    }
    lines = ["[Default Applications]"]
    for name, (title, argv, types) in entries.items():
        with open(os.path.join(applications, name), "w") as f:
            f.write("[Desktop Entry]\nType=Application\n"
                    f"Name={title}\nExec={_desktop_exec(argv)}\nTerminal=false\n"
                    f"NoDisplay=true\nMimeType={';'.join(types)};\n")
        lines += [f"{t}={name}" for t in types]
    config = env["XDG_CONFIG_HOME"]
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return browser_log, editor_log, stop_file


# ---------------------------------------------------------------------------------------------
# The journey: the application, its window and what a user sees


FIND_ELEMENT = """
const [label, roles, near] = arguments;
const visible = e => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const name = e => (e.getAttribute('aria-label') || e.innerText || e.value || '').trim();
const inRow = e => {
    if (!near) return true;
    const row = e.closest('tr, li, [role=row]');
    return !!row && row.innerText.split('\\n').map(s => s.trim()).includes(near);
};
const candidates = [...document.querySelectorAll(roles)].filter(visible).filter(inRow);
return candidates.find(e => name(e) === label)
    || candidates.find(e => (e.innerText || '').trim().split('\\n').map(s => s.trim()).includes(label))
    || null;
"""

FIND_INPUT = """
const [label] = arguments;
const visible = e => e.getClientRects().length > 0;
for (const e of document.querySelectorAll('input, textarea')) {
    if (!visible(e)) continue;
    const labelled = e.labels && [...e.labels].some(l => l.innerText.trim().replace(/\\s*\\*$/, '') === label);
    if (e.getAttribute('aria-label') === label || e.placeholder === label || labelled) return e;
}
return null;
"""

CLICKABLE = "button, a, [role=button], [role=menuitem], [role=tab], [role=option], [role=checkbox], [role=switch], input[type=checkbox]"


class Journey:
    def __init__(self, h, artifacts, standin):
        self.h = h
        self.artifacts = artifacts
        self.standin = standin
        self.home = h.env["HOME"]
        self.data_dir = os.path.join(h.env["XDG_DATA_HOME"], DESKTOP_ID)
        self.config_dir = os.path.join(h.env["XDG_CONFIG_HOME"], DESKTOP_ID)
        self.db_path = os.path.join(self.data_dir, "vantel.db")
        self.drive = os.path.join(self.home, "Vantel Drive")
        self.browser_log, self.editor_log, self.editor_stop = install_default_apps(
            h.env, artifacts, standin.web_origin)
        self.shots = 0
        os.makedirs(self.config_dir, exist_ok=True)
        with open(os.path.join(self.config_dir, "installation.json"), "w") as f:
            json.dump({"api_base_url": standin.api_base_url,
                       "desktop_secret": standin.desktop_secret,
                       "update_url": standin.update_url}, f)

    @property
    def d(self):
        return self.h.driver

    def start_app(self):
        self.h.launch_app(["--automation"])
        wait_for("the embedded page", lambda: self.d.execute(
            "return document.readyState === 'complete' && !!window.__VANTEL__"), 60)

    # ---- checks

    def expect(self, what, condition, detail=""):
        if not condition:
            raise E2EError(f"{what}: {detail!r}")
        log(f"ok: {what}")

    # ---- the screen

    def shot(self, name):
        """One screenshot of the current screen, numbered in the order of the journey."""
        self.shots += 1
        path = os.path.join(self.artifacts, f"{self.shots:02d}-{name}.png")
        # Let transitions end and the screen paint before it is taken.
        self.d.execute_async("""
            const done = arguments[0];
            document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(
                () => setTimeout(done, 400))));""")
        self.d.screenshot(path)
        return path

    def screen_shot(self, name):
        """One screenshot of the whole X screen: native windows (dialogs, choosers) included."""
        self.shots += 1
        path = os.path.join(self.artifacts, f"{self.shots:02d}-{name}.png")
        grab = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk;"
                "w = Gdk.get_default_root_window();"
                "Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height())"
                ".savev(sys.argv[1], 'png', [], [])")
        time.sleep(0.5)  # the native window's first paint
        # Debian's own Python carries the GObject bindings (python3-gi).
        result = subprocess.run(["/usr/bin/python3", "-c", grab, path], env=self.h.env,
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise E2EError(f"cannot take a screenshot of the screen: {result.stderr[-500:]!r}")
        return path

    def page_text(self):
        return self.d.execute("return document.body ? document.body.innerText : ''") or ""

    def wait_for_text(self, text, timeout=WAIT):
        """Waits until `text` is shown on the screen; answers the screen's text."""
        return wait_for(f"{text!r} on the screen",
                        lambda: (lambda t: t if text in t else None)(self.page_text()), timeout)

    def wait_for_any_text(self, texts, timeout=WAIT):
        """Waits until one of `texts` is shown; answers that one."""
        return wait_for(f"one of {texts!r} on the screen", lambda: next(
            (t for t in texts if t in self.page_text()), None), timeout)

    def wait_until_gone(self, text, timeout=WAIT):
        wait_for(f"{text!r} gone from the screen", lambda: text not in self.page_text(), timeout)

    def _element(self, script, *args):
        found = self.d.execute(script, *args)
        return found.get(ELEMENT_KEY) if isinstance(found, dict) else None

    def find(self, label, within=CLICKABLE, row=None):
        """The visible element a user knows by `label` (its text or accessible name), or None;
        with `row`, only one in the table row (or list item) that shows the text `row`."""
        return self._element(FIND_ELEMENT, label, within, row)

    def click(self, label, within=CLICKABLE, row=None, timeout=WAIT):
        """Clicks what a user knows by `label` (in the row showing `row`), once it is on the
        screen and takes the click."""
        def attempt():
            element = self.find(label, within, row)
            # A disabled button takes no click (a dialog's buttons rest a moment after it moves on).
            if element is None or not self.d.request("GET", self.d.s(f"/element/{element}/enabled")):
                return False
            self.d.request("POST", self.d.s(f"/element/{element}/click"), {})
            return True
        wait_for(f"{label!r} to click" + (f" in the row of {row!r}" if row else ""), attempt,
                 timeout)
        log(f"clicked {label!r}" + (f" in the row of {row!r}" if row else ""))

    def type_into(self, label, text, timeout=WAIT):
        """Types into the field a user knows by its label, placeholder or accessible name."""
        element = wait_for(f"the field {label!r}", lambda: self._element(FIND_INPUT, label),
                           timeout)
        self.d.request("POST", self.d.s(f"/element/{element}/clear"), {})
        self.d.request("POST", self.d.s(f"/element/{element}/value"), {"text": text})
        log(f"typed into {label!r}")

    def choose_option(self, label, typed, option, attempts=3):
        """Picks `option` in the searchable field `label` as a user does: types `typed`, clicks
        the option and reads the field. A click can miss while the list is still being placed
        (a loaded machine); the user then sees the field still empty and picks again."""
        for attempt in range(attempts):
            self.type_into(label, typed)
            self.click(option, within="[role=option]")
            try:
                wait_for(f"{option!r} shown in {label!r}",
                         lambda: self.field_value(label) == option, 5)
                return
            except E2EError:
                if attempt == attempts - 1:
                    raise
                log(f"{label!r} does not show {option!r}; choosing again")

    def field_value(self, label):
        element = self._element(FIND_INPUT, label)
        if element is None:
            raise E2EError(f"no field {label!r} on the screen")
        return self.d.request("GET", self.d.s(f"/element/{element}/property/value"))

    def texts(self, css):
        """The visible texts of the elements that match `css` (rows of a table, badges)."""
        return self.d.execute(
            "return [...document.querySelectorAll(arguments[0])]"
            ".filter(e => e.getClientRects().length > 0).map(e => e.innerText.trim());", css)

    # ---- native dialogs (GTK, outside the page) through the X server

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self.h.env, capture_output=True,
                                timeout=20)
        if check and result.returncode != 0:
            raise E2EError(f"xdotool {' '.join(args)}: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode().strip()

    def native_window(self, title, timeout=WAIT):
        """The X window id of the visible native window with exactly this title."""
        return wait_for(f"the window {title!r}", lambda: self.xdotool(
            "search", "--onlyvisible", "--name", f"^{_regex_escape(title)}$",
            check=False).split("\n")[0], timeout)

    def tray_title(self):
        """The tray icon's title as the tray host reads it (its tooltip), or None."""
        done = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "com.vantel.desktop", "--object-path",
             "/org/ayatana/NotificationItem/vantel_main", "--method",
             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Title"],
            env=self.h.env, capture_output=True, text=True, timeout=20)
        found = re.search(r"<'(.*)'>", done.stdout) if done.returncode == 0 else None
        return found.group(1) if found else None

    def native_window_lightness(self, title):
        """The mean lightness (0 black .. 255 white) of what the native window `title` shows
        on the screen, sampled every fourth pixel."""
        window = self.native_window(title)
        time.sleep(0.5)  # the native window's first paint
        geometry = dict(line.split("=", 1) for line in self.xdotool(
            "getwindowgeometry", "--shell", window).splitlines() if "=" in line)
        measure = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk;"
                   "x, y, w, h = map(int, sys.argv[1:5]);"
                   "p = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h);"
                   "d, n, r = p.get_pixels(), p.get_n_channels(), p.get_rowstride();"
                   "s = [(d[j*r+i*n]*299 + d[j*r+i*n+1]*587 + d[j*r+i*n+2]*114) / 1000"
                   " for j in range(0, h, 4) for i in range(0, w, 4)];"
                   "print(sum(s) / len(s))")
        result = subprocess.run(
            ["/usr/bin/python3", "-c", measure, geometry["X"], geometry["Y"], geometry["WIDTH"],
             geometry["HEIGHT"]], env=self.h.env, capture_output=True, timeout=30)
        if result.returncode != 0:
            raise E2EError(f"cannot measure the window {title!r}: {result.stderr[-500:]!r}")
        return float(result.stdout.decode().strip())

    def expect_dark_native_window(self, title):
        """The native window `title` is drawn in GTK's dark variant, like the page under it."""
        lightness = self.native_window_lightness(title)
        self.expect(f"the native window {title!r} is dark", lightness < 110, lightness)

    def answer_native_dialog(self, title, keys, name=None):
        """Gives the keyboard to the native dialog `title`, presses `keys` (xdotool key names,
        such as "alt+y" for a "_Yes" button) and waits until the dialog is gone."""
        window = self.native_window(title)
        self.screen_shot(name or "dialog")
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", *keys.split())
        wait_for(f"the window {title!r} to close", lambda: not self.xdotool(
            "search", "--onlyvisible", "--name", f"^{_regex_escape(title)}$", check=False), WAIT)
        log(f"answered {title!r} with {keys}")

    def choose_in_native_chooser(self, title, path, name=None):
        """Picks `path` in the native file or folder chooser `title`: the user types it into the
        chooser's location field (Ctrl+L) and presses Enter.

        A chooser without a starting folder opens on "Recent", where Enter does nothing, so the
        user first goes to the home folder (Alt+Home). The location field completes a folder's
        name with "/": the first Enter takes the completion, the next one chooses."""
        window = self.native_window(title)
        self.screen_shot(name or "chooser")
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", "alt+Home")
        time.sleep(0.3)
        self.xdotool("key", "--clearmodifiers", "ctrl+l")
        time.sleep(0.3)
        self.xdotool("key", "--clearmodifiers", "ctrl+a")
        self.xdotool("type", "--delay", "20", path)
        time.sleep(0.3)
        open_window = lambda: self.xdotool(
            "search", "--onlyvisible", "--name", f"^{_regex_escape(title)}$", check=False)
        for _ in range(3):
            self.xdotool("key", "--clearmodifiers", "Return")
            try:
                wait_for(f"the window {title!r} to close", lambda: not open_window(), 3)
                break
            except E2EError:
                continue
        wait_for(f"the window {title!r} to close", lambda: not open_window(), WAIT)
        log(f"chose {path} in {title!r}")

    # ---- the default applications

    def browser_steps(self):
        return _lines(self.browser_log)

    def editor_steps(self):
        return _lines(self.editor_log)

    def close_editors(self):
        """Every open test editor saves (when asked to) and closes its file."""
        open(self.editor_stop, "w").close()

    # ---- state a user cannot see

    def invoke(self, command, args=None):
        """A command answer, only to read state a user cannot see: {"ok", "value"|"error"}."""
        return self.d.execute_async("""
            const [command, args, done] = arguments;
            window.__VANTEL__.invoke(command, args).then(
                value => done({ok: true, value}), error => done({ok: false, error}));""",
                                    command, args or {})

    def db_rows(self, sql, params=()):
        """Rows of the application's store, read-only."""
        connection = sqlite3.connect(f"file:{self.db_path}?mode=ro", uri=True, timeout=10)
        try:
            connection.row_factory = sqlite3.Row
            return [dict(row) for row in connection.execute(sql, params)]
        finally:
            connection.close()

    def setting(self, key):
        rows = self.db_rows("SELECT value FROM settings WHERE key = ?", (key,))
        return rows[0]["value"] if rows else None

    def app_log(self):
        """The application's daily log files, oldest first, as one text."""
        paths = sorted(glob.glob(os.path.join(self.data_dir, "logs", "vantel-desktop.log*")))
        return "".join(open(p, encoding="utf-8", errors="replace").read() for p in paths)

    def wait_for_log(self, text, timeout=WAIT):
        return wait_for(f"{text!r} in the application's log", lambda: text in self.app_log(),
                        timeout)

    # ---- the Drive folder

    def drive_path(self, relative):
        return os.path.join(self.drive, relative)

    def wait_for_path(self, relative, timeout=WAIT, gone=False):
        path = self.drive_path(relative)
        wait_for(f"{relative} {'gone from' if gone else 'in'} the Drive",
                 lambda: os.path.exists(path) != gone, timeout)
        return path

    def drive_files(self):
        """Every file under the Drive folder, as paths relative to it."""
        found = []
        for folder, _, names in os.walk(self.drive):
            found += [os.path.relpath(os.path.join(folder, n), self.drive) for n in names]
        return sorted(found)

    # ---- failure artifacts

    def keep_failure_artifacts(self):
        """The HOME (without the keyring), the application's log, the stand-in's request log and
        state, and the last screen, under the artifacts."""
        target = os.path.join(self.artifacts, "failure")
        os.makedirs(target, exist_ok=True)
        steps = [
            ("last screen", lambda: self.d.screenshot(os.path.join(target, "last-screen.png"))),
            ("HOME", lambda: shutil.copytree(
                self.home, os.path.join(target, "home"), symlinks=True,
                ignore=shutil.ignore_patterns("keyrings", "mesa_shader_cache", "*.sock"), dirs_exist_ok=True)),
            ("application log", lambda: _write(os.path.join(target, "app.log"), self.app_log())),
            ("request log", lambda: _write(os.path.join(target, "standin-requests.json"),
                                           json.dumps(self.standin.requests(), indent=1))),
            ("stand-in state", lambda: _write(os.path.join(target, "standin-state.json"),
                                              json.dumps(self.standin.state(deleted=True),
                                                         indent=1))),
        ]
        for what, step in steps:
            try:
                step()
            except Exception as error:  # keep as much as can be kept
                log(f"could not keep the {what}: {error}")
        make_tree_writable(target)
        log(f"failure artifacts kept in {target}")


def _regex_escape(text):
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in text)


def _lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def _write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def make_tree_writable(path):
    """The Drive's root folders are read-only on disk; copies and removal need them writable."""
    for folder, dirs, _ in os.walk(path):
        for d in dirs:
            try:
                os.chmod(os.path.join(folder, d), 0o755)
            except OSError:
                pass


# ---------------------------------------------------------------------------------------------
# Reusable steps


def sign_in(j):
    """First start, signed out: "Sign in with Browser", the browser's sign-in page hands the
    callback to a second instance, then the dashboard. The start seeds the default Drive folder
    setting, so the Drive set-up screen shows only where that setting is missing; when it shows,
    its folder is taken as offered. Answers the Drive folder (the setting)."""
    j.wait_for_text("Sign in with Browser", 60)
    j.shot("sign-in")
    j.click("Sign in with Browser")
    screen = j.wait_for_any_text(["Welcome to Vantel Desktop", "Synced Files"], 60)
    if screen == "Welcome to Vantel Desktop":
        wait_for("the Drive folder on the set-up screen", lambda: j.field_value("Drive folder"),
                 WAIT)
        j.shot("drive-setup")
        j.click("Continue")
        j.wait_for_text("Your Vantel Drive is ready!", 60)
        j.shot("drive-ready")
        j.click("Start Syncing")
        j.wait_for_text("Synced Files", 60)
    j.drive = wait_for("the Drive folder setting", lambda: j.setting("drive_folder_path"), WAIT)
    return j.drive


def run_journey(name, journey, seed="demo", deadline=170):
    """Runs `journey(j)` in a fresh throwaway desktop; exit code 0 when it passed. The command
    line gives --app (the vantel-desktop executable; vantel-standin sits next to it) and
    --artifacts (this journey's own folder)."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    artifacts = os.path.abspath(options.artifacts)
    if os.path.exists(artifacts):
        make_tree_writable(artifacts)
        shutil.rmtree(artifacts)
    os.makedirs(artifacts)

    def overdue(*_):
        raise DeadlinePassed(f"{name} took longer than {deadline} s")

    signal.signal(signal.SIGALRM, overdue)
    signal.alarm(deadline)
    started = time.monotonic()
    standin = None
    try:
        with Harness(options.app, artifacts) as h:
            j = None
            try:
                standin = Standin(h, os.path.join(os.path.dirname(h.app), "vantel-standin"),
                                  artifacts, seed)
                j = Journey(h, artifacts, standin)
                j.start_app()
                journey(j)
            except BaseException:
                signal.alarm(30)  # time to keep the artifacts, then give up
                if j is not None:
                    j.keep_failure_artifacts()
                raise
            finally:
                make_tree_writable(h.tmp)
    except (E2EError, DeadlinePassed) as error:
        log(f"FAILED: {name}: {error}")
        return 1
    finally:
        signal.alarm(0)
        if standin is not None:
            standin.close()
    log(f"{name} passed in {time.monotonic() - started:.0f} s")
    return 0


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def close_editors_saving(j, text):
    """Every open test editor appends `text` to its file, saves and closes it (as a user who
    types a line, saves and quits)."""
    with open(j.editor_stop, "w", encoding="utf-8") as f:
        f.write(text)


def wait_for_animations(j, timeout=10):
    """Waits until the page's finite animations and transitions (a dialog opening, a drop-down
    closing) have ended, so that a screenshot shows the screen as it settles."""
    wait_for("the screen's animations to end", lambda: j.d.execute("""
        return document.getAnimations().every(a => a.playState !== 'running'
            || a.effect.getComputedTiming().iterations === Infinity);"""), timeout)


def files_with_bytes(root):
    """Every file under `root` with its bytes, by path relative to `root`."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


# ---------------------------------------------------------------------------------------------
# Sync journeys: what went out to the service, what waits in the store


def sha256_bytes(data):
    return hashlib.sha256(data).hexdigest()


def sha256_file(path):
    with open(path, "rb") as f:
        return sha256_bytes(f.read())


def write_requests(j, since):
    """The requests after sequence `since` that change files or folders on the service (uploads,
    confirmations, renames, moves, deletions), in order; locks and heartbeats are left out."""
    def changes(r):
        if r["method"] == "GET" or r["service"] != "api":
            return False
        return r["path"].startswith("/storage/") or (
            "/desktop/files" in r["path"] or "/desktop/folders" in r["path"])
    return [r for r in j.standin.requests(since) if changes(r)]


def settle(j, quiet=6, timeout=40):
    """Waits until no change has gone to the service for `quiet` seconds (the application's echo
    windows and the scheduler's debounce are shorter)."""
    since = j.standin.last_request_seq()
    last_change = time.monotonic()
    deadline = last_change + timeout
    while time.monotonic() - last_change < quiet:
        if time.monotonic() > deadline:
            raise E2EError(f"changes still going to the service after {timeout} s")
        time.sleep(0.5)
        sent = write_requests(j, since)
        if sent:
            since = sent[-1]["seq"]
            last_change = time.monotonic()


def queued_changes(j):
    """The change-queue rows not yet sent (pending, processing or failed)."""
    return j.db_rows("SELECT operation, entity_type, entity_id, local_path, status, error "
                     "FROM change_queue WHERE status IN ('pending', 'processing', 'failed') "
                     "ORDER BY id")


def wait_for_status(j, label, timeout=WAIT):
    """Waits until the dashboard's status badge shows `label` ("Synced", "Offline", ...; the badge
    writes it in capitals)."""
    wait_for(f"the status {label!r} on the dashboard",
             lambda: [t.lower() for t in j.texts("[data-testid=status-badge]")] == [label.lower()],
             timeout)


def wait_for_first_sync(j, timeout=60):
    """Waits until the first sync has built the Drive and the quiet time after it is over: for 10
    s after building the tree the application takes no event in the Drive for a user's change,
    and looks at the tree again afterwards, where a rename can only be seen as a new file and a
    removed one. A journey's own changes start after it, as a user's would."""
    line = wait_for("the first sync in the application's log", lambda: next(
        (l for l in j.app_log().splitlines() if "Build complete:" in l), None), timeout)
    built = datetime.datetime.fromisoformat(line.split()[0].replace("Z", "+00:00"))
    left = (built - utc_now()).total_seconds() + 11
    if left > 0:
        time.sleep(left)
