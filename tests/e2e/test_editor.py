#!/usr/bin/env python3
"""The throwaway desktop's default editor for documents in the journeys: it opens the file it is
given and keeps it open (as an editor with an open document does) until the stop file exists or
the hold time ends; it then saves the text of --append, or else the text written into the stop
file, at the end of the file (nothing when both are empty), and closes it.
Each step is appended to the log file. Standard library only."""
import argparse
import datetime
import os
import sys
import time


def note(log_path, text):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(f"{datetime.datetime.now(datetime.timezone.utc).isoformat()} {text}\n")


def read_or_empty(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--stop-file", required=True)
    parser.add_argument("--hold", type=float, default=120.0)
    parser.add_argument("--append", default="")
    parser.add_argument("path")
    options = parser.parse_args()

    path = options.path
    if path.startswith("file://"):
        from urllib.parse import unquote, urlsplit
        path = unquote(urlsplit(path).path)
    with open(path, "r+b") as document:
        note(options.log, f"opened {path}")
        deadline = time.monotonic() + options.hold
        while time.monotonic() < deadline and not os.path.exists(options.stop_file):
            time.sleep(0.1)
        # Without --append, text in the stop file is what the user typed before saving.
        text = options.append.encode() or read_or_empty(options.stop_file)
        if text:
            document.seek(0, os.SEEK_END)
            document.write(text)
            document.flush()
            os.fsync(document.fileno())
            note(options.log, f"saved {path}")
    note(options.log, f"closed {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
