#!/usr/bin/env bash
# The five windows in a real X server with a window manager, checked from outside the program:
# their outer sizes (frame included), which of them are transient for the main window, the
# keyboard back in the editor after each search button (the saved bytes show where the typed
# keys went), a main window that stays 400 px wide while the pointer moves over it, the About
# window closed by Enter and by Esc, and no QtProject.conf after a file dialog.
#
#   windows_and_dialogs.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1

work=$(artefact_dir windows-and-dialogs)
isolated_environment "$work/env"
mkdir "$work/docs"
printf 'aaa' >"$work/docs/doc.txt"
cd "$work/docs"
start_program "$work/program.log" "$program" doc.txt
main=$(find_window "栖简记事本 V3.0 - $work/docs/doc.txt")
wait_until 10 is_maximised "$main" || fail "the main window is not maximised"

# outer_geometry WINDOW: "left top width height" of the window with its frame.
outer_geometry() {
    local info extents left right top bottom
    info=$(xwininfo -id "$1")
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ' ')
    IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
    local x y w h
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    w=$(sed -n 's/.*Width: *//p' <<<"$info")
    h=$(sed -n 's/.*Height: *//p' <<<"$info")
    echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}
outer_size() { outer_geometry "$1" | cut -d' ' -f3-; }
has_outer_size() { [[ "$(outer_size "$1")" == "$2" ]]; }
expect_outer_size() {
    wait_until 5 has_outer_size "$1" "$2" ||
        fail "$3 measures $(outer_size "$1") with its frame, not $2"
}
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p'; }
expect_transient_for_main() {
    [[ "$(($(transient_for "$1")))" == "$((main))" ]] ||
        fail "$2 is not transient for the main window: $(xprop -id "$1" WM_TRANSIENT_FOR)"
}
window_gone() { ! xdotool search --onlyvisible --name "^$(regex_escape "$1")\$" >/dev/null; }
expect_gone() { wait_until 5 window_gone "$1" || fail "\"$1\" is still open after $2"; }
# click_control WINDOW LEFT TOP: a click at a point of the window's client area. The program
# reads it before any key sent after it.
click_control() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
}
expect_main_active() {
    wait_until 5 is_active "$main" ||
        fail "the editor's window does not have the keyboard after $1 (active: $(xdotool getactivewindow))"
}

# Un-maximised, the main window has the form's outer size and position.
wmctrl -i -r "$main" -b remove,maximized_vert,maximized_horz
at_form_geometry() { [[ "$(outer_geometry "$main")" == "50 50 384 283" ]]; }
wait_until 5 at_form_geometry ||
    fail "un-maximised, the main window is at $(outer_geometry "$main"), not 50 50 384 283"
screenshot "$main" "$work/main-window-normal.png"

# 400 px wide it stays so while the pointer moves over it and away.
read -r left right _ <<<"$(xprop -id "$main" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ' ' | tr , ' ')"
wmctrl -i -r "$main" -e "0,50,50,$((400 - left - right)),300"
is_400_wide() { [[ "$(outer_size "$main" | cut -d' ' -f1)" == 400 ]]; }
wait_until 5 is_400_wide || fail "the main window asked for 400 px is $(outer_size "$main") wide"
# Not a state to wait for but a stretch of time: the status refresh reads the pointer 20 times
# a second, and the window must keep its width meanwhile.
for point in "1270 790" "60 200" "420 330" "300 300" "1279 799"; do
    xdotool mousemove $point
    sleep 0.2
done
sleep 0.5
is_400_wide || fail "the main window widened by itself to $(outer_size "$main") as the pointer moved"
screenshot "$main" "$work/main-window-400.png"

# Find: 查找下一个 selects the first "a" and gives the editor the keyboard, so x replaces it.
activate "$main"
xdotool key ctrl+Home
xdotool key ctrl+f
find=$(find_window "查找对话框" 10)
expect_outer_size "$find" "279 174" "查找对话框"
[[ -z "$(transient_for "$find")" ]] || fail "查找对话框 has a parent window"
wait_until 5 is_active "$find" || fail "查找对话框 does not have the keyboard when it opens"
xdotool type a
screenshot "$find" "$work/find-dialog.png"
click_control "$find" 78 116
expect_main_active "查找下一个"
xdotool type x

# Ctrl+F again brings the open dialog forward; Esc closes it.
xdotool key ctrl+f
wait_until 5 is_active "$find" || fail "Ctrl+F did not bring the open 查找对话框 forward"
xdotool key Escape
expect_gone "查找对话框" "Esc"

# Find-and-Replace: each button leaves the keyboard with the editor.
activate "$main"
xdotool key ctrl+Home
xdotool key ctrl+h
replace=$(find_window "查找替换对话框" 10)
expect_outer_size "$replace" "382 176" "查找替换对话框"
[[ -z "$(transient_for "$replace")" ]] || fail "查找替换对话框 has a parent window"
wait_until 5 is_active "$replace" || fail "查找替换对话框 does not have the keyboard when it opens"
xdotool type a
click_control "$replace" 160 61
xdotool type b
click_control "$replace" 318 27 # 查找下一个: the a after x
expect_main_active "查找下一个"
click_control "$replace" 318 56 # 替换: xba
expect_main_active "替换"
xdotool key ctrl+End
xdotool type 1
click_control "$replace" 318 85 # 全部替换: xbb1
expect_main_active "全部替换"
# A space on a focused 全部替换 would press it again; in the editor it is text.
xdotool key ctrl+End
xdotool type " 2"
screenshot "$replace" "$work/replace-dialog.png"
activate "$replace"
xdotool key Escape
expect_gone "查找替换对话框" "Esc"

activate "$main"
xdotool key ctrl+s
printf 'xbb1 2' >"$work/expected.txt"
saved() { cmp -s "$work/docs/doc.txt" "$work/expected.txt"; }
wait_until 10 saved || fail "saved $(od -An -c "$work/docs/doc.txt"), not xbb1 2: a key went elsewhere"

# About: transient for the main window; Enter closes it, and Esc.
for key in Return Escape; do
    activate "$main"
    xdotool key alt+h Down Return
    about=$(find_window "关于栖简记事本 V3.0" 10)
    expect_outer_size "$about" "222 126" "the About window"
    expect_transient_for_main "$about" "the About window"
    [[ "$key" == Return ]] && screenshot "$about" "$work/about-window.png"
    wait_until 5 is_active "$about" || fail "the About window does not have the keyboard"
    xdotool key "$key"
    expect_gone "关于栖简记事本 V3.0" "$key"
done

# Background colour: transient for the main window.
activate "$main"
xdotool key alt+v Down Down Return
background=$(find_window " 更改文本背景色" 10)
expect_outer_size "$background" "231 72" "the background-colour window"
expect_transient_for_main "$background" "the background-colour window"
screenshot "$background" "$work/background-window.png"
# One click into the editor does not hide it behind the main window. Not a state to wait for:
# the window has to stay where it is for a while.
click_control "$main" 100 100
sleep 0.5
is_viewable "$background" || fail "the background-colour window went away"
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ' ')
[[ "$stacking" == *"$(printf '0x%x' "$main")"*"$(printf '0x%x' "$background")"* ]] ||
    fail "the background-colour window is below the main window: $stacking"
activate "$background"
xdotool key Escape
expect_gone " 更改文本背景色" "Esc"

# A file dialog opened and cancelled leaves no QtProject.conf behind.
activate "$main"
xdotool key ctrl+o
file_dialog=$(find_window "打开" 10)
activate "$file_dialog"
xdotool key Escape
expect_gone "打开" "Esc"

request_close "$main"
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
leftovers=$(find "$work/env" -name 'QtProject.conf')
[[ -z "$leftovers" ]] || fail "Qt's dialogs stored their history: $leftovers"
echo "PASS: outer sizes, transient windows, keyboard after search buttons, narrow window, About keys"
