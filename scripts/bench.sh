#!/bin/sh
# Builds one benchmark and runs it through the test launcher, which gives it a fresh root folder
# and name prefix. bench_remote measures against rigctld, installed here when missing.
# Usage: scripts/bench.sh NAME [benchmark options...]   (e.g. bench_remote)
set -eu
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: scripts/bench.sh NAME [benchmark options...]" >&2
  exit 2
fi
name=$1
shift
if [ "$name" = bench_remote ] && [ ! -x /usr/bin/rigctld ]; then
  sh scripts/install-missing.sh libhamlib-utils
fi
cmake --build --preset default --target "$name" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
exec sh scripts/run-test.sh "$PWD/build/bench/$name" "$@"
