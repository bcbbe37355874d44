#!/usr/bin/env bash
# The built program under a file-size limit (prlimit --fsize), saving a document larger than
# the limit allows: the save fails with "保存文件失败！" instead of the limit's
# signal ending the program or the file being cut at the limit, the file keeps its old bytes,
# and the document can still be closed as usual. Once with a document of 20 KB, larger than
# the write buffer, and once with one of 3,002 bytes, which the buffer holds until the end.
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

# save_past_limit NAME LINES [LIMIT]: a document of LINES lines of 38 bytes, saved with one
# character more under a file-size limit of LIMIT bytes (by default the file's size).
save_past_limit() {
    local name=$1 lines=$2 limit window error question i
    for ((i = 0; i < lines; ++i)); do printf 'line %03d of forty bytes, give or take\n' "$i"; done \
        >"$docs/$name"
    limit=${3:-$(stat -c %s "$docs/$name")}
    cp "$docs/$name" "$work/original-$name"

    cd "$docs"
    start_program "$work/program-$name.log" prlimit --fsize="$limit" -- "$program" "$name"
    window=$(find_window "栖简记事本 V3.0 - $docs/$name")
    activate "$window"
    xdotool key ctrl+End
    xdotool type --delay 20 "x"
    xdotool key ctrl+s
    error=$(find_window "错误" 20)
    screenshot "$error" "$work/save-failed-$name.png"
    activate "$error"
    xdotool key Return
    cmp -s "$docs/$name" "$work/original-$name" || fail "the failed save changed $name"
    [[ "$(ls -A "$docs")" == "$name" ]] || fail "files left beside $name: $(ls -A "$docs")"

    request_close "$window"
    question=$(find_window "询问")
    activate "$question"
    xdotool key alt+n
    wait_for_exit 20
    ((exit_status == 0)) || fail "the program ended with exit code $exit_status"
    rm "$docs/$name"
}

save_past_limit big.txt 500 16384
save_past_limit small.txt 79
echo "PASS: saves past the file-size limit failed with a message; the files are unchanged"
