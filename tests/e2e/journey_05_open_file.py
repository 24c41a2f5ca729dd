#!/usr/bin/env python3
"""Journey 5, opening a file for editing: "Open" on the dashboard takes the file's lock on the
service and hands the file to the desktop's default editor; the lock is held (and shown as the
user's own) while the editor has the file open; once the editor has saved and closed it, the
change is uploaded and then the lock is released. A file that a colleague is editing is not
opened, and the dashboard says why."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import close_editors_saving, run_journey, sign_in, wait_for  # noqa: E402

FILE_NAME = "Notes.txt"
RELATIVE = os.path.join("Contacts", "Omar Haddad", FILE_NAME)
TAKEN_NAME = "Engagement letter.pdf"  # a colleague is editing it
EDIT = "Edited in the default editor.\n"
# The release follows two idle checks 3 s apart and a 5 s settle after a change; leave room.
RELEASE_WAIT = 45


def lock_rows(j):
    """The rows of the dashboard's "Active Locks" table, as the user reads them."""
    return j.texts("[data-testid=locks-panel] tbody tr")


def journey(j):
    sign_in(j)
    me = j.standin.user_id("ann.lee@example.com")
    notes = j.standin.file(FILE_NAME)
    local = j.wait_for_path(RELATIVE, 60)
    with open(local, "rb") as f:
        before = f.read()
    j.wait_for_text(FILE_NAME)
    j.shot("dashboard-before-open")

    # A file that a colleague is editing is not opened; the dashboard says who holds it.
    letter = j.standin.file(TAKEN_NAME)
    bob = j.standin.user_id("bob.stone@example.com")
    j.standin.lock_file(letter["id"], bob)
    j.click("Open", row=TAKEN_NAME)
    refusal = wait_for("the refusal on the dashboard",
                       lambda: j.texts("[data-testid=file-action-error]"), 15)
    j.expect("the refusal names the other user's edit",
             refusal[0].startswith("File is being edited by another user: ")
             and "409" in refusal[0], refusal)
    j.shot("file-locked-by-colleague")
    j.expect("the editor never got that file",
             not any(TAKEN_NAME in step for step in j.editor_steps()), j.editor_steps())
    lock = [l for l in j.standin.locks() if l["fileId"] == letter["id"]]
    j.expect("the colleague keeps the lock", [l["userId"] for l in lock] == [bob], lock)

    # The user's own edit.
    since = j.standin.last_request_seq()
    j.click("Open", row=FILE_NAME)
    wait_for("the editor to have the file open",
             lambda: any(step.endswith("opened " + local) for step in j.editor_steps()), 30)
    lock = wait_for("the lock on the service",
                    lambda: next((l for l in j.standin.locks() if l["fileId"] == notes["id"]),
                                 None), 10)
    j.expect("the lock is the signed-in user's", lock["userId"] == me, lock)
    row = wait_for("the lock on the dashboard", lambda: next(
        (r for r in lock_rows(j) if FILE_NAME in r), None), 15)
    j.expect("the dashboard shows the lock as the user's own, with Release",
             "YOU" in row.upper() and "Release" in row, row)
    row = wait_for("the colleague's lock on the dashboard", lambda: next(
        (r for r in lock_rows(j) if TAKEN_NAME in r), None), 15)
    j.expect("the colleague's lock shows their name and no Release",
             "BOB STONE" in row.upper() and "Release" not in row, row)
    j.shot("file-open-and-locked")

    # While the editor keeps the file open, the monitor's checks keep the lock.
    j.wait_for_log(f"File {notes['id']} locked with clientId")
    time.sleep(7)  # two of the monitor's checks, 3 s apart
    j.expect("the lock is still held while the file is open",
             any(l["fileId"] == notes["id"] for l in j.standin.locks()), j.standin.locks())

    close_editors_saving(j, EDIT)
    wait_for("the editor to save and close",
             lambda: any(step.endswith("closed " + local) for step in j.editor_steps()), 15)
    wait_for("the lock to be released", lambda: not any(
        l["fileId"] == notes["id"] for l in j.standin.locks()), RELEASE_WAIT)
    changed = j.standin.file(FILE_NAME)
    j.expect("the service holds the edited file",
             j.standin.content(notes["id"]) == before + EDIT.encode()
             and changed["version"] > notes["version"], changed)
    with open(local, "rb") as f:
        j.expect("the edit stays in the Drive", f.read() == before + EDIT.encode())

    calls = [r for r in j.standin.requests(since)
             if notes["id"] in r["path"] and r["method"] in ("POST", "DELETE")]
    order = [(r["method"], r["path"].rsplit("/", 1)[-1]) for r in calls]
    j.expect("the change is confirmed before the lock is given back",
             ("POST", "confirm-upload") in order and ("DELETE", "lock") in order
             and order.index(("POST", "confirm-upload")) < order.index(("DELETE", "lock")), order)
    fetched = [r for r in j.standin.requests(since)
               if r["method"] == "GET" and r["path"].endswith(f"/files/{notes['id']}/download")]
    j.expect("the uploaded edit is not downloaded back", fetched == [], fetched)
    j.wait_for_log(f"Auto-released lock for file {notes['id']}")
    wait_for("the lock gone from the dashboard",
             lambda: not any(FILE_NAME in r for r in lock_rows(j)), 15)
    queued = j.db_rows("SELECT operation, status FROM change_queue WHERE status != 'completed'")
    j.expect("nothing is left in the change queue", queued == [], queued)
    j.shot("lock-released")


if __name__ == "__main__":
    sys.exit(run_journey("journey_05", journey))
