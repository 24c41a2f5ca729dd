#!/usr/bin/env python3
"""Journey 11: moving the Drive folder to another volume, and "Sync Now" pressed while the move
is under way. The new folder lies on another file system than the HOME (/dev/shm, a tmpfs), so
the move cannot rename: every file is copied with its bytes and the old folder is removed.

A sync is still running when the user asks for the move, so the move waits for it. Meanwhile
the user goes back to the dashboard and presses "Sync Now": that sync is refused at once ("Drive
under maintenance", which the dashboard passes over without an error), nothing reaches the
service for it and nothing moves yet. Once the running sync ends, the move goes on: the file that
sync brought in follows the others, the settings screen names the new folder, and sync goes on
there while nothing is written into the old folder."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drive_move_steps import NOTES, ask_for_move, check_moved, check_sync_goes_on  # noqa: E402
from journey_support import (WAIT, files_with_bytes, make_tree_writable,  # noqa: E402
                             run_journey, sign_in, wait_for)

OTHER_VOLUME = "/dev/shm"
# The sync that runs when the move is asked for: its pull is held by the service until the
# journey lets it go (removing the fault ends the delay).
HELD_MS = 150000
LETTER = "Contacts/Omar Haddad/Letter before move.pdf"
LETTER_BYTES = b"%PDF-1.4\n% sent while the move waited\n%%EOF\n"
REFUSED = "Drive under maintenance"


def device(path):
    return os.stat(path).st_dev


def press_sync_now_during_move(j, old_drive, new_drive):
    """The user leaves the settings screen while the move waits and presses "Sync Now"."""
    pressed = j.app_log().count("Manual sync triggered from UI")
    since = j.standin.last_request_seq()
    j.click("Back to Dashboard")
    j.wait_for_text("Synced Files")
    j.click("Sync Now")
    wait_for("the pressed sync in the application's log",
             lambda: j.app_log().count("Manual sync triggered from UI") > pressed, WAIT)
    # What the button's command answered (the dashboard passes over this answer by design).
    answer = j.invoke("trigger_sync")
    j.expect("a sync asked for during the move is refused as maintenance",
             answer == {"ok": False, "error": REFUSED}, answer)
    j.shot("dashboard-sync-during-move")
    j.expect("the dashboard shows no error for it", REFUSED not in j.page_text()
             and "error" not in " ".join(j.texts("[data-testid=status-badge]")).lower(),
             j.page_text())
    j.expect("nothing reached the service for the refused syncs",
             j.standin.requests_matching("POST", "/desktop/sync/heartbeat", since) == [],
             j.standin.requests(since))
    j.expect("nothing moved while the running sync lasts",
             files_with_bytes(new_drive) == {} and os.path.isdir(old_drive),
             sorted(files_with_bytes(new_drive)))


def journey(j, volume):
    sign_in(j)
    old_drive = j.drive
    j.wait_for_path(NOTES, 60)
    j.wait_for_text("Notes.txt")
    before = files_with_bytes(old_drive)
    new_drive = os.path.join(volume, "Vantel")
    os.makedirs(new_drive)
    j.expect("the new folder is on another volume than the Drive",
             device(new_drive) != device(old_drive), (device(new_drive), device(old_drive)))

    # A sync is running when the user asks for the move: its pull is held by the service, and
    # a colleague adds a letter that this pull brings in once it is let go.
    held = j.standin.fault("/desktop/sync/changes$", status=0, delay_ms=HELD_MS, times=1)
    since = j.standin.last_request_seq()
    j.click("Sync Now")
    wait_for("the held sync under way", lambda: j.standin.requests_matching(
        "GET", "/desktop/sync/changes", since), WAIT)
    j.standin.add_file(os.path.basename(LETTER), LETTER_BYTES,
                       contact=j.standin.contact_id("Omar Haddad"))

    moving = j.standin.last_request_seq()
    ask_for_move(j, new_drive)
    j.wait_for_log("Waiting for in-flight sync before moving drive folder")
    press_sync_now_during_move(j, old_drive, new_drive)

    # The running sync ends; the move follows it.
    j.standin.clear_fault(held)
    wait_for("the store to name the new folder",
             lambda: j.setting("drive_folder_path") == new_drive, 60)
    j.click("Settings")
    wait_for("the new Drive folder on the settings screen",
             lambda: j.field_value("Drive Folder Location") == new_drive, WAIT)
    j.expect("the move did not fail", "Drive folder move failed" not in j.app_log()
             and "Drive folder move failed" not in j.page_text(), j.page_text())
    j.shot("settings-after-move")

    check_moved(j, old_drive, new_drive, {**before, LETTER: LETTER_BYTES}, moving)
    copied = [os.path.join(folder, name) for folder, _, names in os.walk(new_drive)
              for name in names]
    j.expect("the files were copied onto the other volume",
             copied and all(device(p) == device(volume) for p in copied), copied)
    check_sync_goes_on(j, old_drive)


def main():
    home_volume = device(tempfile.gettempdir())
    if not os.path.isdir(OTHER_VOLUME) or device(OTHER_VOLUME) == home_volume:
        print(f"SKIPPED: no second file system here ({OTHER_VOLUME} is on the same device as "
              f"{tempfile.gettempdir()}, where the journey's HOME lives)")
        return 77
    volume = tempfile.mkdtemp(prefix="vantel-e2e-drive-", dir=OTHER_VOLUME)
    try:
        return run_journey("journey_11", lambda j: journey(j, volume), deadline=200)
    finally:
        make_tree_writable(volume)
        shutil.rmtree(volume, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
