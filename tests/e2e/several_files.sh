#!/usr/bin/env bash
# The program started on two files, as a file manager's %F starts it: the first opens in this
# window, the second in a window of its own; each is titled with its path. File > 打开 of the
# first shows Qt's file dialog in Chinese (screenshot kept). Both windows then close.
#
#   several_files.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1

work=$(artefact_dir several-files)
isolated_environment "$work/env"
cd "$work"
printf 'first\r\n' >"$work/first.txt"
printf 'second\r\n' >"$work/第二 个.txt"
start_program "$work/program.log" "$program" first.txt "第二 个.txt"

first=$(find_window "栖简记事本 V3.0 - $work/first.txt")
second=$(find_window "栖简记事本 V3.0 - $work/第二 个.txt")
screenshot "$first" "$work/first-window.png"
screenshot "$second" "$work/second-window.png"

activate "$first"
xdotool key ctrl+o
dialog=$(find_window "打开")
screenshot "$dialog" "$work/open-dialog.png"
xdotool key Escape
closed() { ! xdotool getwindowname "$1" >/dev/null 2>&1 || ! is_viewable "$1"; }
wait_until 10 closed "$dialog" || fail "the open dialog did not close on Escape"

request_close "$second"
wait_until 20 closed "$second" || fail "the second window did not close"
request_close "$first"
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
echo "PASS: two files, two windows titled with their paths"
