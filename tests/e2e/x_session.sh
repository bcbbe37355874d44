#!/usr/bin/env bash
# Runs one end-to-end test script inside a private X server with a window manager, so that
# windows are decorated, maximised and closed the way a desktop does it:
#
#   x_session.sh TEST_SCRIPT [ARGS...]
#
# Exits 77 (skipped) when the X server wrapper or xdotool is missing; every other tool the
# tests use is required and its absence fails the test.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

if [[ "${1:-}" != --inside ]]; then
    for tool in Xvfb xdotool; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed (Debian packages xvfb and xdotool)"
            exit 77
        fi
    done
    # The server picks a free display itself and writes its number once it takes connections
    # (xvfb-run -a guesses one, and two tests starting at once, from two build trees say, can
    # guess the same).
    x_dir=$(mktemp -d)
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$x_dir/display" \
        >"$x_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    stop_x_server() {
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        rm -rf "$x_dir"
    }
    trap stop_x_server EXIT
    wait_until 20 grep -q '^[0-9]' "$x_dir/display" ||
        fail "the X server did not start: $(cat "$x_dir/xvfb.log")"
    status=0
    DISPLAY=:$(head -n 1 "$x_dir/display") "$BASH" "$0" --inside "$@" || status=$?
    exit "$status"
fi
shift
require_tools openbox wmctrl xprop xwininfo import dbus-run-session setsid

# The window manager gets a home of its own, so that neither the user's home nor the one the
# program under test runs with sees its files.
wm_home=$(mktemp -d)
stop_window_manager() {
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
    rm -rf "$wm_home"
}
HOME=$wm_home XDG_CONFIG_HOME=$wm_home/config XDG_CACHE_HOME=$wm_home/cache \
    XDG_DATA_HOME=$wm_home/data openbox --sm-disable >"$wm_home/openbox.log" 2>&1 &
wm_pid=$!
trap stop_window_manager EXIT
wait_until 10 wmctrl -m || fail "the window manager did not start: $(cat "$wm_home/openbox.log")"

status=0
"$BASH" "$@" || status=$?
exit "$status"
