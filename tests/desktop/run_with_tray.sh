#!/bin/sh
# Runs a Qt test in its own X server with a system tray on it, so that a tray icon has a host to
# sit in: the X server comes from xvfb-run and the tray from trayer.
#   sh run_with_tray.sh <test program> [arguments...]
set -u

if [ -z "${QIJIAN_TRAY_DISPLAY:-}" ]; then
    if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v trayer >/dev/null 2>&1; then
        echo "SKIP: the tray test needs xvfb-run (Debian package xvfb) and trayer"
        exit 77
    fi
    QIJIAN_TRAY_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi

trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
    --transparent false >/dev/null 2>&1 &
tray=$!

# The icon must go to the X tray, not to a desktop bus that may be around.
unset DBUS_SESSION_BUS_ADDRESS
QT_QPA_PLATFORM=xcb "$@"
status=$?

kill "$tray" 2>/dev/null
wait "$tray" 2>/dev/null
exit "$status"
