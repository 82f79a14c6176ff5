#!/usr/bin/env bash
# A whole record file of odd tokens, converted by the Windows build under
# wine and by the Linux build: the same transcript, status and files, CR LF
# aside. The file's 20,000 lines hold hexadecimal numbers, nan(...), inf and
# infinity prefixes, lone signs and points and exponents without digits, in
# the clock, the stamp and the values; numio_golden writes it, the same
# bytes on every platform, and its "check" holds the same lines against
# glibc's sscanf. One scale factor is answered in hexadecimal.
#   bash tests/odd_tokens.sh [WINDOWS_EXE [LINUX_BIN [NUMIO_GOLDEN]]]
# defaults: build-mingw/tarnvel.exe build/tarnvel build/tests/numio_golden
set -uo pipefail
cd "$(dirname "$0")/.."
EXE=$(realpath "${1:-build-mingw/tarnvel.exe}")
LINUX=$(realpath "${2:-build/tarnvel}")
GOLDEN=$(realpath "${3:-build/tests/numio_golden}")
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$HOME/.wine-tarnvel}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1780272000}  # the run record's date
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$GOLDEN" records "$WORK/odd.txt" || { echo "odd tokens: the record file was not written"; exit 1; }
printf 'odd.txt odd 5 1 1\n1 -2 0.001 0x1.8p1 1e3\n' > "$WORK/answers"
for side in linux windows; do
  mkdir -p "$WORK/$side"
  cp "$WORK/odd.txt" "$WORK/$side/"
done
(cd "$WORK/linux" && setsid "$LINUX" < ../answers > ../linux.out; echo $? > ../linux.status)
(cd "$WORK/windows" && wine "$EXE" < ../answers > ../windows.out 2>/dev/null; echo $? > ../windows.status)

lf() { sed 's/\r$//' "$1"; }  # one CR before each LF: the text stream's line end
ok=1
[ "$(cat "$WORK/linux.status")" = 0 ] || { echo "odd tokens: the Linux build ended with $(cat "$WORK/linux.status")"; ok=0; }
[ "$(cat "$WORK/windows.status")" = "$(cat "$WORK/linux.status")" ] ||
  { echo "odd tokens: status $(cat "$WORK/windows.status"), Linux $(cat "$WORK/linux.status")"; ok=0; }
cmp -s <(lf "$WORK/windows.out") "$WORK/linux.out" ||
  { echo "odd tokens: transcript differs"; diff <(lf "$WORK/windows.out") "$WORK/linux.out" | head -10; ok=0; }
files=$(cd "$WORK/linux" && ls | grep -vx odd.txt)
[ "$files" = "$(cd "$WORK/windows" && ls | grep -vx odd.txt)" ] || { echo "odd tokens: other files written"; ok=0; }
for f in $files; do
  cmp -s <(lf "$WORK/windows/$f") "$WORK/linux/$f" ||
    { echo "odd tokens: $f differs"; diff <(lf "$WORK/windows/$f") "$WORK/linux/$f" | head -6; ok=0; }
done
[ -n "$files" ] || { echo "odd tokens: no files written"; ok=0; }
if [ $ok = 1 ]; then echo "odd tokens: $(echo $files | wc -w) files as on Linux"; fi
[ $ok = 1 ]
