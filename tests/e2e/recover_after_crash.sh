#!/usr/bin/env bash
# The program in a real X server, killed (SIGKILL) with unsaved edits in a GBK file: the
# edits reach the journal in the state folder while the user types on, and the next start
# offers them back. 是 opens the file as the edits left it, and Ctrl+S writes exactly the
# edited text; the journal goes with the save. The same for an untitled document, and for a
# UTF-8 file of 20 MB (held in the piece store) with an edit at each end, one of them undone.
#
#   recover_after_crash.sh PROGRAM GBK_FIXTURE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1
fixture=$2
require_tools iconv

work=$(artefact_dir recover-after-crash)
isolated_environment "$work/env"
mkdir "$work/docs"
docs=$(cd "$work/docs" && pwd -P)
cp "$fixture" "$docs/sample.txt"
pasted='崩溃前粘贴的文字'
printf '%s' "$pasted" | iconv -f UTF-8 -t GBK >"$work/pasted.gbk"
cat "$work/pasted.gbk" "$fixture" >"$work/expected.txt"
journals=$work/env/state/qijian-notepad

# A journal of the folder holds the pasted GBK bytes.
journal_holds_edit() {
    local journal
    for journal in "$journals"/*.journal; do
        [[ -f "$journal" ]] && LC_ALL=C grep -qaFf "$work/pasted.gbk" "$journal" && return 0
    done
    return 1
}
no_journal_left() {
    [[ -z "$(ls -A "$journals" 2>/dev/null)" ]]
}
# recover_and_save LOG FILE EXPECTED: starts the program again, answers 是 to the offer, saves
# the recovered FILE and checks it holds EXPECTED and that the journal went; closes it.
recover_and_save() {
    local log=$1 file=$2 expected=$3 question window
    start_program "$log" "$program"
    question=$(find_window "询问")
    screenshot "$question" "$work/question.png"
    activate "$question"
    xdotool key alt+y
    window=$(find_window "栖简记事本 V3.0 - $file")
    activate "$window"
    xdotool key ctrl+s
    expect_saved "$file" "$expected" "the recovered $file does not save as the edited text"
    wait_until 10 no_journal_left || fail "the journal stayed after the save: $(ls -A "$journals")"
    # Saved: closing asks nothing.
    request_close "$window"
    wait_for_exit 20
    ((exit_status == 0)) || fail "the program ended with exit code $exit_status"
}

start_program "$work/program.log" "$program" "$docs/sample.txt"
window=$(find_window "栖简记事本 V3.0 - $docs/sample.txt")
activate "$window"
no_journal_left || fail "a journal exists before any edit: $(ls -A "$journals")"
paste_text "$pasted"
wait_until 10 journal_holds_edit || fail "the journal does not hold the pasted text"
[[ "$(stat -c %a "$journals")" == 700 ]] || fail "the state folder is not private"
for journal in "$journals"/*.journal; do
    [[ "$(stat -c %a "$journal")" == 600 ]] || fail "the journal $journal is not private"
done

# A crash: nothing of the program runs any more.
kill -KILL -- "-$program_pid"
wait_for_exit 10
cmp -s "$docs/sample.txt" "$fixture" || fail "the file changed without a save"

recover_and_save "$work/program2.log" "$docs/sample.txt" "$work/expected.txt"

# An untitled document: its text comes back from the journal alone, and saves as typed (in
# the locale's UTF-8).
untitled='未命名文档里的字'
printf '%s' "$untitled" | iconv -f UTF-8 -t GBK >"$work/pasted.gbk"
printf '%s' "$untitled" >"$work/expected-untitled.txt"
start_program "$work/program3.log" "$program"
window=$(find_window "栖简记事本 V3.0")
activate "$window"
paste_text "$untitled"
wait_until 10 journal_holds_edit || fail "the journal does not hold the text of the untitled document"
kill -KILL -- "-$program_pid"
wait_for_exit 10

start_program "$work/program4.log" "$program"
question=$(find_window "询问")
activate "$question"
xdotool key alt+y
window=$(find_window "栖简记事本 V3.0")
activate "$window"
xdotool key ctrl+s
dialog=$(find_window "请输入欲保存到的文本文件名：")
activate "$dialog"
xdotool type --delay 20 "$docs/untitled.txt"
xdotool key Return
expect_saved "$docs/untitled.txt" "$work/expected-untitled.txt" \
    "the recovered untitled document does not save as the pasted text"
wait_until 10 no_journal_left || fail "the journal stayed after the save: $(ls -A "$journals")"
window=$(find_window "栖简记事本 V3.0 - $docs/untitled.txt")
request_close "$window"
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"

# A UTF-8 file of 20 MB: a paste at its start, one at its end that is undone again.
seq 0 699999 | sed 's/.*/第&行 line of UTF-8 text/' >"$docs/big.txt"
cp "$docs/big.txt" "$work/big-original.txt"
first='开头粘贴'
last='末尾撤销'
printf '%s' "$first" | iconv -f UTF-8 -t GBK >"$work/first.gbk"
printf '%s' "$last" | iconv -f UTF-8 -t GBK >"$work/pasted.gbk"
{ printf '%s' "$first"; cat "$work/big-original.txt"; } >"$work/expected-big.txt"
journal_size() { stat -c %s "$journals"/*.journal 2>/dev/null | head -n 1; }
journal_grew() { (($(journal_size) > $1)); }
start_program "$work/program5.log" "$program" "$docs/big.txt"
window=$(find_window "栖简记事本 V3.0 - $docs/big.txt")
activate "$window"
xdotool key ctrl+Home
paste_text "$first"
xdotool key ctrl+End
paste_text "$last"
wait_until 10 journal_holds_edit || fail "the journal does not hold the text pasted at the end"
size=$(journal_size)
xdotool key ctrl+z
wait_until 10 journal_grew "$size" || fail "the journal does not hold the undo"
kill -KILL -- "-$program_pid"
wait_for_exit 10
cmp -s "$docs/big.txt" "$work/big-original.txt" || fail "the big file changed without a save"

recover_and_save "$work/program6.log" "$docs/big.txt" "$work/expected-big.txt"
echo "PASS: killed with unsaved edits in a GBK file, an untitled document and a 20 MB UTF-8 file, offered back, recovered and saved"
