#!/usr/bin/env python3
"""Journey 10: signing out from the dashboard while a file is open under a lock and a new file
waits to be uploaded. The confirmation names the waiting change; after "Yes" the lock is released
on the service, the Drive's folders are removed, the waiting file is kept in the recovery folder,
and the sign-in screen is shown. Signing in again rebuilds the Drive."""
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import WAIT, run_journey, sign_in, wait_for  # noqa: E402

NOTES = "Contacts/Omar Haddad/Notes.txt"
DRAFT = "Contacts/Omar Haddad/Draft memo.txt"
DRAFT_TEXT = "Not sent yet: the memo for Omar.\n"


def journey(j):
    sign_in(j)
    j.wait_for_path(NOTES, 60)
    notes = j.standin.file("Notes.txt")
    ann = j.standin.user_id("ann.lee@example.com")

    # The user opens a file from the dashboard: it is locked and stays open in the editor.
    j.click("Open", row="Notes.txt")
    wait_for("the editor to hold Notes.txt", lambda: any(
        s.endswith(NOTES) and " opened " in s for s in j.editor_steps()), WAIT)
    lock = wait_for("the lock on the service", lambda: next(
        (l for l in j.standin.locks() if l["fileId"] == notes["id"]), None), WAIT)
    j.expect("the lock is the user's", lock["userId"] == ann, lock)
    # The dashboard's Active Locks lists the user's own lock, which the user may release.
    wait_for("the lock on the dashboard", lambda: j.find("Release", row="Notes.txt"), WAIT)
    j.shot("dashboard-file-locked")

    # A new file the service cannot take yet: it waits in the queue.
    j.standin.fault("/desktop/files/upload-url$", 503)
    with open(j.drive_path(DRAFT), "w") as f:
        f.write(DRAFT_TEXT)
    wait_for("the new file queued", lambda: j.db_rows(
        "SELECT id FROM change_queue WHERE local_path LIKE ? AND status = 'pending'",
        ("%/Draft memo.txt",)), WAIT)
    wait_for("the dashboard to count the waiting change",
             lambda: j.texts("[data-testid=pending-count]") == ["1"], WAIT)
    j.shot("dashboard-change-waiting")
    since = j.standin.last_request_seq()

    # The tray tells the sync status while signed in (a manual sync tells it at once).
    j.click("Sync Now")
    wait_for("the sync status in the tray's title",
             lambda: (j.tray_title() or "").startswith("Vantel Desktop - "), WAIT)

    # Sign out, and say yes to the question.
    j.click("Sign Out")
    j.answer_native_dialog("Sign out of Vantel Desktop?", "alt+y", "sign-out-question")
    j.wait_for_text("Sign in with Browser", 60)
    j.shot("signed-out")
    j.expect("the tray no longer tells a sync status", j.tray_title() == "Vantel Desktop",
             j.tray_title())

    # The service: the lock released by this desktop and the session ended there.
    j.expect("no lock left on the service", j.standin.locks() == [], j.standin.locks())
    released = j.standin.requests_matching("DELETE", f"/desktop/files/{notes['id']}/lock", since)
    j.expect("the lock was released by the application",
             [r["status"] for r in released] == [200], released)
    ended = j.standin.requests_matching("POST", "/desktop/auth/signout", since)
    j.expect("the service was told of the sign-out", len(ended) == 1, ended)
    j.expect("the waiting file never reached the service", j.standin.file("Draft memo.txt") is None,
             j.standin.file("Draft memo.txt"))

    # The disk: the Drive's folders gone, the waiting file kept in the recovery folder.
    for folder in ("Contacts", "Companies", "General"):
        j.expect(f"{folder} removed from the Drive", not os.path.exists(j.drive_path(folder)),
                 os.listdir(j.drive) if os.path.isdir(j.drive) else None)
    kept = glob.glob(os.path.join(j.data_dir, "recovered", "*", DRAFT))
    j.expect("the waiting file is kept in the recovery folder", len(kept) == 1, kept)
    with open(kept[0]) as f:
        j.expect("with every byte the user wrote", f.read() == DRAFT_TEXT, kept[0])
    recovered_files = [p for p in glob.glob(os.path.join(j.data_dir, "recovered", "**"),
                                            recursive=True) if os.path.isfile(p)]
    j.expect("files the service has are not kept twice", len(recovered_files) == 1,
             recovered_files)

    # The store: nothing of the session left.
    j.expect("no sync rows left", j.db_rows("SELECT id FROM sync_state") == [], "")
    j.expect("no queued changes left", j.db_rows("SELECT id FROM change_queue") == [], "")
    j.expect("no locks left in the store", j.db_rows("SELECT file_id FROM file_locks") == [], "")
    j.expect("no signed-in user stored", j.setting("user_info") in (None, ""),
             j.setting("user_info"))
    j.close_editors()

    # Signing in again brings the Drive back from the service, as on a first start.
    sign_in(j)
    j.wait_for_path(NOTES, 60)
    j.wait_for_path("Contacts/Jane Doe/Tax/2024/Return 2024.pdf", 60)
    j.expect("the unsent file stays in the recovery folder only",
             not os.path.exists(j.drive_path(DRAFT)) and os.path.exists(kept[0]), kept[0])
    j.wait_for_text("Notes.txt")
    j.shot("signed-in-again")


if __name__ == "__main__":
    sys.exit(run_journey("journey_10", journey))
