#!/usr/bin/env bash
# The built program in a fresh X server, where no program owns the clipboard or the primary
# selection: Ctrl+V, Shift+Insert, 编辑 > 粘贴 and a middle click insert nothing and the program
# goes on; typed text is then saved byte for byte in front of the file's own bytes.
#
#   paste_empty_clipboard.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1

work=$(artefact_dir paste-empty-clipboard)
isolated_environment "$work/env"
mkdir "$work/docs"
docs=$(cd "$work/docs" && pwd -P)
printf 'first line\n' >"$docs/note.txt"
printf 'typedfirst line\n' >"$work/expected.txt"

cd "$docs"
start_program "$work/program.log" "$program" note.txt
window=$(find_window "栖简记事本 V3.0 - $docs/note.txt")
activate "$window"

xdotool key ctrl+v
xdotool key shift+Insert
xdotool key alt+e
wait_until 10 menu_is_open || fail "编辑 did not open its menu"
screenshot root "$work/edit-menu.png"
# The menu opens on 撤销; 粘贴 comes three entries down, after 剪切 and 复制.
menu_image=$(image_of root)
xdotool key Down Down Down
wait_until 10 image_differs root "$menu_image" || fail "Down did not move through the menu"
screenshot root "$work/paste-item.png"
xdotool key Return
wait_until 10 no_menu_is_open || fail "the menu is still open after Enter on 粘贴"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) click 2

# The keys after the pastes reach the program only once it has dealt with them.
xdotool key ctrl+Home
xdotool type --delay 20 typed
xdotool key ctrl+s
saved() { cmp -s "$docs/note.txt" "$work/expected.txt"; }
if ! wait_until 10 saved; then
    program_ended && fail "the program ended on a paste with nothing on the clipboard"
    expect_saved "$docs/note.txt" "$work/expected.txt" \
        "the saved file is not the typed text in front of the original line"
fi
screenshot "$window" "$work/after-pastes.png"

request_close "$window"
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
echo "PASS: four pastes with an empty clipboard inserted nothing; the typed text was saved"
