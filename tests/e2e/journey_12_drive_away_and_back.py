#!/usr/bin/env python3
"""Journey 12: changes made while the application was closed, and a Drive folder that goes away.
The user quits the application, saves a new file, edits one and deletes one in the Drive, and
starts it again: each change reaches the service once. Then the whole Drive folder is removed
while the application runs (moved to the Trash): nothing is deleted on the service, the dashboard says the folder is
not found, and once the folder is made again the Drive is rebuilt from the service, keeping a
file the user had put there that the service did not have. Last, General alone goes to the
Trash: it comes back from the service, and again nothing is deleted there."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import (  # noqa: E402
    queued_changes, run_journey, settle, sign_in, wait_for,
    wait_for_first_sync, wait_for_status, write_requests)

NOTES = "Contacts/Omar Haddad/Notes.txt"
LETTER = "Contacts/Jane Doe/Engagement letter.pdf"
HANDBOOK = "General/Office handbook.pdf"
MINUTES = "General/Minutes.txt"
KEPT = "General/Kept.txt"


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def app_processes(j):
    """The application's processes started by this test's WebDriver (read from /proc)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                parent = int(f.read().rsplit(b")", 1)[1].split()[1])
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0])
        except (OSError, IndexError, ValueError):
            continue
        if parent == j.h.driver_proc.pid and program == b"vantel-desktop":
            found.append(int(pid))
    return found


def close_app(j):
    """Closes the application and waits until it has ended: a second start while it is still
    running would only hand over to it."""
    running = app_processes(j)
    j.expect("the application's process is found", running, running)
    j.d.quit()
    gone = lambda: not any(os.path.exists(f"/proc/{pid}") for pid in running)
    try:
        wait_for("the application to end", gone, 20)
    except Exception:
        for pid in running:  # as the session's end does
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        wait_for("the application to end after SIGTERM", gone, 20)


def changes_while_closed(j):
    s = j.standin
    close_app(j)
    write_file(j.drive_path(MINUTES), b"Minutes of the Monday meeting.\n")
    with open(j.drive_path(NOTES), "ab") as f:
        f.write(b"Added while the application was closed.\n")
    os.remove(j.drive_path(LETTER))
    edited = open(j.drive_path(NOTES), "rb").read()

    since = s.last_request_seq()
    j.start_app()
    j.wait_for_text("Synced Files", 60)
    wait_for("the new file on the service", lambda: s.file("Minutes.txt") is not None, 30)
    wait_for("the edit on the service",
             lambda: s.content(s.file("Notes.txt")["id"]) == edited, 30)
    wait_for("the delete on the service", lambda: s.file("Engagement letter.pdf") is None, 30)
    settle(j)
    uploads = [r for r in write_requests(j, since) if r["path"].startswith("/storage/")]
    j.expect("each change was sent once (one upload for the new file, one for the edit)",
             len(uploads) == 2, uploads)
    j.expect("nothing is left queued", queued_changes(j) == [], queued_changes(j))
    wait_for_status(j, "Synced")
    j.shot("dashboard-after-changes-made-while-closed")


def drive_away_and_back(j):
    s = j.standin
    files_before = sorted(f["name"] for f in s.state()["files"])
    since = s.last_request_seq()
    # Moved to the Trash from the file manager: the whole folder goes at once.
    trash = os.path.join(j.home, ".local", "share", "Trash", "files")
    os.makedirs(trash, exist_ok=True)
    os.rename(j.drive, os.path.join(trash, "Vantel Drive"))

    screen = j.wait_for_text(f"Drive folder not found: {j.drive}", 30)
    j.expect("the dashboard names the missing folder", j.drive in screen)
    j.shot("dashboard-drive-folder-not-found")
    j.click("Sync Now")
    time.sleep(8)  # a user waits a while; the scheduler and the watcher have their turns
    deletes = [r for r in write_requests(j, since) if r["method"] == "DELETE"]
    j.expect("nothing was deleted on the service", deletes == [], deletes)
    j.expect("the service still holds every file",
             sorted(f["name"] for f in s.state()["files"]) == files_before)

    # The user makes the folder again and puts a file of their own in it.
    os.makedirs(os.path.join(j.drive, "General"))
    write_file(j.drive_path(KEPT), b"Mine, not yet on the service.\n")
    for path in (HANDBOOK, NOTES, MINUTES):
        j.wait_for_path(path, timeout=60)
    wait_for("the user's own file on the service", lambda: s.file("Kept.txt") is not None, 60)
    j.expect("the user's own file is still in the Drive", os.path.exists(j.drive_path(KEPT)))
    wait_for_status(j, "Synced", 60)
    settle(j)
    deletes = [r for r in write_requests(j, since) if r["method"] == "DELETE"]
    j.expect("nothing was deleted on the service after the folder came back", deletes == [],
             deletes)
    j.shot("dashboard-after-the-drive-came-back")


def top_folder_away_and_back(j):
    """General alone is moved to the Trash while the application runs: a lost local copy, not
    the user's deletes. It comes back from the service, and nothing is deleted there."""
    s = j.standin
    files_before = sorted(f["name"] for f in s.state()["files"])
    since = s.last_request_seq()
    trash = os.path.join(j.home, ".local", "share", "Trash", "files")
    os.rename(j.drive_path("General"), os.path.join(trash, "General"))
    time.sleep(3)  # the watcher hears it
    j.click("Sync Now")
    for path in (HANDBOOK, MINUTES, KEPT):
        j.wait_for_path(path, timeout=60)
    wait_for_status(j, "Synced", 60)
    settle(j)
    deletes = [r for r in write_requests(j, since) if r["method"] == "DELETE"]
    j.expect("nothing was deleted on the service when General went", deletes == [], deletes)
    j.expect("the service still holds every file",
             sorted(f["name"] for f in s.state()["files"]) == files_before)
    j.shot("dashboard-after-general-came-back")


def journey(j):
    sign_in(j)
    wait_for_first_sync(j)
    changes_while_closed(j)
    drive_away_and_back(j)
    top_folder_away_and_back(j)


if __name__ == "__main__":
    sys.exit(run_journey("journey_12", journey, deadline=240))
