# Sourced by the keyring wrappers: throwaway HOME and XDG folders in "$scratch" (removed on
# exit), no display and no inherited session bus.
#   scratch_env <name> [extra folders to create...]
scratch_env() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantel-$1.XXXXXX")
    shift
    trap 'rm -rf "$scratch"' EXIT INT TERM
    export HOME="$scratch/home"
    export XDG_DATA_HOME="$scratch/data"
    export XDG_CONFIG_HOME="$scratch/config"
    export XDG_CACHE_HOME="$scratch/cache"
    export XDG_RUNTIME_DIR="$scratch/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$@"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
}
