#!/usr/bin/env python3
"""Journey 6, print capture: the user switches print capture on in Settings, "prints" a PDF into
the print folder, picks a contact in the print dialog and uploads it; the PDF is filed under that
contact on the service, leaves the print folder and reaches the contact's Drive folder. A second
PDF printed meanwhile waits in the queue and is dismissed."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import run_journey, sign_in, wait_for, wait_for_animations  # noqa: E402

PRINTED_NAME = "Invoice 2031.pdf"
DRAFT_NAME = "Draft letter.pdf"


def one_page_pdf(text):
    """A small, well-formed one-page PDF, as a "Print to PDF" writes it."""
    stream = f"BT /F1 18 Tf 72 720 Td ({text}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def size_text(size):
    """The size as the print dialog shows it."""
    if size < 1024:
        return f"{size} B"
    if size < 1048576:
        return f"{size / 1024:.1f} KB"
    return f"{size / 1048576:.1f} MB"


def switch_on(j, label, setting):
    j.click(label, within="label")
    wait_for(f"{setting} stored as on", lambda: j.setting(setting) == "true", 15)


def journey(j):
    sign_in(j)

    # Settings: print capture on, PDFs removed from the folder once uploaded.
    j.click("Settings")
    j.wait_for_text("Enable Print to Vantel")
    switch_on(j, "Enable Print to Vantel", "print_enabled")
    switch_on(j, "Delete PDFs after upload", "print_delete_after_upload")
    folder = wait_for("the print folder on the screen",
                      lambda: j.field_value("Print Folder Location"), 15)
    j.expect("the print folder is the default one in the home folder",
             folder == os.path.join(j.home, "Print to Vantel"), folder)
    j.expect("the print folder exists", os.path.isdir(folder), folder)
    j.wait_for_log("Print watcher started: " + folder)
    j.shot("settings-print-on")
    j.click("Back to Dashboard")
    j.wait_for_text("Synced Files")

    # A document printed to PDF into the folder.
    pdf = one_page_pdf("Invoice 2031 for Jane Doe")
    printed = os.path.join(folder, PRINTED_NAME)
    with open(printed, "wb") as f:
        f.write(pdf)
    screen = j.wait_for_text(PRINTED_NAME)
    j.expect("the print dialog shows the PDF with its size",
             "Print to Vantel" in screen and size_text(len(pdf)) in screen, screen)
    wait_for_animations(j)
    j.shot("print-dialog")

    # A second print while the dialog is open waits its turn.
    draft = os.path.join(folder, DRAFT_NAME)
    with open(draft, "wb") as f:
        f.write(one_page_pdf("Draft, not for filing"))
    # The badge's text is shown in capitals.
    wait_for("the queue badge", lambda: "2 FILES QUEUED" in j.page_text().upper(), 15)
    j.expect("the first PDF stays on display", PRINTED_NAME in j.page_text())

    j.choose_option("Assign to Contact", "Jane", "Jane Doe")
    wait_for_animations(j)
    j.shot("print-dialog-contact-chosen")
    j.click("Upload")
    j.wait_until_gone(PRINTED_NAME)
    screen = j.wait_for_text(DRAFT_NAME)
    j.expect("the queued PDF comes next, alone", "FILES QUEUED" not in screen.upper(), screen)
    wait_for_animations(j)
    j.shot("print-dialog-next")

    # Dismissed: with "Delete PDFs after upload" on, the draft is removed and nothing is sent.
    j.click("Dismiss")
    j.wait_until_gone(DRAFT_NAME)
    wait_for_animations(j)
    j.shot("print-dialog-closed")
    wait_for("the dismissed PDF to leave the folder", lambda: not os.path.exists(draft), 10)

    jane = j.standin.contact_id("Jane Doe")
    uploaded = wait_for("the PDF on the service",
                        lambda: j.standin.file(PRINTED_NAME), 15)
    j.expect("the PDF is filed under the chosen contact",
             uploaded["contactId"] == jane and uploaded["companyId"] is None
             and uploaded["mimeType"] == "application/pdf", uploaded)
    j.expect("the service holds the printed bytes",
             uploaded["sha256"] == hashlib.sha256(pdf).hexdigest(), uploaded)
    wait_for("the PDF to leave the print folder", lambda: not os.path.exists(printed), 10)
    j.expect("the print folder is empty", os.listdir(folder) == [], os.listdir(folder))
    j.expect("the dismissed PDF was not sent", j.standin.file(DRAFT_NAME) is None)

    # The next sync brings the new document into the contact's Drive folder.
    j.click("Sync Now")
    local = j.wait_for_path(os.path.join("Contacts", "Jane Doe", PRINTED_NAME), 60)
    with open(local, "rb") as f:
        j.expect("the Drive copy has the printed bytes", f.read() == pdf)
    rows = j.db_rows("SELECT sync_status FROM sync_state WHERE id = ?", (uploaded["id"],))
    j.expect("the store knows the document as synced",
             rows == [{"sync_status": "synced"}], rows)
    j.shot("dashboard-after-sync")


if __name__ == "__main__":
    sys.exit(run_journey("journey_06", journey))
