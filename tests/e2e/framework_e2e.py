#!/usr/bin/env python3
"""End-to-end check of the framework layer: the embedded page under its security policy, the
bridge with the permission gate, and a second launch handing a sign-in callback to the first."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import E2EError, log, main_with, wait_for  # noqa: E402

INVOKE = """
const [command, args, done] = arguments;
window.__VANTEL__.invoke(command, args).then(
    value => done({ok: true, value}), error => done({ok: false, error}));
"""


def expect(what, actual, wanted):
    if actual != wanted:
        raise E2EError(f"{what}: expected {wanted!r}, got {actual!r}")
    log(f"ok: {what}")


def invoke(driver, command, args=None):
    return driver.execute_async(INVOKE, command, args or {})


def checks(h):
    h.launch_app(["--automation"])
    d = h.driver
    wait_for("the embedded page", lambda: d.execute(
        "return document.readyState === 'complete' && location.href.startsWith('vantel-app://app/')"
        " && document.getElementById('root') !== null"), 60)
    expect("page title", d.execute("return document.title"), "Vantel Desktop")
    expect("window size", d.execute("return [window.innerWidth, window.innerHeight]"), [900, 600])
    expect("bridge present", d.execute("return typeof window.__VANTEL__.invoke"), "function")

    # The security policy holds: an inline script is refused, styles (also injected ones) apply.
    inline_ran = d.execute_async("""
        const done = arguments[0];
        window.__e2eInline = false;
        document.addEventListener('securitypolicyviolation', () => done(window.__e2eInline), {once: true});
        const s = document.createElement('script');
        s.textContent = 'window.__e2eInline = true;';
        document.head.appendChild(s);
        setTimeout(() => done(window.__e2eInline), 3000);
    """)
    expect("inline script refused by the policy", inline_ran, False)
    expect("page style applies", d.execute(
        "const c = getComputedStyle(document.body); return [c.marginTop, c.overflow].join(' ')"),
        "0px hidden")
    expect("injected style applies", d.execute("""
        const style = document.createElement('style');
        style.textContent = '.e2e-probe { width: 123px; display: block; }';
        document.head.appendChild(style);
        const probe = document.createElement('div');
        probe.className = 'e2e-probe';
        document.body.appendChild(probe);
        const width = getComputedStyle(probe).width;
        probe.remove(); style.remove();
        return width;"""), "123px")

    # Commands through the real bridge and the gate.
    expect("is_on_demand_supported", invoke(d, "is_on_demand_supported"), {"ok": True, "value": False})
    expect("unknown command", invoke(d, "no_such_command"),
           {"ok": False, "error": "Command no_such_command not found"})
    expect("plug-in command outside the list", invoke(d, "plugin:fs|open", {"path": "/etc/passwd"}),
           {"ok": False, "error": "Command plugin:fs|open not allowed by ACL"})
    expect("application version", invoke(d, "plugin:app|version"), {"ok": True, "value": "1.0.11"})
    shell_open = invoke(d, "plugin:shell|open", {"path": "file:///etc/passwd"})
    expect("shell open refuses a file address", shell_open["ok"], False)

    # Hostile calls are answered and the app keeps running.
    expect("a 30,000-character address", invoke(d, "plugin:shell|open", {"path": "https://app.vantel.io/" + "a" * 30000}),
           {"ok": False, "error": "Not allowed to open an address longer than 8192 bytes"})
    expect("a lone surrogate", invoke(d, "get_file_info", {"fileId": "a\ud800b"}),
           {"ok": False, "error": "Command get_file_info could not be read: malformed JSON"})
    expect("a mistyped plug-in argument", invoke(d, "plugin:shell|open", {"path": 5}),
           {"ok": False, "error": "invalid args `path` for command `plugin:shell|open`: expected a string, found an integer"})
    d.execute("""
        const post = m => window.webkit.messageHandlers.vantel.postMessage(m);
        post('{"id":900001,"cmd":"open_file","args":{"fileId":"a","fileId":"b"}}');
        post('{"id":900002,"cmd":"x","args":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}');
        post('{"id":"text","cmd":"is_on_demand_supported"}');
        return true;""")
    expect("still answering after raw hostile messages", invoke(d, "is_on_demand_supported"),
           {"ok": True, "value": False})

    # A second launch with a sign-in callback reaches the first instance as an event.
    d.execute_async("""
        const done = arguments[0];
        window.__e2eEvents = [];
        window.__VANTEL__.listen('auth_callback', e => window.__e2eEvents.push(e.payload))
            .then(() => done(true), e => done(String(e)));
    """)
    code, output = h.run_app_once(["vantel://auth/callback?code=abc&state=xyz"])
    if code != 0:
        raise E2EError(f"the second launch exited with {code}: {output}")
    log("ok: second launch exited 0")
    events = wait_for("the auth_callback event", lambda: d.execute("return window.__e2eEvents"), 30)
    expect("auth_callback payload", events, [{"code": "abc", "state": "xyz"}])

    shot = os.path.join(h.artifacts, "main-window.png")
    d.screenshot(shot)
    log(f"screenshot saved to {shot}")

    # Navigation to another origin is refused: the page stays ours.
    d.execute("setTimeout(() => { location.href = 'https://example.com/'; }, 0); return true;")
    wait_for("a settled address", lambda: d.execute("return document.readyState === 'complete'"), 10)
    import time
    time.sleep(1.5)  # a refused navigation leaves no trace to wait for
    expect("navigation to another origin refused",
           d.execute("return location.href.startsWith('vantel-app://app/')"), True)


if __name__ == "__main__":
    sys.exit(main_with(checks))
