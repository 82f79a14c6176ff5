#!/usr/bin/env bash
# The hardening runs: the whole test suite under AddressSanitizer with
# UndefinedBehaviorSanitizer and the end-to-end tests under ThreadSanitizer
# (the writer thread), then each libFuzzer target for FUZZ_SECONDS (60 by
# default) from the seed corpus. Fails on any report, mismatch or crash.
#   bash tests/hardening.sh                 FUZZ_SECONDS=3600 for a long run
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
cmake --preset asan >/dev/null
cmake --build --preset asan >/dev/null
ctest --preset asan

echo "== ThreadSanitizer: end-to-end tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan >/dev/null
ctest --preset tsan

echo "== libFuzzer, ${FUZZ_SECONDS} s a target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
for t in record number answer lfprint; do
  rm -f build-fuzz/${t}-crash-* build-fuzz/${t}-leak-* build-fuzz/${t}-timeout-*  # an earlier run's
  corpus=$(mktemp -d)
  build-fuzz/tests/fuzz/${t}_fuzz -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/${t}-" "$corpus" "tests/fuzz/corpus/$t" 2>&1 | grep -E 'DONE|stat::number_of_executed_units|ERROR|SUMMARY|C library' || true
  rm -rf "$corpus"
  # Any of the three kinds of finding (ls of all three together fails when
  # one kind is missing, and so would hide the others).
  if compgen -G "build-fuzz/${t}-crash-*" >/dev/null || compgen -G "build-fuzz/${t}-leak-*" >/dev/null ||
     compgen -G "build-fuzz/${t}-timeout-*" >/dev/null; then
    echo "${t}_fuzz found a failure: see build-fuzz/${t}-*"
    exit 1
  fi
done
echo "hardening: all clean"
