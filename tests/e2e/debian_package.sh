#!/usr/bin/env bash
# CPack builds a Debian package of the installed files, with the libraries the program links
# as dependencies. It packs the prefix the tests installed into rather than running the
# build's `package` target, which would first rebuild the whole tree under the running tests.
#
#   debian_package.sh BUILD_DIR PREFIX OUTPUT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools cpack dpkg-deb lintian appstreamcli
build=$1
prefix=$2
output=$3

rm -rf "$output"
mkdir -p "$output"
cat >"$output/config.cmake" <<CONFIG
include("$build/CPackConfig.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "$prefix;usr")
CONFIG
cpack -G DEB --config "$output/config.cmake" -B "$output" >"$output/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$output/cpack.log")"
packages=("$output"/qijian-notepad_*.deb)
package=${packages[0]}
[[ -f "$package" ]] || fail "no qijian-notepad_*.deb in $output"

contents=$(dpkg-deb -c "$package")
for path in ./usr/bin/qijian-notepad ./usr/share/applications/qijian-notepad.desktop \
    ./usr/share/icons/hicolor/scalable/apps/qijian-notepad.svg \
    ./usr/share/icons/hicolor/48x48/apps/qijian-notepad.png \
    ./usr/share/doc/qijian-notepad/README.md ./usr/share/doc/qijian-notepad/copyright \
    ./usr/share/doc/qijian-notepad/changelog.Debian.gz ./usr/share/man/man1/qijian-notepad.1.gz \
    ./usr/share/metainfo/org.qijian_notepad.notepad.metainfo.xml; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$package" Depends)
[[ "$depends" == *libqt6widgets6* ]] || fail "the package does not depend on Qt Widgets: $depends"

# What a Debian user's tools say about it: lintian finds no error (nor the warnings of a
# missing man page or an overlong description line), and the AppStream metadata is valid.
# lintian exits non-zero when it reports an error or could not check the package.
lintian --fail-on error "$package" >"$output/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$output/lintian.log")"
if grep -E 'extended-description-line-too-long|no-manual-page' "$output/lintian.log"; then
    fail "lintian: $(cat "$output/lintian.log")"
fi
metainfo=$output/metainfo.xml
dpkg-deb --fsys-tarfile "$package" |
    tar -xOf - ./usr/share/metainfo/org.qijian_notepad.notepad.metainfo.xml >"$metainfo"
appstreamcli validate --no-net "$metainfo" >"$output/appstream.log" 2>&1 ||
    fail "the AppStream metadata is not valid: $(cat "$output/appstream.log")"
echo "PASS: $(basename "$package"), depends on: $depends; lintian: $(grep -c '^[WIN]:' "$output/lintian.log" || true) notes, no error"
