#!/usr/bin/env bash
# --help and --version answer on the terminal and exit 0 without a display: with no X server
# and no platform set, any attempt to open a window would abort the program.
#
#   command_line.sh PROGRAM VERSION
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1
version=$2

answer() {
    local expected=$1 output status=0
    shift
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" 2>&1) ||
        status=$?
    ((status == 0)) || fail "'$*' ended with exit code $status: $output"
    [[ "$output" == *"$expected"* ]] || fail "'$*' printed \"$output\", not \"$expected\""
}

for option in --help -h; do
    answer "[FILE...]" "$option"
    answer "要打开的文本文件" "$option"
done
for option in --version -v; do
    answer "qijian-notepad $version" "$option"
done
echo "PASS: --help and --version answer without a display"
