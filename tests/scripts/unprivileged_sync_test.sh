#!/usr/bin/env bash
# Runs sync harness scenarios as an unprivileged user (uid 65534) who owns the Drive, its store
# and the temp folders: root ignores permission bits (the write protection of "Contacts" and
# "Companies" above all), so what a user does by hand is tried as a user too.
#   unprivileged_sync_test.sh <sync harness test executable> <gtest filter>
# Exits 77 (skipped) only where there is no other user to become: no setpriv, or not root.
set -euo pipefail
exe=$1
filter=$2
user=65534

if ! command -v setpriv >/dev/null 2>&1; then
    echo "SKIPPED: setpriv (util-linux) is missing, so the scenarios cannot run as uid $user"
    exit 77
fi
if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: running as uid $(id -u), not root: the harness's own run is the unprivileged one"
    exit 77
fi

as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"; }

# A folder of the user's own, where the user can reach it ($TMPDIR may be a root-only folder).
scratch=
for parent in "${TMPDIR:-/tmp}" /tmp; do
    scratch=$(mktemp -d "$parent/vantel-unprivileged.XXXXXX")
    chown "$user:$user" "$scratch"
    if as_user test -w "$scratch"; then
        break
    fi
    rm -rf "$scratch"
    scratch=
done
if [ -z "$scratch" ]; then
    echo "FAILED: no temp folder uid $user can write to"
    exit 1
fi
trap 'chmod -R u+rwx "$scratch" 2>/dev/null || true; rm -rf "$scratch"' EXIT
if ! as_user test -x "$exe"; then
    echo "FAILED: uid $user cannot run $exe (a folder on its way is closed to other users)"
    exit 1
fi

cd "$scratch"
export HOME="$scratch" TMPDIR="$scratch"
listed=$(as_user "$exe" --gtest_list_tests --gtest_filter="$filter")
if ! grep -q '^  ' <<<"$listed"; then
    echo "FAILED: no test matches $filter"
    exit 1
fi
echo "running $filter as uid $user (Drive and store in $scratch)"
as_user "$exe" --gtest_filter="$filter"
