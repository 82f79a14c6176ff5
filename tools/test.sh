#!/usr/bin/env bash
# The second command: installs what the tests need, builds the program and
# every test (build/, tests on), and runs them all.
#   bash tools/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
need_packages g++ cmake libxxhash-dev libgtest-dev libpng-dev librsvg2-bin libxml2-utils python3-pandas python3-numpy python3-scipy \
  chromium chromium-driver python3-selenium
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNVEL_TESTS=ON >/dev/null
cmake --build build -j 2
ctest --test-dir build --output-on-failure
