#!/usr/bin/env python3
"""Journey 9: moving the Drive folder from the settings screen. The user picks an empty folder in
the native chooser and says yes to the question; the screen shows the move and its end, every
file follows with its bytes, the old folder is gone, the store and the screen name the new
folder, and sync goes on there: a change made on the service lands in the new folder, an edit
made in the new folder reaches the service, and nothing comes back to the old place."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import (WAIT, files_with_bytes, run_journey, sign_in,  # noqa: E402
                             wait_for)

NOTES = "Contacts/Omar Haddad/Notes.txt"
PROTECTED = ("Contacts", "Companies")
# How long the service takes to answer the sync that runs when the move is asked for: well
# beyond the time it takes to reach the settings, choose the folder and answer the question
# (about 20 s on a busy machine).
SLOW_SYNC_MS = 30000
EDITED_NOTES = b"Call back on Monday.\nDone: called on Tuesday, documents follow.\n"


def protected(folder):
    """Whether the folder is closed to writing (no write bit for anyone)."""
    return os.stat(folder).st_mode & 0o222 == 0


def journey(j):
    sign_in(j)
    old_drive = j.drive
    j.wait_for_path(NOTES, 60)
    j.wait_for_text("Notes.txt")
    before = files_with_bytes(old_drive)
    j.expect("the root folders are closed to writing",
             all(protected(os.path.join(old_drive, area)) for area in PROTECTED), "")
    j.expect("the first sync filled the Drive", NOTES in before, sorted(before))
    # The new place: an empty folder the user made for it.
    new_drive = os.path.join(j.home, "Work", "Vantel")
    os.makedirs(new_drive)

    # A sync is still running when the user asks for the move: the service is slow to answer,
    # so the move waits for that sync and the screen says so meanwhile.
    slow = j.standin.fault("/desktop/sync/changes$", status=0, delay_ms=SLOW_SYNC_MS, times=1)
    since = j.standin.last_request_seq()
    j.click("Sync Now")
    wait_for("the slow sync under way", lambda: j.standin.requests_matching(
        "GET", "/desktop/sync/changes", since), WAIT)

    j.click("Settings")
    j.wait_for_text("Drive Folder Location")
    wait_for("the current Drive folder on the settings screen",
             lambda: j.field_value("Drive Folder Location") == old_drive, WAIT)
    j.shot("settings")

    # "Change" of the Storage card (the first "Change" on the screen), the chooser, the question.
    j.click("Change")
    j.choose_in_native_chooser("Select Vantel Drive Location", new_drive, "drive-folder-chooser")
    j.answer_native_dialog("Change Vantel Drive folder?", "alt+y", "drive-move-question")
    j.wait_for_text(f"Moving your Vantel Drive to {new_drive}. Please keep the app open")
    j.shot("drive-moving")
    # The toast fades in and closes by itself after a few seconds: read it as soon as it is
    # put on the screen.
    wait_for("the toast that the Drive folder moved", lambda: all(
        text in j.d.execute("return document.body.textContent") for text in
        ("Drive folder moved", f"Files successfully relocated to {new_drive}.")),
             SLOW_SYNC_MS / 1000 + WAIT, interval=0.1)
    j.standin.clear_fault(slow)
    j.wait_until_gone("Moving your Vantel Drive to")
    j.shot("drive-moved")
    wait_for("the new Drive folder on the settings screen",
             lambda: j.field_value("Drive Folder Location") == new_drive, WAIT)
    j.expect("no move failure shown", "Drive folder move failed" not in j.page_text(),
             j.page_text())

    # The disk and the store: every file followed with its bytes, the old folder is gone.
    j.expect("every file followed with its bytes", files_with_bytes(new_drive) == before,
             sorted(files_with_bytes(new_drive)))
    j.expect("the root folders stay closed to writing in the new place",
             all(protected(os.path.join(new_drive, area)) for area in PROTECTED), "")
    j.expect("the old Drive folder is gone", not os.path.exists(old_drive),
             os.listdir(old_drive) if os.path.isdir(old_drive) else None)
    j.expect("the store names the new folder", j.setting("drive_folder_path") == new_drive,
             j.setting("drive_folder_path"))
    j.drive = new_drive
    j.wait_for_log("Started watching: " + new_drive)

    # Sync goes on: a file added on the service by someone else lands in the new folder.
    omar = j.standin.contact_id("Omar Haddad")
    j.standin.add_file("Letter after move.pdf", b"%PDF-1.4\n% written by Bob\n%%EOF\n",
                       contact=omar)
    j.click("Back to Dashboard")
    j.wait_for_text("Synced Files")
    j.click("Sync Now")
    arrived = j.wait_for_path("Contacts/Omar Haddad/Letter after move.pdf", 60)
    with open(arrived, "rb") as f:
        j.expect("the remote file arrived whole", f.read().startswith(b"%PDF-1.4\n% written by"),
                 arrived)
    j.wait_for_text("Letter after move.pdf")

    # ... and an edit made in the new folder reaches the service, once, with its owner.
    notes = j.standin.file("Notes.txt")
    since = j.standin.last_request_seq()
    with open(j.drive_path(NOTES), "wb") as f:
        f.write(EDITED_NOTES)
    wait_for("the edit queued from the new folder", lambda: j.db_rows(
        "SELECT id FROM change_queue WHERE operation IN ('update', 'upload') AND local_path LIKE ?",
        ("%" + NOTES,)), WAIT)
    j.click("Sync Now")
    edited = wait_for("the edit on the service", lambda: (lambda f: f if f and f["sha256"] ==
                      hashlib.sha256(EDITED_NOTES).hexdigest() else None)(
                          j.standin.file("Notes.txt")), 60)
    j.expect("the edited file keeps its id and owner",
             edited["id"] == notes["id"] and edited["owner"] == notes["owner"], edited)
    j.expect("the edited file has a new version", edited["version"] > notes["version"], edited)
    confirmed = j.standin.requests_matching("POST", f"/desktop/files/{notes['id']}/confirm-upload",
                                            since)
    j.expect("the edit was uploaded once", len(confirmed) == 1, confirmed)
    j.shot("dashboard-after-move")
    j.expect("nothing came back to the old folder", not os.path.exists(old_drive),
             os.listdir(old_drive) if os.path.isdir(old_drive) else None)


if __name__ == "__main__":
    sys.exit(run_journey("journey_09", journey))
