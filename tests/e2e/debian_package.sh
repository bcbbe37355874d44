#!/usr/bin/env bash
# CPack builds a Debian package of the installed files, with the libraries the program links
# as dependencies. It packs the prefix the tests installed into rather than running the
# build's `package` target, which would first rebuild the whole tree under the running tests.
#
#   debian_package.sh BUILD_DIR PREFIX OUTPUT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools cpack dpkg-deb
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
    ./usr/share/doc/qijian-notepad/README.md; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$package" Depends)
[[ "$depends" == *libqt6widgets6* ]] || fail "the package does not depend on Qt Widgets: $depends"
echo "PASS: $(basename "$package"), depends on: $depends"
