#!/usr/bin/env python3
"""Journey 2: changes on both sides. Another user adds, changes, renames, moves and deletes files
and folders on the service; after "Sync Now" the Drive shows every change and nothing is sent
back. Then the user adds a file in a contact's folder, edits one, renames one and deletes one in
the Drive; each change reaches the service once, under the right contact or company."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import (  # noqa: E402
    queued_changes, run_journey, settle, sha256_bytes, sha256_file, sign_in, wait_for,
    wait_for_first_sync, wait_for_status, write_requests)

WELCOME = "Contacts/Jane Doe/Welcome pack.pdf"
NOTES = "Contacts/Omar Haddad/Notes.txt"
INVOICE = "Companies/Northwind Traders/Invoice 1001.pdf"
INVOICE_PAID = "Companies/Northwind Traders/Invoice 1001 paid.pdf"
INVOICE_FINAL = "Companies/Northwind Traders/Invoice 1001 final.pdf"
RETURN_MOVED = "Contacts/Jane Doe/Tax/Return 2024.pdf"
AGREEMENT_MOVED = "Companies/Northwind Traders/Agreements/Master agreement.pdf"
PASSPORT = "Contacts/Omar Haddad/Passport scan.pdf"
HANDBOOK = "General/Office handbook.pdf"


def remote_changes(j):
    """Another user changes the service; the Drive follows after "Sync Now"."""
    s = j.standin
    jane, acme = s.contact_id("Jane Doe"), s.company_id("Acme Ltd")
    north = s.company_id("Northwind Traders")
    welcome = b"%PDF-1.4\n% Welcome pack\n%%EOF\n"
    s.add_file("Welcome pack.pdf", welcome, contact=jane)
    s.change_file(s.file("Notes.txt")["id"], "Call back on Tuesday.\n", "text/plain")
    s.rename_file(s.file("Invoice 1001.pdf")["id"], "Invoice 1001 paid.pdf")
    s.move_file(s.file("Return 2024.pdf")["id"], folder=s.folder("Tax")["id"])
    s.delete_file(s.file("Engagement letter.pdf")["id"])
    s.add_folder("Payroll", company=acme)
    contracts = s.folder("Contracts")["id"]
    s.rename_folder(contracts, "Agreements")
    s.move_folder(contracts, company=north)
    s.delete_folder(s.folder("2024")["id"])  # empty once the return has moved out

    since = s.last_request_seq()
    j.click("Sync Now")
    for path in (WELCOME, INVOICE_PAID, RETURN_MOVED, "Companies/Acme Ltd/Payroll",
                 AGREEMENT_MOVED):
        j.wait_for_path(path)
    for path in ("Contacts/Jane Doe/Engagement letter.pdf", INVOICE, "Contacts/Jane Doe/Tax/2024",
                 "Companies/Acme Ltd/Contracts", "Companies/Acme Ltd/Agreements"):
        j.wait_for_path(path, gone=True)
    wait_for("the changed Notes.txt in the Drive",
             lambda: open(j.drive_path(NOTES), "rb").read() == b"Call back on Tuesday.\n", 30)
    j.expect("the added file has the service's bytes",
             sha256_file(j.drive_path(WELCOME)) == sha256_bytes(welcome))
    wait_for_status(j, "Synced")
    j.shot("dashboard-after-remote-changes")

    rows = j.db_rows("SELECT name, local_path FROM sync_state")
    paths = {r["name"]: r["local_path"] for r in rows}
    j.expect("the store follows the renames, the moves and the deletions",
             paths.get("Invoice 1001 paid.pdf") == INVOICE_PAID
             and paths.get("Return 2024.pdf") == RETURN_MOVED
             and paths.get("Master agreement.pdf") == AGREEMENT_MOVED
             and "Engagement letter.pdf" not in paths and "2024" not in paths, paths)

    # Writing the service's changes into the Drive is no change of the user's: nothing goes back.
    settle(j)
    j.expect("the service's changes send nothing back", write_requests(j, since) == [],
             write_requests(j, since))
    j.expect("nothing is queued", queued_changes(j) == [], queued_changes(j))


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def local_changes(j):
    """The user changes the Drive; each change reaches the service once."""
    s = j.standin
    since = s.last_request_seq()
    omar, north = s.contact_id("Omar Haddad"), s.company_id("Northwind Traders")

    # A new document in a contact's folder belongs to that contact.
    scan = b"%PDF-1.4\n% Passport scan\n%%EOF\n"
    write_file(j.drive_path(PASSPORT), scan)
    uploaded = wait_for("the new file on the service", lambda: s.file("Passport scan.pdf"), 30)
    j.expect("the new file is uploaded under its contact with the user's bytes",
             uploaded["contactId"] == omar and uploaded["folderId"] is None
             and uploaded["sha256"] == sha256_bytes(scan), uploaded)

    # An edit of a file that came from the service becomes its next version.
    welcome_id = s.file("Welcome pack.pdf")["id"]
    edited = b"%PDF-1.4\n% Welcome pack, signed by the client\n%%EOF\n"
    write_file(j.drive_path(WELCOME), edited)
    wait_for("the edit on the service",
             lambda: s.file("Welcome pack.pdf")["sha256"] == sha256_bytes(edited), 30)
    j.expect("the edit made a new version", s.file("Welcome pack.pdf")["version"] == 2,
             s.file("Welcome pack.pdf"))

    # A rename keeps the file (its id) and its company.
    invoice_id = s.file("Invoice 1001 paid.pdf")["id"]
    os.rename(j.drive_path(INVOICE_PAID), j.drive_path(INVOICE_FINAL))
    renamed = wait_for("the rename on the service", lambda: s.file("Invoice 1001 final.pdf"), 30)
    j.expect("the renamed file is the same file of the same company",
             renamed["id"] == invoice_id and renamed["companyId"] == north, renamed)

    # A deletion removes the file on the service.
    handbook_id = s.file("Office handbook.pdf")["id"]
    os.remove(j.drive_path(HANDBOOK))
    wait_for("the deletion on the service", lambda: s.file("Office handbook.pdf") is None, 30)

    # Each change went out exactly once; the service's echo of them sends nothing more.
    j.click("Sync Now")
    settle(j)
    files = "/v2/desktop/files"
    sent = sorted((r["method"], r["path"]) for r in write_requests(j, since))
    storage_puts = [(m, p) for m, p in sent if m == "PUT" and p.startswith("/storage/")]
    expected = sorted([
        ("POST", f"{files}/upload-url"), ("POST", f"{files}/confirm-upload"),
        ("POST", f"{files}/{welcome_id}/upload-url"),
        ("POST", f"{files}/{welcome_id}/confirm-upload"),
        ("PATCH", f"{files}/{invoice_id}"), ("DELETE", f"{files}/{handbook_id}"),
    ] + storage_puts)
    j.expect("one upload per change, nothing sent twice",
             sent == expected and len(storage_puts) == 2, sent)
    j.expect("nothing is left in the queue", queued_changes(j) == [], queued_changes(j))
    j.expect("the user's files stay as written",
             sha256_file(j.drive_path(PASSPORT)) == sha256_bytes(scan)
             and sha256_file(j.drive_path(WELCOME)) == sha256_bytes(edited)
             and os.path.exists(j.drive_path(INVOICE_FINAL))
             and not os.path.exists(j.drive_path(HANDBOOK)), j.drive_files())
    row = j.db_rows("SELECT id, contact_id, sync_status FROM sync_state WHERE name = ?",
                    ("Passport scan.pdf",))
    j.expect("the store knows the new file by the service's id",
             row == [{"id": uploaded["id"], "contact_id": omar, "sync_status": "synced"}], row)

    # What the user sees: nothing pending, and the Synced Files list as the Drive now stands
    # (the list refreshes every 30 seconds).
    wait_for_status(j, "Synced")
    pending = j.texts("[data-testid=pending-count]")
    j.expect("no pending changes on the dashboard", pending == ["0"], pending)
    def listed():
        return " ".join(j.texts("[data-testid=files-panel]"))
    wait_for("the Synced Files list to show the changes", lambda: (
        lambda t: "Passport scan.pdf" in t and "Invoice 1001 final.pdf" in t
        and "Office handbook.pdf" not in t)(listed()), 40)
    j.d.execute("document.querySelector('[data-testid=files-panel]').scrollIntoView();")
    j.shot("dashboard-after-local-changes")


def journey(j):
    sign_in(j)
    wait_for_first_sync(j)
    wait_for_status(j, "Synced")
    remote_changes(j)
    local_changes(j)


if __name__ == "__main__":
    sys.exit(run_journey("journey_02", journey))
