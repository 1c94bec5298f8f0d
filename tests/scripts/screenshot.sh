#!/bin/sh
# scripts/screenshot.sh when its program is not up: it ends at once, or goes while the screen is
# grabbed. Either way the script fails with its message and the old picture stays byte for byte,
# with no temporary file left beside it. A root the script did not make is refused untouched.
# The program and the grab are stand-ins on a real Xvfb display; the success path replaces the
# picture. Usage: tests/scripts/screenshot.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qm48shot.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT CONDITION...
  what=$1
  shift
  if "$@"; then :; else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

# Stand-ins: the card model tool and the library are files; the program writes its id where the
# grab finds it and then runs or ends as STANDIN_PROGRAM says; the window list names its window;
# the grab writes a picture and, when STANDIN_GRAB=kill, ends the program first.
bin=$work/bin
tools=$work/tools
mkdir -p "$bin" "$tools"
printf '#!/bin/sh\nexit 0\n' > "$bin/qm48-model"
: > "$bin/Qm48P3_Dll.so"
cat > "$bin/Qm48V3" <<EOF
#!/bin/sh
echo \$\$ > "$work/program.pid"
[ "\$STANDIN_PROGRAM" = up ] || { echo "ALREADY HAVE THE PROGRAM RUNNING"; exit 1; }
touch "$work/window"
exec sleep 60
EOF
cat > "$tools/xwininfo" <<EOF
#!/bin/sh
echo '  0x200000 (has no name): ()  1x1+0+0  +0+0'
[ -e "$work/window" ] || exit 0
echo '  0x200001 "Qm48V3 Ver 3.00 (Receiver)": ("Qm48V3" "Qm48V3")  400x200+10+10  +10+10'
EOF
cat > "$tools/import" <<EOF
#!/bin/sh
echo called >> "$work/import-called"
if [ "\$STANDIN_GRAB" = kill ]; then
  pid=\$(cat "$work/program.pid")
  kill "\$pid"
  # until it has ended (a zombie until the script waits for it)
  i=0
  while [ \$i -lt 100 ] && state=\$(sed 's/.*) //' "/proc/\$pid/stat" 2>/dev/null) && [ "\${state#Z}" = "\$state" ]; do
    sleep 0.05; i=\$((i + 1))
  done
fi
for last; do :; done
printf 'NEW PICTURE' > "\${last#png:}"
EOF
chmod +x "$bin/Qm48V3" "$bin/qm48-model" "$tools/xwininfo" "$tools/import"

old="OLD PICTURE"
run() {  # run PROGRAM GRAB ROOT: the script's exit code; its output in $work/out.txt
  mkdir -p "$work/docs"
  printf '%s' "$old" > "$work/docs/shot.png"
  rm -f "$work/import-called" "$work/program.pid" "$work/window"
  STANDIN_PROGRAM=$1 STANDIN_GRAB=$2 QM48_SCREENSHOT_BIN=$bin QM48_SCREENSHOT_WAIT=0 \
    PATH="$tools:$PATH" sh "$src/scripts/screenshot.sh" "$3" "$work/docs/shot.png" > "$work/out.txt" 2>&1
}
picture_kept() { [ "$(cat "$work/docs/shot.png")" = "$old" ] && [ "$(ls "$work/docs")" = shot.png ]; }
said() { grep -q "$1" "$work/out.txt"; }

# The program ends at once, as a second copy beside a running one did: no grab at all.
run refused grab "$work/root1"
rc=$?
check "program ends at once: exit code $rc" [ "$rc" -ne 0 ]
check "program ends at once: old picture kept" picture_kept
check "program ends at once: no grab" [ ! -e "$work/import-called" ]
check "program ends at once: says so" said "ended before its window showed"
check "program ends at once: no success line" [ -z "$(grep "screenshot: $work/docs/shot.png\$" "$work/out.txt")" ]

# The program goes while the screen is grabbed.
run up kill "$work/root2"
rc=$?
check "program gone at the grab: exit code $rc" [ "$rc" -ne 0 ]
check "program gone at the grab: the grab ran" [ -e "$work/import-called" ]
check "program gone at the grab: old picture kept" picture_kept
check "program gone at the grab: says so" said "gone after the grab"

# A root holding files the script did not make (the demo root, say) is refused as it is.
mkdir -p "$work/demo/SYSTEM"
echo keep > "$work/demo/SYSTEM/Qm48V3Last.last"
run up grab "$work/demo"
rc=$?
check "foreign root: exit code $rc" [ "$rc" -ne 0 ]
check "foreign root: its file kept" [ "$(cat "$work/demo/SYSTEM/Qm48V3Last.last")" = keep ]
check "foreign root: nothing added" [ "$(ls -A "$work/demo")" = SYSTEM ]
check "foreign root: program not started" [ ! -e "$work/program.pid" ]
check "foreign root: old picture kept" picture_kept

# Up before and after the grab: the picture is replaced, and a second run takes its own root
# again (made by the first).
run up grab "$work/root3"
rc=$?
check "program up: exit code $rc" [ "$rc" -eq 0 ]
check "program up: picture replaced" [ "$(cat "$work/docs/shot.png")" = "NEW PICTURE" ]
check "program up: success line" said "screenshot: $work/docs/shot.png"
run up grab "$work/root3"
rc=$?
check "second run on its own root: exit code $rc" [ "$rc" -eq 0 ]

if [ "$failures" -ne 0 ]; then
  echo "--- last run's output:" >&2
  cat "$work/out.txt" >&2
  exit 1
fi
echo "all cases passed"
