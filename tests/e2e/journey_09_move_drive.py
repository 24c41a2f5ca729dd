#!/usr/bin/env python3
"""Journey 9: moving the Drive folder from the settings screen. The user picks an empty folder in
the native chooser and says yes to the question; the screen shows the move and its end, every
file follows with its bytes, the old folder is gone, the store and the screen name the new
folder, and sync goes on there: a change made on the service lands in the new folder, an edit
made in the new folder reaches the service, and nothing comes back to the old place."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drive_move_steps import (NOTES, PROTECTED, ask_for_move, check_moved,  # noqa: E402
                              check_sync_goes_on, protected)
from journey_support import (WAIT, E2EError, files_with_bytes, run_journey, sign_in,  # noqa: E402
                             wait_for)

# How long the service takes to answer the sync that runs when the move is asked for: well
# beyond the time it takes to reach the settings, choose the folder and answer the question
# (about 20 s on a busy machine).
SLOW_SYNC_MS = 30000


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
    # The scheduler's own sync may take the slow answer first: the button then rests while
    # that sync runs, and it is the one the move waits for.
    if not j.standin.requests_matching("GET", "/desktop/sync/changes", since):
        try:
            j.click("Sync Now", timeout=5)
        except E2EError:
            pass
    wait_for("the slow sync under way", lambda: j.standin.requests_matching(
        "GET", "/desktop/sync/changes", since), WAIT)

    moving = j.standin.last_request_seq()
    ask_for_move(j, new_drive)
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

    check_moved(j, old_drive, new_drive, before, moving)
    check_sync_goes_on(j, old_drive)


if __name__ == "__main__":
    sys.exit(run_journey("journey_09", journey))
