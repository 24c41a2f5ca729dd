#!/usr/bin/env python3
"""End-to-end sign-in: the real application starts a browser sign-in, the stand-in's web page
answers with the callback URL, a second launch with that URL hands it to the running instance,
the page picks it up and exchanges the code, and the first sync builds the Drive tree. Then a
sign-out removes the managed folders and the stored session."""
import http.client
import json
import os
import subprocess
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import E2EError, free_port, log, main_with, wait_for  # noqa: E402

INVOKE = """
const [command, args, done] = arguments;
window.__VANTEL__.invoke(command, args).then(
    value => done({ok: true, value}), error => done({ok: false, error}));
"""

SECRET = "0123456789abcdef0123456789abcdef"


def expect(what, condition, detail):
    if not condition:
        raise E2EError(f"{what}: {detail!r}")
    log(f"ok: {what}")


def answers(url):
    try:
        urllib.request.urlopen(url, timeout=2)
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False
    return True


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, n) for n in names]
    return found


def checks(h):
    standin = os.path.join(os.path.dirname(h.app), "vantel-standin")
    api_port, web_port = free_port(), free_port()
    h._spawn([standin, "--seed", "demo", "--api-port", str(api_port), "--web-port", str(web_port),
              "--update-port", str(free_port()), "--desktop-secret", SECRET],
             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the stand-in", lambda: answers(f"http://127.0.0.1:{api_port}/v2/desktop/sync/heartbeat"), 30)
    config = os.path.join(h.env["XDG_CONFIG_HOME"], "com.vantel.desktop")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "installation.json"), "w") as f:
        json.dump({"api_base_url": f"http://127.0.0.1:{api_port}/v2", "desktop_secret": SECRET}, f)

    h.launch_app(["--automation"])
    d = h.driver
    wait_for("the embedded page", lambda: d.execute(
        "return document.readyState === 'complete' && !!window.__VANTEL__"), 60)
    call = lambda command, args=None: d.execute_async(INVOKE, command, args or {})

    state = call("get_auth_state")
    expect("signed out at first", state["ok"] and not state["value"]["is_authenticated"], state)
    start = call("start_auth")
    expect("start_auth gives PKCE values", start["ok"] and len(start["value"]["code_verifier"]) == 43, start)
    pkce = start["value"]

    # The browser's part: the service's sign-in page redirects to the callback URL.
    web = http.client.HTTPConnection("127.0.0.1", web_port, timeout=10)
    web.request("GET", f"/desktop-auth?code_challenge={pkce['code_challenge']}&state={pkce['state']}")
    page = web.getresponse()
    callback = page.getheader("Location") or ""
    expect("the sign-in page answers with the callback URL",
           page.status == 302 and callback.startswith("vantel://auth/callback?code="), callback)

    # The desktop starts a second instance with the URL; it hands it over and exits 0.
    code, output = h.run_app_once([callback])
    expect("the second launch hands over and exits 0", code == 0, output[-2000:])
    pair = wait_for("the callback at the running instance", lambda: (
        lambda r: r["value"] if r["ok"] and r["value"] else None)(call("check_pending_auth")), 30)
    expect("the callback carries the sign-in's state", pair["state"] == pkce["state"], pair)

    answer = call("exchange_code", {"request": {"code": pair["code"], "code_verifier":
                                                pkce["code_verifier"], "state": pair["state"]}})
    expect("the code exchange signs in", answer["ok"] and answer["value"]["success"], answer)
    user = answer["value"]["user"]

    drive = os.path.join(h.env["HOME"], "Vantel Drive")
    synced = wait_for("the Drive tree of the first sync", lambda: (
        lambda f: f if f else None)(files_under(os.path.join(drive, "Contacts")) +
                                    files_under(os.path.join(drive, "Companies"))), 60)
    log(f"{len(synced)} files in the Drive")
    state = call("get_auth_state")
    expect("the session is reported with its user",
           state["ok"] and state["value"] == {"is_authenticated": True, "user": user}, state)
    d.screenshot(os.path.join(h.artifacts, "signed-in.png"))

    out = call("signout")
    expect("sign-out answers null", out == {"ok": True, "value": None}, out)
    expect("the managed folders are gone", not os.path.exists(os.path.join(drive, "Contacts"))
           and not os.path.exists(os.path.join(drive, "Companies")), os.listdir(drive))
    state = call("get_auth_state")
    expect("signed out after sign-out (keychain empty)",
           state["ok"] and not state["value"]["is_authenticated"], state)


if __name__ == "__main__":
    sys.exit(main_with(checks))
