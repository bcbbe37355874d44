# Helpers of the end-to-end test scripts (sourced, not run). Every wait is bounded and polls.

export LC_ALL=C.UTF-8

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after SECONDS.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# expect_saved FILE EXPECTED MESSAGE: waits up to 10 s for FILE to hold exactly the bytes of
# EXPECTED (a save is under way); fails with MESSAGE, showing both in hex, when it does not.
expect_saved() {
    local file=$1 expected=$2 message=$3
    if ! wait_until 10 cmp -s "$file" "$expected"; then
        echo "expected:" >&2 && od -An -tx1 "$expected" >&2
        echo "saved:" >&2 && od -An -tx1 "$file" >&2
        fail "$message"
    fi
}

# A fresh folder for one test under the build's test artefacts, kept after the run so that a
# failure can be looked at: its screenshots, the program's output and its settings.
artefact_dir() {
    local dir=${E2E_ARTEFACTS:?E2E_ARTEFACTS is not set}/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "$dir"
}

# Sets program_env to a home and XDG folders of its own under $1, all empty, so that the
# program reads nothing of the user's and everything it writes can be found.
isolated_environment() {
    local root=$1
    mkdir -p "$root"/{home,config,data,cache,state,runtime}
    chmod 700 "$root/runtime"
    program_env=(
        HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
        XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
        QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
    )
}

# start_program LOG COMMAND...: starts the program under test with program_env, in the
# current folder; sets program_pid. The program is killed if the test ends before it does.
#
# The program gets a D-Bus session bus of its own (dbus-run-session), which ends with it: with
# no bus at all, D-Bus autolaunch (dbus-x11) would start one and write ~/.dbus, a file of the
# machine's set-up that the checks would count as the program's. setsid puts the program, its
# bus and the wrapper in one process group of their own, named by program_pid.
start_program() {
    local log=$1
    shift
    setsid env -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS "${program_env[@]}" \
        dbus-run-session -- "$@" >"$log" 2>&1 &
    program_pid=$!
    program_log=$log
    trap stop_program EXIT
}

stop_program() {
    local status=$?
    stop_clipboard_owner
    if [[ -n "${program_pid:-}" ]] && kill -0 "$program_pid" 2>/dev/null; then
        kill -- "-$program_pid" 2>/dev/null || kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    if ((status != 0)) && [[ -s "${program_log:-}" ]]; then
        echo "--- output of the program ---" >&2
        cat "$program_log" >&2
    fi
}

# An ended child stays a zombie until it is waited for, so kill -0 cannot tell.
program_ended() {
    local state
    state=$(ps -o stat= -p "$program_pid") || return 0
    [[ "$state" == Z* ]]
}

# wait_for_exit SECONDS: waits for the program to end; sets exit_status.
wait_for_exit() {
    wait_until "$1" program_ended || fail "the program did not end within $1 s"
    exit_status=0
    wait "$program_pid" || exit_status=$?
    program_pid=
}

regex_escape() {
    sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$1"
}

# find_window TITLE [SECONDS]: prints the id of the visible window titled exactly TITLE.
find_window() {
    local title=$1 seconds=${2:-30} pattern id name
    pattern="^$(regex_escape "$title")\$"
    local deadline=$((SECONDS + seconds))
    while ((SECONDS < deadline)); do
        for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
            name=$(xdotool getwindowname "$id" 2>/dev/null) || continue
            if [[ "$name" == "$title" ]]; then
                echo "$id"
                return 0
            fi
        done
        if [[ -n "${program_pid:-}" ]] && program_ended; then
            fail "the program ended before a window titled \"$title\" came up"
        fi
        sleep 0.1
    done
    fail "no window titled \"$title\" within $seconds s; windows: $(wmctrl -l)"
}

is_maximised() {
    local state
    state=$(xprop -id "$1" _NET_WM_STATE) || return 1
    [[ "$state" == *_NET_WM_STATE_MAXIMIZED_VERT* && "$state" == *_NET_WM_STATE_MAXIMIZED_HORZ* ]]
}

is_active() {
    [[ "$(xdotool getactivewindow 2>/dev/null)" == "$1" ]]
}

# Gives the window the keyboard focus through the window manager, as a click on it would.
activate() {
    timeout 10 xdotool windowactivate --sync "$1" >/dev/null 2>&1 ||
        fail "window $1 could not be activated"
    wait_until 5 is_active "$1" || fail "window $1 did not become the active window"
}

# The window manager's close request (_NET_CLOSE_WINDOW, which the manager turns into
# WM_DELETE_WINDOW): what the title bar's close button does. Not a destroy.
request_close() {
    wmctrl -i -c "$1" || fail "the close request to window $1 failed"
}

# screenshot WINDOW FILE.png: waits until two captures a moment apart show the same pixels (the
# window has finished painting), then keeps the last one.
screenshot() {
    local window=$1 file=$2 previous="" current deadline=$((SECONDS + 10))
    while ((SECONDS < deadline)); do
        current=$(timeout 10 import -window "$window" rgb:- | md5sum) ||
            fail "no screenshot of window $window"
        [[ "$current" == "$previous" ]] && break
        previous=$current
        sleep 0.3
    done
    # With the window manager's frame, so the title shows too.
    timeout 10 import -frame -window "$window" "$file" || fail "no screenshot of window $window"
    echo "screenshot: $file"
}

is_viewable() {
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# paste_text TEXT: puts TEXT on the clipboard and pastes it with Ctrl+V where the keyboard is.
# Text outside the keyboard map is never typed: xdotool types such a character by mapping it to
# a spare key for an instant, and a busy program reads the key after the mapping is back. A
# helper owns the clipboard from when it holds TEXT until the program has ended.
paste_text() {
    require_tools xclip
    stop_clipboard_owner
    printf '%s' "$1" | xclip -quiet -selection clipboard >/dev/null 2>&1 &
    clipboard_owner_pid=$!
    wait_until 10 clipboard_holds "$1" || fail "the clipboard does not hold \"$1\""
    xdotool key ctrl+v
}

clipboard_holds() {
    [[ "$(xclip -o -selection clipboard 2>/dev/null)" == "$1" ]]
}

stop_clipboard_owner() {
    if [[ -n "${clipboard_owner_pid:-}" ]]; then
        kill "$clipboard_owner_pid" 2>/dev/null || true
        wait "$clipboard_owner_pid" 2>/dev/null || true
    fi
    clipboard_owner_pid=
}

# The program's menus that are open: pop-up windows of its own, which the window manager does
# not frame.
open_menus() {
    local id
    for id in $(xdotool search --onlyvisible --class qijian-notepad 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_MENU' && echo "$id"
    done
    return 0
}
menu_is_open() { [[ -n "$(open_menus)" ]]; }
no_menu_is_open() { [[ -z "$(open_menus)" ]]; }

# image_of WINDOW: a fingerprint of the window's pixels, to wait for a repaint.
image_of() {
    timeout 10 import -window "$1" rgb:- 2>/dev/null | md5sum
}
image_differs() { [[ "$(image_of "$1")" != "$2" ]]; }
