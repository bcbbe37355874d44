#!/usr/bin/env bash
# What `cmake --install` puts into a prefix: the program, a valid launcher entry that opens
# text files with it, the icon at every size in the hicolor theme, and the README.
#
#   install_layout.sh PREFIX ICON_SVG
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools desktop-file-validate identify
prefix=$1
icon_svg=$2

[[ -x "$prefix/bin/qijian-notepad" ]] || fail "no executable bin/qijian-notepad"

entry=$prefix/share/applications/qijian-notepad.desktop
[[ -f "$entry" ]] || fail "no launcher entry share/applications/qijian-notepad.desktop"
desktop-file-validate "$entry" || fail "the launcher entry is not valid"
for line in "Type=Application" "Name=栖简记事本" "GenericName=Text Editor" \
    "Exec=qijian-notepad %F" "Icon=qijian-notepad" "MimeType=text/plain;" \
    "Categories=Utility;TextEditor;" "Terminal=false"; do
    grep -qxF "$line" "$entry" || fail "the launcher entry lacks the line $line"
done

icons=$prefix/share/icons/hicolor
cmp -s "$icons/scalable/apps/qijian-notepad.svg" "$icon_svg" ||
    fail "the scalable icon is not the program's SVG"
for size in 16 32 48; do
    png=$icons/${size}x${size}/apps/qijian-notepad.png
    [[ -f "$png" ]] || fail "no ${size}x${size} icon"
    [[ "$(identify -format '%m %wx%h' "$png")" == "PNG ${size}x${size}" ]] ||
        fail "the ${size}x${size} icon is $(identify -format '%m %wx%h' "$png")"
done

[[ -s "$prefix/share/doc/qijian-notepad/README.md" ]] || fail "no README in share/doc/qijian-notepad"
echo "PASS: program, launcher entry, icons and README installed"
