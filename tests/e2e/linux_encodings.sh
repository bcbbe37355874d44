#!/usr/bin/env bash
# The program in a real X server under a UTF-8 locale, on files as a Linux desktop has them: a
# UTF-8 file whose only non-ASCII character is a ©, a Big5 file and a file of nothing but ASCII.
# Each keeps its encoding: text pasted into it is saved in that encoding behind the file's own
# bytes, which stay as they were. Under a GBK locale the ASCII file takes GBK instead.
#
#   linux_encodings.sh PROGRAM BIG5_FIXTURE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program=$1
big5_fixture=$2

work=$(artefact_dir linux-encodings)
isolated_environment "$work/env"
mkdir "$work/docs"
docs=$(cd "$work/docs" && pwd -P)
printf 'Copyright: \xc2\xa9 2003-2021 Example\n' >"$docs/copyright.txt"
cp "$big5_fixture" "$docs/big5.txt"
printf 'hello\n' >"$docs/ascii.txt"
cp "$docs/ascii.txt" "$docs/ascii-gbk.txt"

# paste_at WINDOW KEY TEXT: pastes TEXT after moving the caret with KEY, and saves.
paste_at() {
    activate "$1"
    xdotool key "$2"
    paste_text "$3"
    xdotool key ctrl+s
}

start_program "$work/program.log" "$program" "$docs/copyright.txt" "$docs/big5.txt" \
    "$docs/ascii.txt"
copyright=$(find_window "栖简记事本 V3.0 - $docs/copyright.txt")
big5=$(find_window "栖简记事本 V3.0 - $docs/big5.txt")
ascii=$(find_window "栖简记事本 V3.0 - $docs/ascii.txt")

{ cat "$docs/copyright.txt"; printf ' \xe5\xa5\xbd'; } >"$work/copyright-expected.txt"
paste_at "$copyright" ctrl+End ' 好'
expect_saved "$docs/copyright.txt" "$work/copyright-expected.txt" \
    "a UTF-8 file with one © was not saved as UTF-8"
screenshot "$copyright" "$work/copyright.png"

{ printf '\xa4\xa4'; cat "$big5_fixture"; } >"$work/big5-expected.txt"
paste_at "$big5" ctrl+Home '中'
expect_saved "$docs/big5.txt" "$work/big5-expected.txt" "a Big5 file was not saved as Big5"
screenshot "$big5" "$work/big5.png"

{ cat "$docs/ascii.txt"; printf '\xe5\xa5\xbd'; } >"$work/ascii-expected.txt"
paste_at "$ascii" ctrl+End '好'
expect_saved "$docs/ascii.txt" "$work/ascii-expected.txt" \
    "an ASCII file under a UTF-8 locale did not take UTF-8"

for window in "$copyright" "$big5" "$ascii"; do
    request_close "$window"
done
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"

# The same ASCII file under a GBK locale (its name tells the character set, installed or not).
program_env+=(LC_ALL=zh_CN.GBK)
start_program "$work/program-gbk.log" "$program" "$docs/ascii-gbk.txt"
# Qt gives the window's legacy name in the locale's character set, which xdotool reads
# otherwise: the window is found by the ASCII end of its title.
gbk_window() { xdotool search --onlyvisible --name 'ascii-gbk\.txt$' | head -n 1 | grep .; }
wait_until 30 gbk_window || fail "no window for ascii-gbk.txt under the GBK locale"
window=$(gbk_window)
{ cat "$docs/ascii-gbk.txt"; printf '\xba\xc3'; } >"$work/ascii-gbk-expected.txt"
paste_at "$window" ctrl+End '好'
expect_saved "$docs/ascii-gbk.txt" "$work/ascii-gbk-expected.txt" \
    "an ASCII file under a GBK locale did not take GBK"
request_close "$window"
wait_for_exit 20
((exit_status == 0)) || fail "the program ended with exit code $exit_status"
echo "PASS: a UTF-8 file with one ©, a Big5 file and ASCII files under UTF-8 and GBK locales keep their encodings"
