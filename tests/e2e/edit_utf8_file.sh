#!/usr/bin/env bash
# The program in a real X server on a UTF-8 file: the text shows as Chinese, the status bar's
# last panel says UTF-8, and text pasted at the end (ASCII and Chinese) is saved as UTF-8 behind
# the file's own bytes, which stay as they were.
#
#   edit_utf8_file.sh PROGRAM UTF8_FIXTURE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1
fixture=$2

work=$(artefact_dir edit-utf8-file)
isolated_environment "$work/env"
mkdir "$work/docs"
docs=$(cd "$work/docs" && pwd -P)
cp "$fixture" "$docs/sample.txt"
typed=' end 你好'
{ cat "$fixture"; printf '%s' "$typed"; } >"$work/expected.txt"

start_program "$work/program.log" "$program" "$docs/sample.txt"
window=$(find_window "栖简记事本 V3.0 - $docs/sample.txt")
activate "$window"
xdotool key ctrl+End
paste_text "$typed"
xdotool key ctrl+s
expect_saved "$docs/sample.txt" "$work/expected.txt" \
    "the saved file is not the original UTF-8 bytes followed by the typed text in UTF-8"
screenshot "$window" "$work/utf8-text.png"

request_close "$window"
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
echo "PASS: opened a UTF-8 file, pasted Chinese text, saved it as UTF-8 byte for byte"
