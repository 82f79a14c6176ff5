#!/usr/bin/env bash
# The program alone configures on a machine without GoogleTest: the tests
# are built only when asked. (Configured with GoogleTest hidden from CMake;
# the test targets must then be absent, the program's present.)
#   configure_test.sh SOURCE_DIR
set -euo pipefail
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake -S "$src" -B "$dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
targets=$(cmake --build "$dir" --target help)
grep -q '\btarnvel\b' <<<"$targets" || { echo "no tarnvel target"; exit 1; }
if grep -q 'e2e_test' <<<"$targets"; then echo "tests built without being asked for"; exit 1; fi
# Asked for, without GoogleTest: configure fails and says what is missing.
if cmake -S "$src" -B "$dir/t" -DTARNVEL_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$dir/log2" 2>&1; then
  echo "tests configured without GoogleTest"; exit 1
fi
grep -q GTest "$dir/log2" || { cat "$dir/log2"; exit 1; }
