#!/usr/bin/env python3
"""Journey 7, scanning: the scanner screen lists SANE's `test` device, a scan becomes a one-page
PDF in the application's "scans" folder, the user files it under a company and uploads it; the
service holds the PDF, the local copy is gone and the next sync brings it into the Drive."""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_support import run_journey, sign_in, wait_for, wait_for_animations  # noqa: E402

TEST_DEVICE = "Noname frontend-tester"  # what SANE's `test` backend calls its devices


def private_sane_config():
    """SANE reads its backends from SANE_CONFIG_DIR; this one lists only the `test` backend, so
    the journey sees the same scanner on every machine and never probes real hardware."""
    folder = tempfile.mkdtemp(prefix="vantel-e2e-sane-")
    atexit.register(shutil.rmtree, folder, True)
    with open(os.path.join(folder, "dll.conf"), "w") as f:
        f.write("test\n")
    os.environ["SANE_CONFIG_DIR"] = folder


def pdf_pages(data):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(data)
        f.flush()
        info = subprocess.run(["pdfinfo", f.name], capture_output=True, text=True, timeout=30)
    match = re.search(r"^Pages:\s+(\d+)$", info.stdout, re.M)
    return int(match.group(1)) if info.returncode == 0 and match else None


def journey(j):
    sign_in(j)
    scans = os.path.join(j.data_dir, "scans")

    j.click("Scan to Vantel")
    j.wait_for_text("Select Scanner")
    chosen = wait_for("a scanner chosen on the screen", lambda: j.field_value("Select Scanner"), 30)
    j.expect("the first scanner found is SANE's test device", chosen == TEST_DEVICE, chosen)
    j.click(TEST_DEVICE, within="input")
    listed = wait_for("the scanner list", lambda: j.texts("[role=option]"), 10)
    j.expect("the scanner list holds the test device", TEST_DEVICE in listed, listed)
    wait_for_animations(j)
    j.shot("scanner-list")
    j.click(TEST_DEVICE, within="[role=option]")

    j.click("Scan Document")
    screen = j.wait_for_text("Scanned Document", 60)
    name = re.search(r"Scan_\d{8}_\d{6}\.pdf", screen)
    j.expect("the scan is shown with its file name", name is not None, screen)
    name = name.group(0)
    j.expect("the scan is shown as one page", "1 page(s)" in screen, screen)
    j.shot("scanned-document")
    local = os.path.join(scans, name)
    with open(local, "rb") as f:
        scanned = f.read()
    j.expect("the scan is a one-page PDF", pdf_pages(scanned) == 1, len(scanned))
    j.expect("the scanner's raw image is gone", os.listdir(scans) == [name], os.listdir(scans))

    j.choose_option("Assign to Contact (optional)", "Acme", "Acme Ltd")
    j.click("Upload to Vantel")
    j.wait_for_text("Upload Successful", 30)
    j.shot("upload-successful")

    uploaded = wait_for("the scan on the service", lambda: j.standin.file(name), 15)
    acme = j.standin.company_id("Acme Ltd")
    j.expect("the scan is filed under the chosen company",
             uploaded["companyId"] == acme and uploaded["contactId"] is None
             and uploaded["mimeType"] == "application/pdf", uploaded)
    j.expect("the service holds the scanned PDF", j.standin.content(uploaded["id"]) == scanned,
             uploaded)
    j.expect("the uploaded scan is removed locally", not os.path.exists(local), os.listdir(scans))

    j.click("Scan Another Document")
    j.wait_for_text("Scan Document")
    j.shot("ready-for-next-scan")

    # Back on the dashboard, the next sync brings the scan into the company's Drive folder.
    j.click("Back to Dashboard")
    j.click("Sync Now")
    in_drive = j.wait_for_path(os.path.join("Companies", "Acme Ltd", name), 60)
    with open(in_drive, "rb") as f:
        j.expect("the Drive copy is the scanned PDF", f.read() == scanned)


if __name__ == "__main__":
    private_sane_config()
    sys.exit(run_journey("journey_07", journey))
