#!/usr/bin/env python3
"""The throwaway desktop's default web browser in the journeys: it "shows" a page by fetching it,
follows its redirects and, like a real browser meeting a `vantel://` address, hands that address
to the desktop's handler of the scheme (the application's own entry, so a second instance starts
with it). The service's web application is reached on the stand-in's web listener, whatever host
the address names. Each step is appended to the log file. Standard library only."""
import argparse
import datetime
import http.client
import subprocess
import sys
import urllib.parse


def note(log_path, text):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(f"{datetime.datetime.now(datetime.timezone.utc).isoformat()} {text}\n")


def fetch(origin, url):
    """GET `url` on the stand-in's web listener; answers (status, Location header)."""
    parts = urllib.parse.urlsplit(url)
    target = parts.path or "/"
    if parts.query:
        target += "?" + parts.query
    host = urllib.parse.urlsplit(origin)
    connection = http.client.HTTPConnection(host.hostname, host.port, timeout=15)
    try:
        connection.request("GET", target)
        answer = connection.getresponse()
        answer.read()
        return answer.status, answer.getheader("Location")
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web-origin", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("url")
    options = parser.parse_args()

    url = options.url
    note(options.log, f"open {url}")
    for _ in range(5):
        scheme = urllib.parse.urlsplit(url).scheme
        if scheme not in ("http", "https"):
            # Another scheme: the desktop's handler gets it, as from a real browser.
            result = subprocess.run(["gio", "open", url], capture_output=True, timeout=60)
            note(options.log, f"handed {scheme}: to the desktop -> exit {result.returncode} "
                              f"{result.stderr.decode(errors='replace').strip()}")
            return result.returncode
        status, location = fetch(options.web_origin, url)
        note(options.log, f"GET {urllib.parse.urlsplit(url).path} -> {status}")
        if status not in (301, 302, 303, 307, 308) or not location:
            return 0 if status < 400 else 1
        url = urllib.parse.urljoin(url, location)
        note(options.log, f"redirect to {urllib.parse.urlsplit(url).scheme}://"
                          f"{urllib.parse.urlsplit(url).netloc}{urllib.parse.urlsplit(url).path}")
    note(options.log, "too many redirects")
    return 1


if __name__ == "__main__":
    sys.exit(main())
