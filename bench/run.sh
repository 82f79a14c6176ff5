#!/usr/bin/env bash
# Builds tarnvel and the benchmark tools, then for each workload runs, side
# by side: tarnvel, the plain stdio program doing the same job, and the I/O
# floor (two threads, one reading the input while the other writes the same
# output bytes from memory; no conversion). Every timed run writes fresh
# files: all previous outputs are deleted and synced first, untimed. Prints
# the wall medians (and the floor's best run, since the kernel's page-cache
# work makes it vary most), tarnvel's speed-up over the stdio program, its
# ratio to the floor's best run, tarnvel's user CPU (median) and the peak
# memory of each; checks that tarnvel's files equal the stdio program's.
# Then the ns-per-number micro-benchmarks.
#   bash bench/run.sh            RUNS=5 for more repeats; WORK=dir for the scratch folder;
#                                CASES="fixed20 sci3" for some workloads only; byte20 (an 8-bit
#                                converter's codes, ~25 distinct values) and rise20 (a new largest
#                                value on every row) weigh the checks' counting of values;
#                                campaign: 40 files of 100,000 x 8 (CAMPAIGN_FILES, CAMPAIGN_ROWS),
#                                single runs in a loop against one --batch run
#                                OPTS="--psd" passes options to every tarnvel run (the stdio
#                                program's files are still compared); PSD=1 times each workload
#                                a second time with --psd and prints what it adds; CHECKS=1 times
#                                each workload also with the channels' summaries left out
#                                (tarnvel_nochecks) and prints what they add
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
WORK=${WORK:-${TMPDIR:-/tmp}/tarnvel-bench}
CASES=${CASES:-"fixed20 sci20 sci3 fixed1 blocks3 tiny20 long20"}
OPTS=${OPTS:-}
PSD=${PSD:-}
CHECKS=${CHECKS:-}
BUILD=build-bench

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTARNVEL_BENCH=ON -DTARNVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 2 >/dev/null
B=$(cd "$BUILD" && pwd)
mkdir -p "$WORK"
cd "$WORK"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
fresh() { rm -rf out base floor; mkdir -p out base floor; sync; }

# name rows channels notation [memory-only]
bench() {
  local name=$1 rows=$2 nch=$3 style=$4 only_mem=${5:-}
  local input=$name.txt
  [ -s "$input" ] || "$B/bench/bench_gen" "$rows" "$nch" "$style" > "$input"
  local scales; scales=$(seq -s' ' 1 "$nch")
  echo "$input out/o $nch 1 1 $scales" > "$name.answers"

  # Untimed: the outputs must be the stdio program's, byte for byte.
  fresh
  "$B/bench/timeit" "$name.answers" . "$B/tarnvel" $OPTS >/dev/null
  "$B/bench/timeit" /dev/null . "$B/bench/bench_baseline" "$input" base/o "$nch" 1 1 $scales >/dev/null
  local same=identical sizes=""
  for ((k = 1; k <= nch; k++)); do
    cmp -s "out/o.$k" "base/o.$k" || same="DIFFERENT (channel $k)"
    sizes="$sizes $(stat -c %s "out/o.$k")"
  done
  local outmb; outmb=$(cat out/o.* | wc -c)

  : > t.tarnvel; : > t.base; : > t.floor; : > m.tarnvel; : > m.base; : > u.tarnvel; : > t.psd; : > m.psd; : > u.psd
  : > t.off; : > u.off
  # Without the summaries: before tarnvel in every other round, so that
  # neither of the two always follows the stdio program's heavy writes.
  off() {
    fresh; read -r s kb u _ < <("$B/bench/timeit" "$name.answers" . "$B/bench/tarnvel_nochecks" $OPTS)
    echo "$s" >> t.off; echo "$u" >> u.off
  }
  for ((i = 0; i < RUNS; i++)); do
    [ -n "$CHECKS" ] && ((i % 2)) && off
    fresh; read -r s kb u _ < <("$B/bench/timeit" "$name.answers" . "$B/tarnvel" $OPTS)
    echo "$s" >> t.tarnvel; echo "$kb" >> m.tarnvel; echo "$u" >> u.tarnvel
    [ -n "$CHECKS" ] && ! ((i % 2)) && off
    if [ -n "$PSD" ]; then
      fresh; read -r s kb u _ < <("$B/bench/timeit" "$name.answers" . "$B/tarnvel" $OPTS --psd)
      echo "$s" >> t.psd; echo "$kb" >> m.psd; echo "$u" >> u.psd
    fi
    [ -n "$only_mem" ] && continue
    fresh; read -r s kb u _ < <("$B/bench/timeit" /dev/null . "$B/bench/bench_iofloor" "$input" floor $sizes); echo "$s" >> t.floor
    fresh; read -r s kb u _ < <("$B/bench/timeit" /dev/null . "$B/bench/bench_baseline" "$input" base/o "$nch" 1 1 $scales)
    echo "$s" >> t.base; echo "$kb" >> m.base
  done
  fresh
  local tt tb tf tfm tu mem mb
  tt=$(median < t.tarnvel); tu=$(median < u.tarnvel); mem=$(sort -n m.tarnvel | tail -1)
  if [ -n "$only_mem" ]; then
    printf '%-8s %8d rows x %2d ch  in %5d MB out %5d MB | tarnvel %6.3fs | tarnvel peak %5.1f MiB | output %s\n' \
      "$name" "$rows" "$nch" "$(du -m "$input" | cut -f1)" $((outmb / 1048576)) "$tt" "$(echo "$mem / 1024" | bc -l)" "$same"
  else
    tb=$(median < t.base); tf=$(sort -n t.floor | head -1); tfm=$(median < t.floor); mb=$(sort -n m.base | tail -1)
    awk -v n="$name" -v r="$rows" -v c="$nch" -v tt="$tt" -v tu="$tu" -v tb="$tb" -v tf="$tf" -v tfm="$tfm" -v mem="$mem" -v mb="$mb" -v same="$same" \
      -v inmb="$(du -m "$input" | cut -f1)" -v ob="$outmb" 'BEGIN {
        printf "%-8s %8d rows x %2d ch  in %5d MB out %5d MB | tarnvel %6.3fs (user %5.3fs)  stdio %6.2fs  floor best %6.3fs (median %6.3fs) | speed-up %5.1fx  vs floor %4.2fx | peak: tarnvel %5.1f MiB, stdio %5.1f MiB | output %s\n",
          n, r, c, inmb, ob / 1048576, tt, tu, tb, tf, tfm, tb / tt, tt / tf, mem / 1024, mb / 1024, same }'
  fi
  if [ -n "$PSD" ]; then
    awk -v n="$name" -v tt="$tt" -v tu="$tu" -v tp="$(median < t.psd)" -v up="$(median < u.psd)" \
      -v mem="$mem" -v mp="$(sort -n m.psd | tail -1)" 'BEGIN {
        printf "%-8s --psd: tarnvel %6.3fs (user %5.3fs), without %6.3fs (user %5.3fs): %+5.1f%% wall, %+5.1f%% user | peak %5.1f MiB (without %5.1f MiB)\n",
          n, tp, up, tt, tu, 100 * (tp / tt - 1), 100 * (up / tu - 1), mp / 1024, mem / 1024 }'
  fi
  if [ -n "$CHECKS" ]; then
    awk -v n="$name" -v tt="$tt" -v tu="$tu" -v to="$(median < t.off)" -v uo="$(median < u.off)" 'BEGIN {
        printf "%-8s checks: tarnvel %6.3fs (user %5.3fs), without the summaries %6.3fs (user %5.3fs): %+5.1f%% wall, %+5.1f%% user\n",
          n, tt, tu, to, uo, 100 * (tt / to - 1), 100 * (tu / uo - 1) }'
  fi
  [ "$same" = identical ] || exit 1
}

# A campaign: FILES recordings of ROWS x 8, converted one after another by
# single runs (a shell loop) and by one --batch run, interleaved; wall and
# CPU time (user + system, every process), how busy the two cores were
# (CPU / (2 x wall)) and the largest process's peak memory.
campaign() {
  local files=${CAMPAIGN_FILES:-40} rows=${CAMPAIGN_ROWS:-100000}
  mkdir -p camp
  [ -s camp/r01.txt ] || "$B/bench/bench_gen" "$rows" 8 fixed > camp/r01.txt
  for ((i = 2; i <= files; i++)); do f=$(printf 'camp/r%02d.txt' "$i"); [ -s "$f" ] || cp camp/r01.txt "$f"; done
  local opts="--columns=auto --skip=auto --start=zero --scale=1"
  cat > loop.sh <<LOOP
for f in camp/*.txt; do b=\${f#camp/}; "$B/tarnvel" -n $opts "\$f" "out/\${b%.txt}" || exit 1; done
LOOP
  : > c.loop; : > c.batch
  for ((i = 0; i < RUNS; i++)); do
    fresh; "$B/bench/timeit" /dev/null . /bin/bash loop.sh >> c.loop
    fresh; "$B/bench/timeit" /dev/null . "$B/tarnvel" --batch $opts --out=out camp >> c.batch
  done
  fresh
  for k in loop batch; do
    awk '{print $1, $3 + $4, $2}' "c.$k" | sort -n | awk -v k="$k" -v n="$files" -v r="$rows" '{w[NR]=$1; c[NR]=$2; m = $3 > m ? $3 : m}
      END {i = int((NR + 1) / 2); printf "campaign %-5s %3d files of %d rows x 8 | wall %6.3fs  cpu %6.3fs  cores busy %3.0f%% | peak %5.1f MiB a process\n", k, n, r, w[i], c[i], 100 * c[i] / (2 * w[i]), m / 1024}'
  done
  paste c.loop c.batch | awk '{print $1 / $5}' | sort -n | awk '{a[NR]=$1} END {printf "campaign speed-up of --batch over the loop: %.2fx (median of the runs side by side)\n", a[int((NR+1)/2)]}'
}

echo "medians of $RUNS runs each, on fresh files; times vary on a shared machine"
for c in $CASES; do
  case $c in
    fixed20) bench fixed20 1000000 20 fixed ;;
    sci20)   bench sci20   1000000 20 sci ;;
    sci3)    bench sci3    1000000 3 sci ;;
    fixed1)  bench fixed1  1000000 1 fixed ;;
    blocks3) bench blocks3 5000000 3 fixed ;;
    tiny20)  bench tiny20  1000 20 fixed mem ;;
    long20)  bench long20  5000000 20 fixed mem ;;
    byte20)  bench byte20  1000000 20 byte ;;
    rise20)  bench rise20  1000000 20 rise ;;
    campaign) campaign ;;
  esac
done
rm -f long20.txt
echo
"$B/bench/numio_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_median|^Benchmark'
