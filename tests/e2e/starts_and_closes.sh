#!/usr/bin/env bash
# The built program in a real X server: the main window comes up maximised under the title
# "栖简记事本 V3.0", and the window manager's close request ends the program with exit code 0.
#
#   starts_and_closes.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1

work=$(artefact_dir starts-and-closes)
isolated_environment "$work/env"
cd "$work"
start_program "$work/program.log" "$program"

window=$(find_window "栖简记事本 V3.0")
wait_until 10 is_maximised "$window" || fail "the main window is not maximised: $(xprop -id "$window" _NET_WM_STATE)"
screenshot "$window" "$work/main-window.png"

request_close "$window"
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
echo "PASS: started, maximised, closed with exit code 0"
