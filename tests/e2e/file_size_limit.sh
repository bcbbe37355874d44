#!/usr/bin/env bash
# The built program under a file-size limit of 16 KiB (prlimit --fsize), saving a 20 KB
# document: the save fails with "保存文件失败！" instead of the limit's signal ending the
# program, the file keeps its old bytes, and the document can still be closed as usual.
#
#   file_size_limit.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1
require_tools prlimit

work=$(artefact_dir file-size-limit)
isolated_environment "$work/env"
mkdir "$work/docs"
docs=$(cd "$work/docs" && pwd -P)
for ((i = 0; i < 500; ++i)); do printf 'line %03d of forty bytes, give or take\n' "$i"; done \
    >"$docs/big.txt"
cp "$docs/big.txt" "$work/original.txt"

cd "$docs"
start_program "$work/program.log" prlimit --fsize=16384 -- "$program" big.txt
window=$(find_window "栖简记事本 V3.0 - $docs/big.txt")
activate "$window"
xdotool type --delay 20 "x"
xdotool key ctrl+s
error=$(find_window "错误" 20)
screenshot "$error" "$work/save-failed.png"
activate "$error"
xdotool key Return
cmp -s "$docs/big.txt" "$work/original.txt" || fail "the failed save changed the file"
[[ "$(ls -A "$docs")" == big.txt ]] || fail "files left beside the document: $(ls -A "$docs")"

request_close "$window"
question=$(find_window "询问")
activate "$question"
xdotool key alt+n
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
echo "PASS: the save past the file-size limit failed with a message; the file is unchanged"
