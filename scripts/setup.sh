#!/usr/bin/env bash
# Sets up, builds and then either starts the editor or runs the whole test suite.
#
#   scripts/setup.sh run    install what is missing, build, start the editor
#   scripts/setup.sh test   install what is missing, build, run every test headless
#
# Only Debian packages that are not installed yet are installed (with sudo when not root).
set -euo pipefail

mode=${1:-run}
shift || true
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QIJIAN_BUILD_DIR:-$root/build}

# Building and running.
packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
    qt6-multimedia-dev qt6-svg-dev libqt6svg6
    libopencc-dev libopencc-data libuchardet-dev
    qt6-translations-l10n
    fonts-wqy-microhei
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)
# Testing: a headless X server with a window manager, X tools, PDF text extraction,
# an MP3 encoder for fixtures, a tray host, a private D-Bus session bus (dbus-run-session) and
# the checkers of the Debian package.
test_packages=(
    xvfb xauth xdotool xclip openbox x11-utils wmctrl imagemagick
    poppler-utils lame trayer desktop-file-utils dpkg-dev procps dbus-daemon
    lintian appstream
)

case "$mode" in
run) wanted=("${packages[@]}") ;;
test) wanted=("${packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Continuous integration also fails on a compiler warning.
warnings=()
[[ "${CI:-}" == true ]] && warnings=(-DQIJIAN_WARNINGS_AS_ERRORS=ON)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${warnings[@]}"
cmake --build "$build" -j"$(nproc)"

case "$mode" in
run)
    exec "$build/qijian-notepad" "$@"
    ;;
test)
    export QT_QPA_PLATFORM=offscreen
    # Every test but the end-to-end ones runs once, so that a fault that shows now and then
    # fails the suite. An end-to-end test that fails is run once more before it counts as
    # failed: those share one machine with a real X server and a window manager.
    status=0
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --label-exclude e2e "$@" ||
        status=$?
    e2e_log=$(mktemp)
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --label-regex e2e \
        --repeat until-pass:2 "$@" | tee "$e2e_log" || status=$?
    # A test with a failed run and a passed one needed the second run.
    retried=$(awk '/Test +#[0-9]+: / {
            name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
            if ($0 ~ /\*\*\*/) failed[name] = 1; else if ($0 ~ / Passed /) passed[name] = 1
        }
        END { for (name in failed) if (name in passed) print name }' "$e2e_log" | sort)
    rm -f "$e2e_log"
    if [[ -n "$retried" ]]; then
        echo "End-to-end tests that passed only when run again: ${retried//$'\n'/ }"
    fi
    exit "$status"
    ;;
esac
