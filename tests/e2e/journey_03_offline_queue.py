#!/usr/bin/env python3
"""Journey 3: working offline. While the service answers 503 the user edits a file, adds one,
renames one and deletes one in the Drive; the dashboard shows the sync offline and the four changes
pending.
Back online, "Sync Now" pushes each of them once and nothing the user wrote is lost."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import (  # noqa: E402
    queued_changes, run_journey, settle, sha256_file, sign_in, wait_for, wait_for_first_sync,
    wait_for_status, write_requests)

NOTES = "Contacts/Omar Haddad/Notes.txt"
MEMO = "Contacts/Jane Doe/Meeting memo.txt"
INVOICE = "Companies/Northwind Traders/Invoice 1001.pdf"
INVOICE_RENAMED = "Companies/Northwind Traders/Invoice 1001 sent.pdf"
LETTER = "Contacts/Jane Doe/Engagement letter.pdf"


def offline_edits(j):
    """The user's changes while the service is down: each one waits in the queue."""
    with open(j.drive_path(NOTES), "ab") as f:
        f.write(b"Offline: the client asked for the 2023 return too.\n")
    with open(j.drive_path(MEMO), "wb") as f:
        f.write(b"Met Jane on the train; she sends the payslips next week.\n")
    os.rename(j.drive_path(INVOICE), j.drive_path(INVOICE_RENAMED))
    os.remove(j.drive_path(LETTER))
    wait_for("the four changes in the queue", lambda: len(queued_changes(j)) == 4, 30)
    return {path: sha256_file(j.drive_path(path)) for path in (NOTES, MEMO, INVOICE_RENAMED)}


def journey(j):
    sign_in(j)
    wait_for_first_sync(j)
    wait_for_status(j, "Synced")
    s = j.standin
    notes_before = s.file("Notes.txt")
    invoice_id = s.file("Invoice 1001.pdf")["id"]
    letter_id = s.file("Engagement letter.pdf")["id"]

    # The service goes down: every request of the API and of the storage answers 503.
    outage = s.fault("^/(v2|storage)/", 503)
    since = s.last_request_seq()
    written = offline_edits(j)

    j.click("Sync Now")
    wait_for_status(j, "Offline")
    banner = wait_for("the offline banner", lambda: j.texts("[data-testid=sync-error-banner]"), 30)
    j.expect("the banner tells the user the sync is offline", banner[0].startswith("Offline"),
             banner)
    wait_for("the pending changes on the dashboard",
             lambda: j.texts("[data-testid=pending-count]") == ["4"], 30)
    j.click("PENDING CHANGES")  # the card title, written in capitals
    table = wait_for("the list of pending changes",
                     lambda: j.texts("[data-testid=pending-table] tbody tr"), 30)
    rows = sorted(" ".join(r.split()).lower() for r in table)  # badges are in capitals
    j.expect("the dashboard lists each waiting change",
             rows == ["engagement letter.pdf delete file", "invoice 1001 sent.pdf rename file",
                      "meeting memo.txt upload file", "notes.txt update file"], rows)
    j.shot("dashboard-offline-pending")

    j.expect("nothing reached the service while it was down",
             all(r["fault"] for r in write_requests(j, since)), write_requests(j, since))
    j.expect("the service still has the old Notes.txt and no memo",
             s.file("Notes.txt")["sha256"] == notes_before["sha256"]
             and s.file("Meeting memo.txt") is None and s.file("Invoice 1001.pdf") is not None
             and s.file("Engagement letter.pdf") is not None,
             s.state()["files"])
    j.expect("the user's files are untouched while offline",
             {p: sha256_file(j.drive_path(p)) for p in written} == written, j.drive_files())

    # Back online: the queue is pushed.
    s.clear_fault(outage)
    since = s.last_request_seq()
    j.click("Sync Now")
    wait_for("the memo on the service", lambda: s.file("Meeting memo.txt"), 40)
    wait_for("the edit on the service",
             lambda: s.file("Notes.txt")["sha256"] == written[NOTES], 30)
    wait_for("the rename on the service", lambda: s.file("Invoice 1001 sent.pdf"), 30)
    wait_for("the deletion on the service", lambda: s.file("Engagement letter.pdf") is None, 30)
    settle(j)
    wait_for_status(j, "Synced")
    wait_for("no pending changes on the dashboard",
             lambda: j.texts("[data-testid=pending-count]") == ["0"], 40)
    j.shot("dashboard-back-online")

    memo = s.file("Meeting memo.txt")
    j.expect("the memo belongs to its contact and has the user's bytes",
             memo["contactId"] == s.contact_id("Jane Doe") and memo["sha256"] == written[MEMO],
             memo)
    renamed = s.file("Invoice 1001 sent.pdf")
    j.expect("the renamed invoice is the same file", renamed["id"] == invoice_id, renamed)
    sent = [(r["method"], r["path"]) for r in write_requests(j, since)]
    confirmations = [p for m, p in sent if p.endswith("/confirm-upload")]
    j.expect("each change was sent once", len(confirmations) == 2
             and sent.count(("PATCH", f"/v2/desktop/files/{invoice_id}")) == 1
             and [p for m, p in sent if m == "DELETE"] == [f"/v2/desktop/files/{letter_id}"],
             sent)
    j.expect("nothing is left in the queue", queued_changes(j) == [], queued_changes(j))
    j.expect("nothing the user wrote is lost",
             {p: sha256_file(j.drive_path(p)) for p in written} == written, j.drive_files())
    j.expect("the old name and the deleted letter stay gone from the Drive",
             not os.path.exists(j.drive_path(INVOICE)) and not os.path.exists(j.drive_path(LETTER)),
             j.drive_files())


if __name__ == "__main__":
    sys.exit(run_journey("journey_03", journey, deadline=170))
