#!/bin/sh
# Runs a command on a private D-Bus session bus on which the Secret Service name can be
# activated but never answers (the activated program never takes the name), like a keyring
# daemon stuck behind an unlock prompt. Calls to it hang until the bus's activation time-out.
#   run-with-silent-service.sh <command> [args...]
set -eu
. "$(dirname "$0")/scratch-env.sh"
scratch_env silent
mkdir -p "$XDG_DATA_HOME/dbus-1/services"

# The stand-in service program stays until its bus is gone, without ever owning the name.
cat >"$scratch/silent" <<'SCRIPT'
#!/bin/sh
while dbus-send --bus="$DBUS_STARTER_ADDRESS" --dest=org.freedesktop.DBus --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; do
    sleep 1
done
SCRIPT
chmod +x "$scratch/silent"
cat >"$XDG_DATA_HOME/dbus-1/services/org.freedesktop.secrets.service" <<SERVICE
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=$scratch/silent
SERVICE

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
