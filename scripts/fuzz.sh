#!/bin/sh
# Runs one fuzz target for a given time on one core: sh scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
# Builds the fuzz preset's target when needed. New inputs go to build-fuzz/fuzz/corpus/TARGET
# (the checked-in corpus in fuzz/corpus/TARGET seeds it and stays as it is), crash inputs to
# build-fuzz/fuzz/artifacts/TARGET/. The final statistics are printed at the end.
set -e
if [ $# -lt 1 ]; then
    echo "usage: sh scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]" >&2
    echo "targets: $(cd "$(dirname "$0")/../fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//' | tr '\n' ' ')" >&2
    exit 2
fi
target=$1
seconds=${2:-600}
[ $# -ge 2 ] && shift 2 || shift 1
cd "$(dirname "$0")/.."
if [ ! -f "fuzz/$target.cpp" ]; then
    echo "no fuzz target $target in fuzz/" >&2
    exit 2
fi
if [ ! -f build-fuzz/build.ninja ]; then
    cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz --target "$target" >/dev/null
work=build-fuzz/fuzz/corpus/$target
artifacts=build-fuzz/fuzz/artifacts/$target
mkdir -p "$work" "$artifacts"
QM48_NAME_PREFIX="fz$$_"
QM48_NO_BOXES=1
QT_QPA_PLATFORM=offscreen
# A small quarantine, no fill of new blocks and short allocation stacks: the setup-file target
# allocates heavily, and the default quarantine keeps handing out fresh pages. No leak check
# during the run (it re-runs every input whose allocations do not balance); check a corpus for
# leaks afterwards with ASAN_OPTIONS=detect_leaks=1 sh scripts/fuzz.sh TARGET 60 -detect_leaks=1.
# The root folder goes to memory where it can.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=5}
[ -z "$TMPDIR" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && TMPDIR=/dev/shm
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TMPDIR QM48_NAME_PREFIX QM48_NO_BOXES QT_QPA_PLATFORM ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
exec "build-fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 -detect_leaks=0 \
    -artifact_prefix="$artifacts/" "$@" "$work" "fuzz/corpus/$target"
