#!/usr/bin/env bash
# The first command: installs what the program needs to build, builds the
# program alone (build/), and converts the bundled example with its answers.
#   bash tools/example.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
need_packages g++ cmake libxxhash-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 2 --target tarnvel
cd examples
../build/tarnvel < shaker.answers
