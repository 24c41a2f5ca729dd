#!/usr/bin/env bash
# scripts/run keeps to a profile of its own: started twice in a row without a display, under a
# HOME that holds a user's Vantel Drive and folders, it leaves that HOME byte-identical; the
# application's data, Drive and keychain and the stand-in's state live in the profile, and the
# second run finds the service the first one left (same account, same file ids).
#   run_profile_test.sh <clone>     (after a build of vantel-desktop-local and vantel-standin)
set -euo pipefail
clone=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantel-run-profile-test.XXXXXX")
run_pid=""
cleanup() {
    [ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true
    [ -z "$run_pid" ] || wait "$run_pid" 2>/dev/null || true
    chmod -R u+rwx "$scratch" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
home="$scratch/home" profile="$scratch/profile"
mkdir "$home"
"$clone/scripts/home-check" make "$home"
"$clone/scripts/home-check" list "$home" >"$scratch/home-before"
ports=$(python3 -c '
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks: s.bind(("127.0.0.1", 0))
print(",".join(str(s.getsockname()[1]) for s in socks))')

fail() {
    echo "FAILED: $1" >&2
    [ ! -f "$scratch/run.log" ] || sed 's/^/  run: /' "$scratch/run.log" >&2
    exit 1
}

# One run: started, left until the application has made its data folder in the profile, then
# stopped as the system stops it (a Ctrl+C reaches it the same way: both end in its exit trap).
run_once() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
        -u XDG_STATE_HOME -u DBUS_SESSION_BUS_ADDRESS -u VANTEL_API_BASE_URL HOME="$home" \
        "$clone/scripts/run" --no-build --profile "$profile" --ports "$ports" \
        >"$scratch/run.log" 2>&1 &
    run_pid=$!
    for _ in $(seq 600); do
        grep -q '^   running (' "$scratch/run.log" &&
            [ -e "$profile/home/.local/share/com.vantel.desktop/logs" ] && break
        kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended early"
        sleep 0.1
    done
    sleep 3
    kill -TERM "$run_pid"
    wait "$run_pid" || true
    run_pid=""
    app=$(sed -n 's/^   running (.*, process \([0-9]*\)).*/\1/p' "$scratch/run.log")
    [ -n "$app" ] || fail "the application was not started"
    ! kill -0 "$app" 2>/dev/null || fail "the application was left running"
}

account() {
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["account"]["id"], *sorted(f["id"] for f in d["files"]))' \
        "$profile/standin-state.json"
}

run_once
grep -q "profile: $profile\$" "$scratch/run.log" || fail "the profile is not named"
grep -q '(a new service)' "$scratch/run.log" || fail "the first run did not start a new service"
for made in "home/.local/share/com.vantel.desktop" "home/.local/share/keyrings" \
    "standin-state.json"; do
    [ -e "$profile/$made" ] || fail "nothing at $made in the profile"
done
[ "$(stat -c %a "$profile/standin-state.json")" = 600 ] || fail "the state file is readable by others"
first=$(account)

run_once
grep -q '(the service as the last run left it)' "$scratch/run.log" ||
    fail "the second run did not restore the service"
[ "$(account)" = "$first" ] || fail "the second run's service has other ids"

"$clone/scripts/home-check" list "$home" >"$scratch/home-after"
"$clone/scripts/home-check" compare "$scratch/home-before" "$scratch/home-after" \
    "the HOME scripts/run was started with"
echo "ok: two runs kept to the profile and to one service"
