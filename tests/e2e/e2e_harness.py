"""Harness for end-to-end runs of vantel-desktop: Xvfb, an unlocked gnome-keyring, a throwaway
home, WebKitWebDriver and a small WebDriver client. Standard library only.

Every wait has a deadline and every process started here is ended by `Harness.close()`."""
import base64
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


class E2EError(Exception):
    pass


class DeadlinePassed(BaseException):
    """A run's overall deadline passed. Not an Exception, so that no polling loop swallows it."""


def log(message):
    print(f"[e2e] {message}", flush=True)


def wait_for(what, predicate, timeout, interval=0.2):
    """Polls `predicate` until it returns a true value; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # keep polling; report the last failure
            last_error = error
        time.sleep(interval)
    raise E2EError(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                payload = json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"null")
            raise E2EError(f"{method} {path} failed: {payload}")
        return payload.get("value") if isinstance(payload, dict) else payload

    def ready(self):
        return self.request("GET", "/status", timeout=5).get("ready")

    def start(self, binary, args=()):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self.request("POST", "/session", capabilities, timeout=180)
        self.session = value["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def execute(self, script, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        return self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)},
                            timeout=timeout)

    def screenshot(self, path):
        data = self.request("GET", self.s("/screenshot"))
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def quit(self):
        if self.session:
            try:
                self.request("DELETE", self.s(""), timeout=20)
            except Exception as error:
                log(f"closing the session: {error}")
            self.session = None


class Harness:
    """Xvfb + keyring + WebKitWebDriver in a throwaway home; use as a context manager."""

    def __init__(self, app, artifacts):
        self.app = os.path.abspath(app)
        self.artifacts = os.path.abspath(artifacts)
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="vantel-e2e-")
        self.env = dict(os.environ)
        self.driver = None
        self.driver_log = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, env=self.env, start_new_session=True, **kwargs)
        self.procs.append(proc)
        return proc

    def _start(self):
        if not self.env.get("DBUS_SESSION_BUS_ADDRESS"):
            raise E2EError("run this inside dbus-run-session")
        os.makedirs(self.artifacts, exist_ok=True)
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
        self.env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "NO_COLOR": "1",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self._check_sandbox()
        self._start_xvfb()
        self._start_keyring()
        self._start_driver()

    def _check_sandbox(self):
        """The web process runs in a bubblewrap sandbox with its own namespaces. Some containers
        forbid those; only then is the sandbox switched off for this test run."""
        try:
            ok = subprocess.run(["bwrap", "--ro-bind", "/", "/", "--unshare-all", "true"],
                                capture_output=True, timeout=20).returncode == 0
        except (OSError, subprocess.TimeoutExpired):
            ok = False
        if not ok:
            log("bubblewrap cannot create namespaces here: web-process sandbox off for this run")
            self.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"

    def _start_xvfb(self):
        """Xvfb on a random free display. Several test runs share this machine and its /tmp, and
        the lock files of Xvfb's own "-displayfd" choice were seen to vanish, so two servers could
        both take ":0"; a random number far from the usual ones avoids that, and the server is
        checked to answer before it is used."""
        for _ in range(10):
            number = random.randint(200, 29999)
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            proc = self._spawn(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten",
                                "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            display = f":{number}"
            deadline = time.monotonic() + 20
            while proc.poll() is None and time.monotonic() < deadline:
                answer = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                        env=dict(self.env, DISPLAY=display), timeout=10)
                if answer.returncode == 0:
                    self.env["DISPLAY"] = display
                    log(f"Xvfb on {display}")
                    return
                time.sleep(0.1)
            if proc.poll() is None:
                proc.kill()
                proc.wait(10)
        raise E2EError("Xvfb did not start")

    def start_window_manager(self):
        """A window manager on the Xvfb display, as every desktop has: without one GTK asks the X
        server, at each frame it paints, whether a manager has appeared (a round trip that waits
        behind whatever else the server is doing). Waits until the manager owns the screen."""
        if not shutil.which("openbox"):
            raise E2EError("openbox is not installed")
        self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            answer = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                    capture_output=True, text=True, env=self.env, timeout=10)
            if "window id" in answer.stdout:
                log("window manager on " + self.env["DISPLAY"])
                return
            time.sleep(0.1)
        raise E2EError("the window manager did not start")

    def _start_keyring(self):
        # Its environment lines stay in its (buffered) output; clients only need the bus name.
        proc = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock",
                            "--components=secrets"], stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(b"vantel-e2e")
        proc.stdin.close()
        # The Secret Service answers once the daemon owns its bus name.
        wait_for("the Secret Service", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
             "string:org.freedesktop.secrets"], env=self.env, capture_output=True,
            timeout=10).returncode == 0, 20)
        log("keyring unlocked")

    def _start_driver(self):
        port = free_port()
        self.driver_log = open(os.path.join(self.artifacts, "webdriver-and-app.log"), "wb")
        self.driver_proc = self._spawn(["WebKitWebDriver", f"--port={port}"],
                                       stdout=self.driver_log, stderr=subprocess.STDOUT)
        self.driver = WebDriver(port)
        wait_for("WebKitWebDriver", self.driver.ready, 30)

    def launch_app(self, args=()):
        self.driver.start(self.app, args)
        log("application started under automation")

    def run_app_once(self, args, timeout=60):
        """Runs a second copy of the application (it hands over and exits)."""
        proc = subprocess.run([self.app, *args], env=self.env, timeout=timeout,
                              capture_output=True)
        return proc.returncode, proc.stdout.decode(errors="replace") + proc.stderr.decode(errors="replace")

    def close(self):
        if self.driver is not None:
            self.driver.quit()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    proc.wait(10)
        self.procs.clear()
        if self.driver_log is not None:
            self.driver_log.close()
            self.driver_log = None
        shutil.rmtree(self.tmp, ignore_errors=True)


def main_with(checks):
    """Runs `checks(harness)` and reports; exit code 0 when every check passed."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    # A hard deadline for the whole run, whatever hangs.
    signal.signal(signal.SIGALRM,
                  lambda *_: (_ for _ in ()).throw(DeadlinePassed("overall deadline passed")))
    signal.alarm(240)
    try:
        with Harness(options.app, options.artifacts) as harness:
            checks(harness)
    except (E2EError, DeadlinePassed) as error:
        log(f"FAILED: {error}")
        return 1
    finally:
        signal.alarm(0)
    log("all checks passed")
    return 0
