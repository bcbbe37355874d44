#!/usr/bin/env bash
# The tray icon when the tray host starts after the program, and again after the host
# restarts: the icon's window is taken into the tray each time.
#
#   tray_comes_later.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools trayer
program=$1

work=$(artefact_dir tray-comes-later)
isolated_environment "$work/env"
cd "$work"
# The icon must go to the X tray, not to a desktop bus that may be around.
unset DBUS_SESSION_BUS_ADDRESS
start_program "$work/program.log" "$program"
main=$(find_window "栖简记事本 V3.0")
# The program looks for a tray right after it asks to be maximised, so once it is maximised
# it has found none, and the tray below starts after the program.
wait_until 10 is_maximised "$main" || fail "the main window is not maximised"

tray_pid=
start_tray() {
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        --transparent false >"$work/trayer.log" 2>&1 &
    tray_pid=$!
}
stop_tray() {
    if [[ -n "$tray_pid" ]]; then
        kill "$tray_pid" 2>/dev/null || true
        wait "$tray_pid" 2>/dev/null || true
    fi
    tray_pid=
    return 0
}
trap 'stop_tray; stop_program' EXIT

# The tray hosts an icon by reparenting its window into one of the tray's own windows.
icon_in_tray() {
    local tray
    for tray in $(xdotool search --class trayer 2>/dev/null); do
        xwininfo -tree -id "$tray" | grep -q '"qijian-notepad"' && return 0
    done
    return 1
}

for round in "started after the program" "restarted"; do
    start_tray
    wait_until 15 icon_in_tray || fail "no icon in the tray $round: $(xwininfo -root -tree | grep -i -e trayer -e qijian)"
    import -window root "$work/tray-${round// /-}.png"
    stop_tray
done
echo "PASS: the icon joins a tray that starts later and one that restarts"
