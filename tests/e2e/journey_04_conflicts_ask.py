#!/usr/bin/env python3
"""Journey 4: a conflict on each of four files, with "Ask me every time". Another user changes
four files on the service while the user edits the same four in the Drive; the next sync shows
the conflict dialog once per file, and the user keeps the local version of the first, the server's
version of the second, both versions of the third and skips the fourth for now. Each choice shows
on disk and on the service as its button says: a skipped file keeps both versions where they are
and stays in conflict, also through the syncs that follow."""
import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import (  # noqa: E402
    queued_changes, run_journey, settle, sha256_bytes, sha256_file, sign_in, wait_for,
    wait_for_first_sync, wait_for_status, write_requests)

# What happens to each file: where it is, the button the user presses for it, the service's and
# the user's new bytes.
Conflict = collections.namedtuple("Conflict", "path button remote local")
CONFLICTS = {
    "Notes.txt": Conflict(
        path="Contacts/Omar Haddad/Notes.txt", button="Keep Local",
        remote=b"Call back on Tuesday (Bob).\n",
        local=b"Call back on Monday.\nDone: sent the engagement letter (Ann).\n"),
    "Return 2024.pdf": Conflict(
        path="Contacts/Jane Doe/Tax/2024/Return 2024.pdf", button="Keep Server",
        remote=b"%PDF-1.4\n% Return 2024, as filed\n%%EOF\n",
        local=b"%PDF-1.4\n% Return 2024, draft with notes\n%%EOF\n"),
    "Invoice 1001.pdf": Conflict(
        path="Companies/Northwind Traders/Invoice 1001.pdf", button="Keep Both (create copy)",
        remote=b"%PDF-1.4\n% Invoice 1001, paid\n%%EOF\n",
        local=b"%PDF-1.4\n% Invoice 1001, with the late fee\n%%EOF\n"),
    "Master agreement.pdf": Conflict(
        path="Companies/Acme Ltd/Contracts/Master agreement.pdf", button="Skip for now",
        remote=b"%PDF-1.4\n% Master agreement, countersigned\n%%EOF\n",
        local=b"%PDF-1.4\n% Master agreement, with Ann's changes\n%%EOF\n"),
}
DIALOG = "[data-testid=conflict-dialog]"


def check_the_setting_is_ask(j):
    j.click("Settings")
    j.wait_for_text("Conflict Resolution")
    rule = j.field_value("Conflict Resolution")
    j.expect("conflicts are set to be asked", rule == "Ask me every time", rule)
    j.d.execute("[...document.querySelectorAll('label')].find(l => l.innerText.trim() === "
                "'Conflict Resolution').scrollIntoView({block: 'center'});")
    j.shot("settings-conflicts-ask")
    j.click("Back to Dashboard")
    j.wait_for_text("Synced Files")


def change_both_sides(j):
    """Both sides change each file before a sync sees either change. The pull of changes is held
    back meanwhile (it answers 503), so that no scheduled sync takes the service's change before
    the user's edit: this is the order in which a conflict arises."""
    s = j.standin
    hold = s.fault("/desktop/sync/changes$", 503)
    for name, c in CONFLICTS.items():
        s.change_file(s.file(name)["id"], c.remote, "text/plain" if name.endswith(".txt") else None)
        with open(j.drive_path(c.path), "wb") as f:
            f.write(c.local)
    wait_for("the four edits in the queue", lambda: len(queued_changes(j)) == len(CONFLICTS), 30)
    s.clear_fault(hold)


def answer_dialogs(j, since):
    """Answers each conflict as it is shown; answers the names in the order shown."""
    shown = []
    while len(shown) < len(CONFLICTS):
        text = wait_for("the conflict dialog", lambda: " ".join(j.texts(DIALOG)), 40)
        if not shown:
            j.expect("while the user is asked, nothing is sent", write_requests(j, since) == [],
                     write_requests(j, since))
        name = next((n for n in CONFLICTS if f"The file {n} has been modified" in text), None)
        j.expect("the dialog names a file in conflict", name is not None and name not in shown,
                 text)
        j.expect("the dialog shows both versions",
                 "Local Version" in text and "Server Version" in text, text)
        j.shot(f"conflict-{len(shown) + 1}")
        j.click(CONFLICTS[name].button, within="[data-testid=conflict-dialog] button")
        wait_for(f"the dialog to leave {name}",
                 lambda: f"The file {name} " not in " ".join(j.texts(DIALOG)), 30)
        shown.append(name)
    j.wait_until_gone("Sync Conflict")
    return shown


def journey(j):
    sign_in(j)
    wait_for_first_sync(j)
    wait_for_status(j, "Synced")
    check_the_setting_is_ask(j)

    s = j.standin
    ids = {name: s.file(name)["id"] for name in CONFLICTS}
    change_both_sides(j)
    since = s.last_request_seq()
    j.click("Sync Now")
    shown = answer_dialogs(j, since)
    j.expect("one dialog per file", sorted(shown) == sorted(CONFLICTS), shown)

    # The choices take effect with the next sync (the scheduler's, or this one).
    j.click("Sync Now")
    skipped_name = "Master agreement.pdf"
    notes, kept, both, skipped = (CONFLICTS[n] for n in (
        "Notes.txt", "Return 2024.pdf", "Invoice 1001.pdf", skipped_name))
    wait_for("the local Notes.txt on the service",
             lambda: s.file("Notes.txt")["sha256"] == sha256_bytes(notes.local), 40)
    wait_for("the server's Return 2024.pdf in the Drive",
             lambda: sha256_file(j.drive_path(kept.path)) == sha256_bytes(kept.remote), 40)
    folder = os.path.dirname(j.drive_path(both.path))
    copy_name = re.compile(r"^Invoice 1001 \(conflict \d{8}_\d{6}\)\.pdf$")
    copy = wait_for("the conflict copy beside the invoice", lambda: next(
        (n for n in os.listdir(folder) if copy_name.match(n)), None), 40)
    uploaded_copy = wait_for("the conflict copy on the service", lambda: s.file(copy), 40)
    wait_for("the server's invoice in the Drive",
             lambda: sha256_file(j.drive_path(both.path)) == sha256_bytes(both.remote), 40)
    settle(j)
    # The skipped file's edit still waits to be sent, so the dashboard says so rather than
    # "Synced".
    wait_for_status(j, "Pending")
    # Skip for now leaves the conflict open: the syncs that follow offer it again.
    wait_for("the skipped conflict offered again by the syncs that follow",
             lambda: f"The file {skipped_name} has been modified" in " ".join(j.texts(DIALOG)), 40)
    j.shot("skipped-conflict-offered-again")

    # Keep Local: the user's version is on disk and is the service's next version.
    j.expect("Keep Local keeps the user's Notes.txt",
             sha256_file(j.drive_path(notes.path)) == sha256_bytes(notes.local)
             and s.file("Notes.txt")["version"] == 3, s.file("Notes.txt"))
    # Keep Server: the service's version is on disk; nothing was sent for it.
    sent = [(r["method"], r["path"]) for r in write_requests(j, since)]
    j.expect("Keep Server sends nothing and keeps the service's Return 2024.pdf",
             s.file("Return 2024.pdf")["sha256"] == sha256_bytes(kept.remote)
             and not any(ids["Return 2024.pdf"] in p for _, p in sent), sent)
    # Keep Both: the service's version under the name, the user's in the copy, on both sides.
    j.expect("Keep Both keeps the service's invoice under its name",
             s.file("Invoice 1001.pdf")["sha256"] == sha256_bytes(both.remote)
             and not any(ids["Invoice 1001.pdf"] in p for _, p in sent), sent)
    j.expect("Keep Both keeps the user's invoice as a copy of the same company",
             sha256_file(os.path.join(folder, copy)) == sha256_bytes(both.local)
             and uploaded_copy["sha256"] == sha256_bytes(both.local)
             and uploaded_copy["companyId"] == s.company_id("Northwind Traders"), uploaded_copy)
    j.expect("one upload each for the kept local file and the copy",
             len([p for _, p in sent if p.endswith("/confirm-upload")]) == 2, sent)
    # Skip for now: neither version changed, nothing was sent, the file stays in conflict and
    # the user's edit waits in the queue.
    j.expect("Skip for now keeps the user's agreement on disk",
             sha256_file(j.drive_path(skipped.path)) == sha256_bytes(skipped.local),
             sha256_file(j.drive_path(skipped.path)))
    j.expect("Skip for now keeps the service's agreement and sends nothing for it",
             s.file(skipped_name)["sha256"] == sha256_bytes(skipped.remote)
             and s.file(skipped_name)["version"] == 2
             and not any(ids[skipped_name] in p for _, p in sent), sent)
    j.expect("only the skipped file's edit is left in the queue",
             [r["local_path"].endswith(skipped.path) for r in queued_changes(j)] == [True],
             queued_changes(j))
    states = {r["name"]: r["sync_status"] for r in j.db_rows(
        "SELECT name, sync_status FROM sync_state WHERE type = 'file'")}
    j.expect("every answered file is synced in the store, the skipped one is in conflict",
             all(states.get(n) == "synced" for n in [*CONFLICTS, copy] if n != skipped_name)
             and states.get(skipped_name) == "conflict", states)


if __name__ == "__main__":
    sys.exit(run_journey("journey_04", journey, deadline=170))
