#!/bin/sh
# Installs what is missing, builds and runs the whole test suite.
# Usage: scripts/test.sh [preset]   (default, asan or tsan; default: default)
set -eu
cd "$(dirname "$0")/.."
preset=${1:-default}
sh scripts/setup.sh "$preset"
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
