#!/usr/bin/env python3
"""Journey 8: bulk upload of a folder tree. The user picks a folder whose subfolders are named
after contacts (and one that matches nobody) in the native chooser, sees the scan summary and the
proposed matches, assigns the unmatched folder to a contact by hand, starts the upload and follows
its progress. The service then holds one folder per subfolder under the right contact or company
with every file below it, the top-level file left out as the user left it unticked; the local tree
is untouched, and the next sync brings the uploaded files into the Drive."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import files_with_bytes, run_journey, sign_in  # noqa: E402

# The folder tree the user uploads: subfolder -> {relative path: bytes}. "Jane Doe" and
# "Acme Ltd" name seeded contacts (a person and a business); "Unsorted scans" names nobody.
TREE = {
    "Jane Doe": {
        "Tax 2025.pdf": b"%PDF-1.4\n% Jane's tax return 2025\n" + b"x" * 3000 + b"\n%%EOF\n",
        "Receipts/Pharmacy.pdf": b"%PDF-1.4\n% pharmacy receipt\n%%EOF\n",
    },
    "Acme Ltd": {
        "Invoice 77.pdf": b"%PDF-1.4\n% Acme invoice 77\n" + b"y" * 5000 + b"\n%%EOF\n",
    },
    "Unsorted scans": {
        "Passport copy.pdf": b"%PDF-1.4\n% Omar's passport copy\n%%EOF\n",
    },
}
ROOT_FILE = ("Index.txt", b"What is in this folder.\n")


def make_tree(base):
    for folder, files in TREE.items():
        for relative, content in files.items():
            path = os.path.join(base, folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
    with open(os.path.join(base, ROOT_FILE[0]), "wb") as f:
        f.write(ROOT_FILE[1])


def summary(j, label):
    return j.texts(f"[data-testid='summary-{label}']")


def review_rows(j):
    """The review table's rows by folder name, as the user reads them (badges in capitals)."""
    return {row.split("\n")[0].strip(): row for row in j.texts("[data-testid^='assignment-']")}


def journey(j):
    sign_in(j)
    j.wait_for_path("Contacts/Jane Doe/Engagement letter.pdf", 60)
    source = os.path.join(j.home, "Client papers")
    make_tree(source)
    before = files_with_bytes(source)
    total_files = sum(len(files) for files in TREE.values()) + 1
    jane = j.standin.contact_id("Jane Doe")
    omar = j.standin.contact_id("Omar Haddad")
    acme = j.standin.company_id("Acme Ltd")

    # The wizard's first step, and the folder picked in the native chooser.
    j.click("Bulk Upload")
    j.wait_for_text("Bulk Upload Files to Contacts")
    j.shot("bulk-select")
    j.click("Select Folder")
    j.choose_in_native_chooser("Select Folder", source, "bulk-folder-chooser")
    j.wait_for_text("Scan Summary")
    j.wait_for_text(f"Selected: {source}")
    j.expect("the summary counts the subfolders", summary(j, "Folders") == ["3"],
             summary(j, "Folders"))
    j.expect("the summary counts every file", summary(j, "Total Files") == [str(total_files)],
             summary(j, "Total Files"))
    j.expect("the summary counts the top-level file", summary(j, "Root Files") == ["1"],
             summary(j, "Root Files"))
    j.shot("bulk-scan-summary")

    # Matching: the two named folders are matched exactly, the third is not matched.
    j.click("Match Contacts")
    j.wait_for_text("Review Contact Matches")
    rows = review_rows(j)
    j.expect("one row per subfolder", sorted(rows) == sorted(TREE), rows)
    for folder in ("Jane Doe", "Acme Ltd"):
        j.expect(f"{folder} is matched exactly", "EXACT (100)" in rows[folder].upper(), rows[folder])
    j.expect("the third folder is not matched",
             "No match found" in rows["Unsorted scans"] and
             rows["Unsorted scans"].upper().endswith("NO MATCH"),
             rows["Unsorted scans"])
    j.expect("the top-level file is offered, not included", j.d.execute(
        "const box = [...document.querySelectorAll('input[type=checkbox]')].find(e =>"
        " e.labels && [...e.labels].some(l => l.innerText.includes('Include root files')));"
        "return box ? box.checked : null;") is False, "")
    j.shot("bulk-review-matched")

    # The unmatched folder is assigned to Omar Haddad by hand.
    j.click("Assign contact for Unsorted scans", within="input")
    j.choose_option("Assign contact for Unsorted scans", "Omar", "Omar Haddad")
    row = review_rows(j)["Unsorted scans"]
    j.expect("the proposal column still shows no match", "No match found" in row, row)
    j.shot("bulk-review-assigned")

    # The upload: each confirmation takes a moment, so the progress can be followed on screen.
    slow = j.standin.fault("/desktop/files/confirm-upload$", status=0, delay_ms=800)
    since = j.standin.last_request_seq()
    j.click("Start Upload")
    j.wait_for_text("Uploading Files...")
    screen = j.wait_for_text(f" / {total_files - 1} files")
    j.expect("the progress names a folder and file being uploaded",
             any(f"{folder} / " in screen for folder in TREE), screen)
    j.shot("bulk-uploading")
    j.wait_for_text("Upload Complete", 60)
    j.standin.clear_fault(slow)
    j.expect("every file counted as uploaded",
             j.texts("[data-testid='count-Files Uploaded']") == [str(total_files - 1)],
             j.texts("[data-testid='count-Files Uploaded']"))
    j.expect("one folder created per subfolder",
             j.texts("[data-testid='count-Folders Created']") == ["3"],
             j.texts("[data-testid='count-Folders Created']"))
    j.expect("no failure shown", "Files Failed" not in j.page_text(), j.page_text())
    j.shot("bulk-complete")

    # The service: one top-level folder per subfolder with its owner, the files inside with the
    # same owner and the very bytes of the local files; the top-level file was not sent.
    owners = {"Jane Doe": ("contact", jane), "Acme Ltd": ("company", acme),
              "Unsorted scans": ("contact", omar)}
    for folder_name, (kind, owner_id) in owners.items():
        folder = j.standin.folder(folder_name)
        j.expect(f"the folder {folder_name} exists on the service", folder is not None, folder_name)
        j.expect(f"{folder_name} belongs to its {kind}", folder["parentId"] is None and
                 folder["owner"] and folder["owner"]["type"] == kind and
                 folder["owner"]["id"] == owner_id, folder)
        for relative, content in TREE[folder_name].items():
            name = os.path.basename(relative)
            remote = j.standin.file(name, folder["id"])
            j.expect(f"{relative} uploaded into {folder_name}", remote is not None, name)
            j.expect(f"{name} has the owner of its folder", remote["owner"] == folder["owner"],
                     remote)
            j.expect(f"{name} holds the local bytes",
                     remote["sha256"] == hashlib.sha256(content).hexdigest(), remote)
    j.expect("the unticked top-level file was not sent", j.standin.file(ROOT_FILE[0]) is None, "")
    confirmed = j.standin.requests_matching("POST", "/desktop/files/confirm-upload", since)
    j.expect("each file uploaded once", len(confirmed) == total_files - 1, len(confirmed))

    # The store keeps one activity row per created folder and uploaded file; the local tree
    # the user uploaded is left as it was.
    activity = j.db_rows("SELECT operation, local_path FROM change_queue WHERE status = "
                         "'completed' AND operation IN ('create_folder', 'upload')")
    expected = sorted([("create_folder", name) for name in TREE] +
                      [("upload", os.path.basename(r)) for files in TREE.values() for r in files])
    j.expect("the activity lists what was uploaded",
             sorted((a["operation"], a["local_path"]) for a in activity) == expected, activity)
    j.expect("the local tree is untouched", files_with_bytes(source) == before,
             sorted(files_with_bytes(source)))

    # Back on the dashboard, the next sync brings the uploaded files into the Drive.
    j.click("Back to Dashboard")
    j.wait_for_text("Synced Files")
    j.click("Sync Now")
    for folder_name, files in TREE.items():
        area = "Companies" if folder_name == "Acme Ltd" else "Contacts"
        owner = "Omar Haddad" if folder_name == "Unsorted scans" else folder_name
        for relative, content in files.items():
            path = j.wait_for_path(
                f"{area}/{owner}/{folder_name}/{os.path.basename(relative)}", 60)
            with open(path, "rb") as f:
                j.expect(f"{os.path.basename(relative)} synced into the Drive", f.read() == content,
                         path)
    j.wait_for_text("Tax 2025.pdf")
    j.shot("dashboard-after-bulk-upload")


if __name__ == "__main__":
    sys.exit(run_journey("journey_08", journey))
