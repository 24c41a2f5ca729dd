#!/usr/bin/env python3
"""The throwaway desktop's default editor for documents in the journeys: it opens the file it is
given and keeps it open (as an editor with an open document does) until the stop file exists or
the hold time ends; with --append it then saves the text at the end of the file, and closes it.
Each step is appended to the log file. Standard library only."""
import argparse
import datetime
import os
import sys
import time


def note(log_path, text):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(f"{datetime.datetime.now(datetime.timezone.utc).isoformat()} {text}\n")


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
        if options.append:
            document.seek(0, os.SEEK_END)
            document.write(options.append.encode())
            document.flush()
            os.fsync(document.fileno())
            note(options.log, f"saved {path}")
    note(options.log, f"closed {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
