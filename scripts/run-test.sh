#!/bin/sh
# Runs one test program in its own temporary root folder with its own name prefix for
# machine-wide objects, so tests that run at once never share a lock, a shared object or
# a file. The folder is removed afterwards; a test that fails keeps its exit code.
# QM48_TEST_LOCK_BASE puts the lock folder of the cross-process locks in that root too, in place
# of the machine's fixed one, so the lock files go with the root. Only tests set it.
root=$(mktemp -d "${TMPDIR:-/tmp}/qm48test.XXXXXX") || exit 1
QM48_NAME_PREFIX="qt$$_"
QM48_TEST_ROOT="$root"
QM48_TEST_LOCK_BASE="$root"
QM48_NO_BOXES=1
QT_QPA_PLATFORM=offscreen
export QM48_NAME_PREFIX QM48_TEST_ROOT QM48_TEST_LOCK_BASE QM48_NO_BOXES QT_QPA_PLATFORM
cd "$root" || exit 1
"$@" &
child=$!
trap 'kill -TERM $child 2>/dev/null; wait $child; rm -rf "$root"; exit 143' TERM INT
wait $child
rc=$?
rm -rf "$root"
exit $rc
