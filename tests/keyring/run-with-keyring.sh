#!/bin/sh
# Runs a command on a private D-Bus session bus with gnome-keyring's Secret Service and an
# unlocked keyring in throwaway folders; no display is needed and root is fine.
#   run-with-keyring.sh <command> [args...]
set -eu
. "$(dirname "$0")/scratch-env.sh"
scratch_env keyring

status=0
dbus-run-session -- sh -c '
    printf %s vantel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$@" || status=$?
exit "$status"
