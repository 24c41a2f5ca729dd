#!/usr/bin/env python3
"""Journey 1: the first start, signed out. "Sign in with Browser" opens the service's sign-in
page in the desktop's browser, which returns through the `vantel://` callback to a second
instance; then the dashboard (the start seeded the default Drive folder, so no set-up screen is
needed) and the Drive tree built on disk with the service's folders and files."""
import hashlib
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import WAIT, run_journey, sign_in, wait_for  # noqa: E402

# The sample data's files as a user finds them in the Drive.
SEEDED_FILES = {
    "Contacts/Jane Doe/Tax/2024/Return 2024.pdf": "Return 2024.pdf",
    "Contacts/Jane Doe/Engagement letter.pdf": "Engagement letter.pdf",
    "Contacts/Omar Haddad/Notes.txt": "Notes.txt",
    "Companies/Acme Ltd/Contracts/Master agreement.pdf": "Master agreement.pdf",
    "Companies/Northwind Traders/Invoice 1001.pdf": "Invoice 1001.pdf",
    "General/Office handbook.pdf": "Office handbook.pdf",
}


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def journey(j):
    # Before anything: signed out, no Drive, nobody stored.
    j.wait_for_text("Sign in with Browser", 60)
    j.expect("no Drive folder before sign-in", not os.path.exists(j.drive), j.drive)
    j.expect("no user stored before sign-in", j.setting("user_info") in (None, ""),
             j.setting("user_info"))
    j.expect("the browser has not been used yet", j.browser_steps() == [], j.browser_steps())

    drive = sign_in(j)

    # The browser was given the service's sign-in page with a PKCE challenge and the state.
    steps = j.browser_steps()
    opened = urllib.parse.urlsplit(steps[0].split(" ", 2)[2]) if steps else None
    query = urllib.parse.parse_qs(opened.query) if opened else {}
    j.expect("the default browser opened the sign-in page",
             opened is not None and opened.path == "/desktop-auth"
             and len(query.get("code_challenge", [""])[0]) == 43 and query.get("state"), steps)
    j.expect("the page redirected into the desktop application",
             any("redirect to vantel://auth/callback" in s for s in steps), steps)
    j.expect("the browser handed the callback to the desktop",
             any("handed vantel: to the desktop -> exit 0" in s for s in steps), steps)
    j.wait_for_log("Single instance callback")
    log_text = j.app_log()
    code_sent = [r for r in j.standin.requests() if r["path"] == "/v2/desktop/auth/token"]
    j.expect("one code exchange, accepted", [r["status"] for r in code_sent] == [200], code_sent)
    j.expect("the authorization code stays out of the log",
             not any(f"code={c}" in log_text for c in query.get("code", [])), "")

    j.expect("the Drive is the default one in the home folder",
             drive == os.path.join(j.home, "Vantel Drive"), drive)

    # The dashboard, with the tree on disk as on the service.
    for folder in ("Contacts", "Companies", "General"):
        j.wait_for_path(folder)
    for relative in SEEDED_FILES:
        j.wait_for_path(relative, 60)
    state = j.standin.state()
    by_name = {f["name"]: f for f in state["files"]}
    for relative, name in SEEDED_FILES.items():
        remote = by_name[name]
        local = j.drive_path(relative)
        j.expect(f"{relative} holds the service's bytes",
                 os.path.getsize(local) == remote["size"] and sha256_of(local) == remote["sha256"],
                 (os.path.getsize(local), remote["size"]))
    for contact in state["contacts"]:
        if contact["type"] == "individual":
            j.expect(f"a folder for the contact {contact['name']}",
                     os.path.isdir(j.drive_path(os.path.join("Contacts", contact["name"]))),
                     os.listdir(j.drive_path("Contacts")))
    for company in state["companies"]:
        j.expect(f"a folder for the company {company['name']}",
                 os.path.isdir(j.drive_path(os.path.join("Companies", company["name"]))),
                 os.listdir(j.drive_path("Companies")))
    modes = {f: os.stat(j.drive_path(f)).st_mode & 0o777 for f in ("Contacts", "Companies")}
    j.expect("Contacts and Companies are read-only on disk",
             all(mode & 0o222 == 0 for mode in modes.values()), modes)

    # The store agrees: every seeded file synced and downloaded at its place (paths are kept
    # relative to the Drive).
    rows = wait_for("the store's rows of the seeded files", lambda: (
        lambda r: r if len(r) == len(SEEDED_FILES) else None)(j.db_rows(
            "SELECT name, local_path, sync_status, is_downloaded FROM sync_state "
            "WHERE type = 'file'")), WAIT)
    for row in rows:
        j.expect(f"{row['name']} is synced in the store",
                 row["sync_status"] == "synced" and row["is_downloaded"] == 1
                 and row["local_path"] in SEEDED_FILES, row)
    j.expect("the signed-in user is stored", "ann.lee@example.com" in (j.setting("user_info") or ""),
             j.setting("user_info"))
    j.expect("nothing waits to be uploaded",
             j.db_rows("SELECT id FROM change_queue WHERE status = 'pending'") == [], "")

    # What the user reads: the dashboard lists the files and who is signed in.
    for name in SEEDED_FILES.values():
        j.wait_for_text(name)
    j.wait_for_text("ann.lee@example.com")
    j.shot("dashboard")


if __name__ == "__main__":
    sys.exit(run_journey("journey_01", journey))
