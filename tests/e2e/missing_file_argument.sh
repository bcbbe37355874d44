#!/usr/bin/env bash
# The built program started on a file that does not exist: the error "打开文件失败！" comes up
# over an untitled main window, exactly as File > 打开 reports it; after OK the window closes
# without a question and the program ends with exit code 0.
#
#   missing_file_argument.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1

work=$(artefact_dir missing-file-argument)
isolated_environment "$work/env"
cd "$work"
start_program "$work/program.log" "$program" "$work/does-not-exist.txt"

error=$(find_window "错误")
window=$(find_window "栖简记事本 V3.0")
screenshot "$error" "$work/error-message.png"
activate "$error"
xdotool key Return
closed() { ! xdotool getwindowname "$error" >/dev/null 2>&1 || ! is_viewable "$error"; }
wait_until 10 closed || fail "the error message did not close on Return"

request_close "$window"
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
[[ ! -e "$work/does-not-exist.txt" ]] || fail "the missing file was created"
echo "PASS: error shown, untitled window, closed with exit code 0"
