"""Steps shared by the journeys that move the Drive folder: asking for the move on the settings
screen, and checking that sync goes on in the new place afterwards."""
import hashlib
import os

from journey_support import (WAIT, files_with_bytes, queued_changes, settle, wait_for,
                             write_requests)

NOTES = "Contacts/Omar Haddad/Notes.txt"
PROTECTED = ("Contacts", "Companies")
EDITED_NOTES = b"Call back on Monday.\nDone: called on Tuesday, documents follow.\n"


def protected(folder):
    """Whether the folder is closed to writing (no write bit for anyone)."""
    return os.stat(folder).st_mode & 0o222 == 0


def ask_for_move(j, new_drive):
    """On the settings screen: the current folder is shown; "Change" of the Storage card (the
    first "Change" on the screen), the native chooser, yes to the question; the screen shows
    the move under way."""
    old_drive = j.drive
    j.click("Settings")
    j.wait_for_text("Drive Folder Location")
    wait_for("the current Drive folder on the settings screen",
             lambda: j.field_value("Drive Folder Location") == old_drive, WAIT)
    j.shot("settings")
    j.click("Change")
    j.expect_dark_native_window("Select Vantel Drive Location")
    j.choose_in_native_chooser("Select Vantel Drive Location", new_drive, "drive-folder-chooser")
    j.expect_dark_native_window("Change Vantel Drive folder?")
    j.answer_native_dialog("Change Vantel Drive folder?", "alt+y", "drive-move-question")
    j.wait_for_text(f"Moving your Vantel Drive to {new_drive}. Please keep the app open")
    j.shot("drive-moving")


def check_moved(j, old_drive, new_drive, files, since):
    """The disk, the store and the service after the move: every file followed with its bytes,
    the root folders stay closed to writing, the old folder is gone, the store names the new
    folder and the watcher runs there; the move sent nothing to the service since request
    `since` and queued nothing. The journey goes on in the new folder."""
    j.expect("every file followed with its bytes", files_with_bytes(new_drive) == files,
             sorted(set(files_with_bytes(new_drive)) ^ set(files)))
    j.expect("the root folders stay closed to writing in the new place",
             all(protected(os.path.join(new_drive, area)) for area in PROTECTED), "")
    j.expect("the old Drive folder is gone", not os.path.exists(old_drive),
             os.listdir(old_drive) if os.path.isdir(old_drive) else None)
    j.expect("the store names the new folder", j.setting("drive_folder_path") == new_drive,
             j.setting("drive_folder_path"))
    j.drive = new_drive
    j.wait_for_log("Started watching: " + new_drive)
    settle(j, quiet=4)
    j.expect("the move sent nothing to the service and queued nothing",
             write_requests(j, since) == [] and queued_changes(j) == [],
             (write_requests(j, since), queued_changes(j)))


def check_sync_goes_on(j, old_drive):
    """From the dashboard: a file added on the service by someone else lands in the new folder,
    an edit made in the new folder reaches the service once with its owner, and nothing comes
    back to the old folder."""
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

