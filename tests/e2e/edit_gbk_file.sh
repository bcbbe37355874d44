#!/usr/bin/env bash
# The installed program in a real X server, started from a terminal on a GBK file: the window
# comes up maximised under "栖简记事本 V3.0 - <path>", typed text is saved byte for byte in
# front of the file's own GBK bytes, the window manager's close request asks about the later
# unsaved typing, and 否 ends the program with exit code 0, leaving the file as saved.
# Everything the program writes goes to the XDG folders: nothing beside the executable,
# nothing in the working folder, nothing loose in the home folder, and no journal of unsaved
# edits once the program has ended through the question.
#
#   edit_gbk_file.sh PREFIX GBK_FIXTURE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
prefix=$1
fixture=$2
program=$prefix/bin/qijian-notepad
[[ -x "$program" ]] || fail "$program is not installed"

work=$(artefact_dir edit-gbk-file)
isolated_environment "$work/env"
mkdir "$work/docs"
docs=$(cd "$work/docs" && pwd -P)
cp "$fixture" "$docs/sample.txt"
printf 'abc 123' >"$work/typed"
cat "$work/typed" "$fixture" >"$work/expected.txt"
installed_before=$(ls -A "$prefix/bin")

# A relative name, as a terminal passes it; the title shows the absolute path.
cd "$docs"
start_program "$work/program.log" "$program" sample.txt
window=$(find_window "栖简记事本 V3.0 - $docs/sample.txt")
wait_until 10 is_maximised "$window" ||
    fail "the main window is not maximised: $(xprop -id "$window" _NET_WM_STATE)"

activate "$window"
xdotool type --delay 20 "$(cat "$work/typed")"
xdotool key ctrl+s
expect_saved "$docs/sample.txt" "$work/expected.txt" \
    "the saved file does not hold the typed text in front of the original GBK bytes"
screenshot "$window" "$work/gbk-text.png"

# Unsaved typing: the close request is held until the question is answered.
xdotool type --delay 20 "zzz"
request_close "$window"
question=$(find_window "询问")
activate "$question"
xdotool key alt+n
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
cmp -s "$docs/sample.txt" "$work/expected.txt" || fail "answering 否 changed the saved file"

[[ "$(ls -A "$docs")" == sample.txt ]] || fail "files left in the working folder: $(ls -A "$docs")"
[[ "$(ls -A "$prefix/bin")" == "$installed_before" ]] ||
    fail "files written beside the executable: $(ls -A "$prefix/bin")"
[[ -z "$(ls -A "$work/env/home")" ]] ||
    fail "files written to the home folder outside the XDG folders: $(ls -A "$work/env/home")"
[[ -z "$(ls -A "$work/env/state/qijian-notepad" 2>/dev/null)" ]] ||
    fail "the journal of unsaved edits stayed after 否: $(ls -A "$work/env/state/qijian-notepad")"
grep -rqF "$docs/sample.txt" "$work/env/config" ||
    fail "the recent-file list in the XDG config folder does not hold the opened file"
echo "PASS: opened, maximised, typed, saved, asked, closed with exit code 0"
