#!/usr/bin/env bash
# The Windows build under wine: the bundled example and every end-to-end
# case folder that means something on Windows (not those that need /proc or
# /dev/full), compared with the Linux expectations after CR LF -> LF.
#   bash tests/wine_cases.sh [build-mingw/tarnvel.exe]
set -uo pipefail
cd "$(dirname "$0")/.."
EXE=$(realpath "${1:-build-mingw/tarnvel.exe}")
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$HOME/.wine-tarnvel}
# The run record's date, fixed as in the Linux tests.
export SOURCE_DATE_EPOCH=1780272000
# /proc, /dev/full, /dev/stdin and a folder as standard input are not Windows things,
# nor a Unix symbolic link to a file not yet made (wine shows it to a
# Windows program as a missing file, not as a link).
SKIP="input_read_error disk_full answers_unreadable channels_same_file lock_dangling_link input_cr_line_ends_pipe"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; wineserver -k 2>/dev/null' EXIT
wineboot -i >/dev/null 2>&1 || true

passed=0 failed=0
lf() { sed 's/\r$//' "$1"; }  # one CR before each LF: the text stream's line end
check() {  # name, transcript, status, expected transcript, expected status, files dir, expected files dir
  local name=$1 ok=1
  if ! cmp -s <(lf "$2") "$4"; then echo "$name: transcript differs"; diff <(lf "$2") "$4" | head -10; ok=0; fi
  if [ "$(cat "$3")" != "$(cat "$5")" ]; then echo "$name: status $(cat "$3"), expected $(cat "$5")"; ok=0; fi
  if [ -d "$7" ]; then
    while IFS= read -r -d '' f; do
      cmp -s <(lf "$6/$f") "$7/$f" || { echo "$name: $f differs"; ok=0; }
    done < <(cd "$7" && find . -type f -print0)
  fi
  if [ $ok = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

# The bundled example, against the Linux build's run of it.
LINUX=${LINUX:-build/tarnvel}
for side in linux windows; do
  mkdir -p "$WORK/example-$side"
  cp examples/shaker.txt "$WORK/example-$side/"
done
(cd "$WORK/example-linux" && setsid "$OLDPWD/$LINUX" < "$OLDPWD/examples/shaker.answers" > ../linux.out; echo $? > ../linux.status)
(cd "$WORK/example-windows" && wine "$EXE" < "$OLDPWD/examples/shaker.answers" > ../windows.out 2>/dev/null; echo $? > ../windows.status)
rm "$WORK/example-linux/shaker.txt"
check example "$WORK/windows.out" "$WORK/windows.status" "$WORK/linux.out" "$WORK/linux.status" "$WORK/example-windows" "$WORK/example-linux"

# The example's run record repeats the run there too: its command line,
# run again in a fresh folder, writes the same files.
mkdir -p "$WORK/replay"
cp examples/shaker.txt "$WORK/replay/"
line=$(sed -n 's/^command: *tarnvel //p' "$WORK/example-windows/shaker_out.run" | tr -d '\r')
(cd "$WORK/replay" && eval "wine \"\$EXE\" $line" < /dev/null > ../replay.out 2>/dev/null; echo $? > ../replay.status)
rm -f "$WORK/replay/shaker.txt"
ok=1
[ "$(cat "$WORK/replay.status")" = 0 ] || { echo "record replay: status $(cat "$WORK/replay.status")"; ok=0; }
for f in $(cd "$WORK/example-windows" && ls); do
  [ "$f" = shaker.txt ] && continue
  cmp -s "$WORK/example-windows/$f" "$WORK/replay/$f" || { echo "record replay: $f differs"; ok=0; }
done
if [ $ok = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

# A second run over the first one's files replaces them; one whose channel
# file another program holds open (no sharing) fails, saying so, and leaves
# the earlier files as they were and no temporary file.
HOLD=$(dirname "$EXE")/hold_file.exe
mkdir -p "$WORK/rerun"
cp examples/shaker.txt "$WORK/rerun/"
opts=(-n -c4 -s4 --start=zero shaker.txt out)
(cd "$WORK/rerun" && wine "$EXE" --scale=10 "${opts[@]}" > ../rerun1.out 2>/dev/null &&
  cp out.2 ../rerun-first.2 && wine "$EXE" --scale=20 "${opts[@]}" > ../rerun2.out 2>/dev/null); rc=$?
if [ $rc = 0 ] && ! cmp -s "$WORK/rerun-first.2" "$WORK/rerun/out.2" && grep -q "Program complete" "$WORK/rerun2.out"; then
  passed=$((passed + 1))
else
  echo "rerun: status $rc, or out.2 not replaced"; failed=$((failed + 1))
fi
if [ -f "$HOLD" ]; then
  cp "$WORK/rerun/out.2" "$WORK/rerun-second.2"
  (cd "$WORK/rerun" && wine "$HOLD" out.2 30 > ../hold.out 2>/dev/null &)
  for i in $(seq 100); do grep -q held "$WORK/hold.out" 2>/dev/null && break; sleep 0.2; done
  (cd "$WORK/rerun" && wine "$EXE" --scale=30 "${opts[@]}" > ../held.out 2>/dev/null); rc=$?
  left=$(cd "$WORK/rerun" && ls -A | grep -c tarnvel- || true)
  if [ $rc = 1 ] && grep -q "out.2: it is open in another program" "$WORK/held.out" &&
     cmp -s "$WORK/rerun-second.2" "$WORK/rerun/out.2" && [ "$left" = 0 ]; then
    passed=$((passed + 1))
  else
    echo "held: status $rc, temporaries left $left"; sed 's/\r$//' "$WORK/held.out" | tail -5; failed=$((failed + 1))
  fi
  wineserver -k 2>/dev/null; sleep 1
fi

for c in tests/cases/*/; do
  c=${c%/}; name=$(basename "$c")
  case " $SKIP " in *" $name "*) continue ;; esac
  w="$WORK/$name"
  args=(); [ -f "$c/args" ] && mapfile -t args < "$c/args"
  for try in 1 2; do
    rm -rf "$w/run"; mkdir -p "$w/run"
    [ -d "$c/files" ] && cp -r "$c/files/." "$w/run/"
    [ -f "$c/setup" ] && (cd "$w/run" && bash "$OLDPWD/$c/setup")
    (cd "$w/run" && wine "$EXE" "${args[@]}" < "$OLDPWD/$c/answers" > "$w/stdout" 2> "$w/stderr"; echo $? > "$w/status")
    # Every case prints something: no output at all is wine failing to
    # start the program (seen once on a loaded machine, status 1). Its
    # words are shown, and the case is run once more.
    [ -s "$w/stdout" ] && break
    echo "$name: wine gave no output, status $(cat "$w/status"): $(head -c 300 "$w/stderr" | tr '\n' ' ')"
  done
  check "$name" "$w/stdout" "$w/status" "$c/expected/stdout" "$c/expected/status" "$w/run" "$c/expected/files"
done
# Prefixes near the longest name: one whose plot, run record or lock name
# is too long writes nothing (an earlier PREFIX.1 stays); one a little
# shorter writes every file.
for len in 250 252; do
  mkdir -p "$WORK/long-$len"
  printf '+0:0:0 0 1\n+0:0:0 1 2\n' > "$WORK/long-$len/rec.txt"
  prefix=$(printf 'p%.0s' $(seq "$len"))
  printf 'earlier\n' > "$WORK/long-$len/$prefix.1"
  (cd "$WORK/long-$len" && wine "$EXE" -n -c1 -s0 --start=zero --scale=1 rec.txt "$prefix" > ../long-$len.out 2>/dev/null)
  rc=$?
  files=$(ls "$WORK/long-$len" | wc -l)
  if { [ $len = 250 ] && [ $rc = 0 ] && [ "$files" = 4 ] && ! grep -q earlier "$WORK/long-$len/$prefix.1"; } ||
     { [ $len = 252 ] && [ $rc = 1 ] && [ "$files" = 2 ] && grep -q earlier "$WORK/long-$len/$prefix.1" &&
       grep -q "File name too long" "$WORK/long-$len.out"; }; then
    passed=$((passed + 1))
  else
    echo "long-$len: status $rc, $files files"; sed 's/\r$//' "$WORK/long-$len.out" | tail -3; failed=$((failed + 1))
  fi
done

# Temporary files that ended runs left behind are removed by the next run
# of the prefix; one whose process still runs, and look-alikes, stay.
mkdir -p "$WORK/left"
printf '+0:0:0 0 1\n+0:0:0 1 2\n' > "$WORK/left/rec.txt"
(cd "$WORK/left" && touch .out.1.tarnvel-4000000000-abcdEF12 .out.1.tarnvel-abcdEF12 .out.1.tarnvel-x \
  .other.1.tarnvel-abcdEF12 && wine "$EXE" -n -c1 -s0 --start=zero --scale=1 rec.txt out > ../left.out 2>/dev/null)
rc=$?
left=$(cd "$WORK/left" && ls -A | tr '\n' ' ')
if [ $rc = 0 ] && [ "$left" = ".other.1.tarnvel-abcdEF12 .out.1.tarnvel-x out.1 out.run out.svg rec.txt " ]; then
  passed=$((passed + 1))
else
  echo "left behind: status $rc, left $left"; failed=$((failed + 1))
fi

# Values no one could mean, and answers given twice: a usage error, status
# 2, nothing written.
mkdir -p "$WORK/values"
printf '+0:0:0 0 1\n+0:0:0 1 2\n' > "$WORK/values/rec.txt"
bad=0
while IFS= read -r line; do
  eval "args=($line)"
  (cd "$WORK/values" && wine "$EXE" -n "${args[@]}" > ../values.out 2>/dev/null); rc=$?
  if [ $rc != 2 ] || [ "$(ls "$WORK/values")" != rec.txt ] || ! grep -q "^Try 'tarnvel --help'" "$WORK/values.out"; then
    echo "values: $line: status $rc"; bad=1
  fi
done <<'VALUES'
--scale=nan rec.txt out
--scale=1e309 rec.txt out
--scale=1e-400 rec.txt out
--sensitivity=1e-320 rec.txt out
-s -1 rec.txt out
-s 99999999999999999999 rec.txt out
-c 1 -c 1 rec.txt out
--start=zero --start=stamp rec.txt out
--scale=1 --sensitivity=100 rec.txt out
rec.txt ''
VALUES
if [ $bad = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

# The key wait on a pseudo-console: it still waits after the last message,
# and one key ends it with status 0.
CONPTY=$(dirname "$EXE")/conpty_test.exe
if [ -f "$CONPTY" ]; then
  mkdir -p "$WORK/keywait"
  printf '+0:0:0 0 1\n+0:0:0 1 2\n' > "$WORK/keywait/rec.txt"
  printf 'rec.txt acc 1 0 1 1\n' > "$WORK/keywait/answers"
  if timeout 120 wine "$CONPTY" "$(winepath -w "$EXE")" "$(winepath -w "$WORK/keywait")"; then
    passed=$((passed + 1))
  else
    echo "keywait: the key wait on a pseudo-console failed"
    failed=$((failed + 1))
  fi
fi
# Answers typed at a console (a terminal that wine makes the program's
# console), names beyond ASCII among them: the input opens, the channel
# files bear the prefix typed, and the transcript shows the names.
mkdir -p "$WORK/typed"
printf '+0:0:0 0 1\n+0:0:0 1 2\n' > "$WORK/typed/Prüfung_Kanäle.txt"
(sleep 3; printf 'Prüfung_Kanäle.txt\rErgebnis_ä\r1\r0\r1\r2\r'; sleep 10) |
  (cd "$WORK/typed" && LANG=C.UTF-8 timeout 120 script -qec "wine '$EXE' -n" /dev/null > ../typed.out 2>&1)
if [ -f "$WORK/typed/Ergebnis_ä.1" ] && grep -aq "File: Prüfung_Kanäle.txt opened" "$WORK/typed.out" &&
   grep -aq "Program complete" "$WORK/typed.out"; then
  passed=$((passed + 1))
else
  echo "typed: answers typed at a console with names beyond ASCII failed"; ls "$WORK/typed"; tail -c 2000 "$WORK/typed.out"
  failed=$((failed + 1))
fi
# The same names from a UTF-8 answer file, and as arguments.
for how in answers arguments; do
  mkdir -p "$WORK/utf8-$how"
  printf '+0:0:0 0 1\n+0:0:0 1 2\n' > "$WORK/utf8-$how/Prüfung_Kanäle.txt"
  if [ $how = answers ]; then
    printf 'Prüfung_Kanäle.txt\nErgebnis_ä\n1\n0\n1\n2\n' > "$WORK/utf8-$how.answers"
    (cd "$WORK/utf8-$how" && wine "$EXE" -n < ../utf8-$how.answers > ../utf8-$how.out 2>/dev/null)
  else
    (cd "$WORK/utf8-$how" && wine "$EXE" -n -c1 -s0 --start=zero --scale=2 Prüfung_Kanäle.txt Ergebnis_ä < /dev/null \
      > ../utf8-$how.out 2>/dev/null)
  fi
  if [ -f "$WORK/utf8-$how/Ergebnis_ä.1" ] && grep -aq "File: Prüfung_Kanäle.txt opened" "$WORK/utf8-$how.out" &&
     grep -aq " Ergebnis_ä.1 " "$WORK/utf8-$how.out"; then
    passed=$((passed + 1))
  else
    echo "utf8-$how: names beyond ASCII failed"; ls "$WORK/utf8-$how"; failed=$((failed + 1))
  fi
done

# A whole record file of odd tokens (hexadecimal, nan(...), inf and infinity
# prefixes, lone signs and points, exponents without digits) in every field,
# against the Linux build's files.
if bash tests/odd_tokens.sh "$EXE" "$LINUX" build/tests/numio_golden; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
# A campaign: recordings with blanks and accents in their names, two of one
# name in different folders, one broken: the table equals the Linux
# build's (line ends aside), every recording's files are there, status 1.
for side in linux windows; do
  d="$WORK/campaign-$side/data"
  mkdir -p "$d/rig a" "$d/rig b"
  cp examples/shaker.txt "$d/rig a/drop.txt"
  printf '+10:00:00 0 0.5 0.1\n+10:00:00.001 1 -0.5 0.2\n+10:00:00.002 2 0.25 0.3\n' > "$d/rig b/drop.txt"
  cp examples/shaker.txt "$d/essai été.txt"
  echo "not a recording" > "$d/broken.txt"
done
(cd "$WORK/campaign-linux" && setsid "$OLDPWD/$LINUX" --batch --scale=10 --out=out data < /dev/null > ../c-linux.out; echo $? > ../c-linux.status)
(cd "$WORK/campaign-windows" && wine "$EXE" --batch --scale=10 --out=out data < /dev/null > ../c-windows.out 2>/dev/null; echo $? > ../c-windows.status)
if cmp -s <(lf "$WORK/campaign-windows/out/campaign.csv") "$WORK/campaign-linux/out/campaign.csv" &&
   [ "$(cat "$WORK/c-windows.status")" = 1 ] && [ -f "$WORK/campaign-windows/out/rig b/drop.2" ] &&
   [ -f "$WORK/campaign-windows/out/essai été.svg" ] && grep -q "<img alt=" "$WORK/campaign-windows/out/campaign.html"; then
  passed=$((passed + 1))
else
  echo "campaign: differs from the Linux build's"; cat "$WORK/c-windows.out"
  diff <(lf "$WORK/campaign-windows/out/campaign.csv") "$WORK/campaign-linux/out/campaign.csv" | head
  failed=$((failed + 1))
fi
echo "wine: $passed passed, $failed failed"
[ "$failed" = 0 ]
