#!/usr/bin/env bash
# The check scripts/test makes around its layers: scripts/home-check must see every kind of
# damage a test could do to a user's Drive, and nothing where there is none.
#   home_check_test.sh <path of scripts/home-check>
set -euo pipefail
check=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantel-home-check-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

# Runs `damage` (a shell snippet, with $drive set) on a fresh user-like HOME; `expected` is
# "kept" or "changed".
case_of() {
    local name=$1 expected=$2 damage=$3 home verdict
    home=$(mktemp -d "$scratch/home.XXXXXX")
    "$check" make "$home"
    "$check" list "$home" >"$home.before"
    drive="$home/Vantel Drive" bash -c "$damage"
    "$check" list "$home" >"$home.after"
    if "$check" compare "$home.before" "$home.after" "$name" 2>/dev/null; then
        verdict=kept
    else
        verdict=changed
    fi
    if [ "$verdict" = "$expected" ]; then
        echo "ok: $name ($verdict)"
    else
        echo "FAILED: $name: expected $expected, found $verdict"
        failures=$((failures + 1))
    fi
}

case_of "nothing done" kept 'true'
case_of "files read" kept 'cat "$drive/General/offline note.txt" "$drive/General/large.bin" >/dev/null'
case_of "a file deleted" changed 'rm "$drive/General/offline note.txt"'
case_of "a hidden file deleted" changed 'rm "$drive/.hidden"'
case_of "a file rewritten with the same bytes" changed \
    'sleep 0.01; cp "$drive/General/large.bin" "$drive/x"; cat "$drive/x" >"$drive/General/large.bin"; rm "$drive/x"'
case_of "a byte changed in place, its time set back" changed \
    'old=$(stat -c %y "$drive/General/large.bin"); printf Z | dd of="$drive/General/large.bin" bs=1 seek=100 conv=notrunc status=none; touch -d "$old" "$drive/General/large.bin"'
# Every entry as it was, bytes, modes and times: nothing to tell.
case_of "the Drive moved away and back" kept 'mv "$drive" "$drive.moved"; mv "$drive.moved" "$drive"'
case_of "the Drive moved away" changed 'mv "$drive" "$drive.moved"'
case_of "a link retargeted" changed 'ln -sfn "Companies" "$drive/note-link"'
case_of "a mode changed" changed 'chmod 600 "$drive/Companies/Acme/minutes.txt"'
case_of "the store replaced" changed 'printf x >"$(dirname "$drive")/.local/share/com.vantel.desktop/vantel.db"'

[ "$failures" = 0 ]
