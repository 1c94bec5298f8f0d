#!/bin/sh
# Takes the README's picture: Qm48V3 on the card model with the radio panels of streams 1 and 2
# open, under its own Xvfb display, saved as docs/qm48v3-panels.png. The panels are reopened the
# way an operator's station does it: the last-state file says they were open, and the options
# say to show the last hardware setup. Ends only the processes it started.
# Its Qm48V3 has a name prefix and a root of its own, so a program already running here (the
# demo of scripts/run.sh, say) neither refuses it nor is touched. The picture replaces OUTPUT only
# when the program was up, its main window shown, before and after the grab; otherwise the script
# says why, exits 1 and OUTPUT stays as it was.
# ROOT is made afresh on each run: a folder that is missing or empty is taken, and one this
# script made before (it holds the script's mark) is removed first; any other is refused.
# Usage: scripts/screenshot.sh [ROOT] [OUTPUT]   (defaults: build/screenshot-root, docs/qm48v3-panels.png)
# QM48_SCREENSHOT_WAIT: seconds between the window's showing and the grab (default 8).
# QM48_SCREENSHOT_BIN: the folder of built programs to use as they are (default: build/bin, built).
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
root=${1:-$top/build/screenshot-root}
out=${2:-$top/docs/qm48v3-panels.png}
mark=.qm48-screenshot-root

fail() {
  echo "screenshot: $*; $out is left as it was" >&2
  exit 1
}

# The root first: a refused one must stop the run before anything is built or started.
if [ -e "$root" ] || [ -L "$root" ]; then
  if [ -d "$root" ] && [ ! -L "$root" ] && [ -f "$root/$mark" ]; then
    rm -rf "$root"
  elif [ -d "$root" ] && [ ! -L "$root" ] && [ -z "$(ls -A "$root")" ]; then
    :
  else
    echo "screenshot: $root is not a root this script made; give a new or empty folder" >&2
    exit 2
  fi
fi
mkdir -p "$root"
root=$(cd "$root" && pwd)
echo "made by scripts/screenshot.sh, which removes this folder at its next run" > "$root/$mark"

# The picture is taken with ImageMagick's import, which the build does not need.
command -v import >/dev/null 2>&1 || sh scripts/install-missing.sh imagemagick
if [ -n "${QM48_SCREENSHOT_BIN:-}" ]; then
  bin=$QM48_SCREENSHOT_BIN
else
  cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
  bin=$top/build/bin
fi

mkdir -p "$root/SYSTEM/ERLOGS" "$root/SYSTEM/OPTIONS" "$root/SYSTEM/HARDWARECONFIGURATION" "$root/DriverTools"
"$bin/qm48-model" "$root" >/dev/null
cp DriverTools/WindriverLoad.sh "$root/DriverTools/"
cp "$bin/Qm48P3_Dll.so" "$root/"

crlf() { printf '%s\r\n' "$@"; }
crlf '[OPERATIONS]' 'DisplayLastHwSetup=YES' > "$root/SYSTEM/OPTIONS/Server8xOptions.Opt"
crlf '[QM48P3_Area]' 'NumProgCards=4' \
  '[Main Area]' 'MainScreenPosX=10' 'MainScreenPosY=10' \
  '[QM48 Position Area Qm48Num_0]' 'Card 1_ScreenPosX=10' 'Card 1_ScreenPosY=250' 'Card 1_ScreenWasVisible=YES' \
  '[QM48 Position Area Qm48Num_1]' 'Card 2_ScreenPosX=330' 'Card 2_ScreenPosY=250' 'Card 2_ScreenWasVisible=YES' \
  > "$root/SYSTEM/HARDWARECONFIGURATION/Qm48V3Last.last"

xvfb=""
app=""
grab=""
cleanup() {
  for p in $app $xvfb; do kill "$p" 2>/dev/null || true; done
  for p in $app $xvfb; do wait "$p" 2>/dev/null || true; done
  if [ -n "$grab" ]; then rm -f "$grab"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# A display of its own: Xvfb takes a free number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x900x24 -nolisten tcp 3>"$root/display.txt" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$root/display.txt" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
n=$(tr -dc 0-9 < "$root/display.txt")
[ -n "$n" ] || fail "Xvfb gave no display within 10 s"

# Up: the program we started still runs (an ended one not yet waited for counts as ended) and
# its main window is on the display.
running() {
  state=$(sed 's/.*) //' "/proc/$app/stat" 2>/dev/null) || return 1
  case $state in Z* | X* | "") return 1 ;; esac
}
up() {
  running && DISPLAY=":$n" xwininfo -root -tree 2>/dev/null | grep -q '"Qm48V3 Ver '
}

cd "$root"
QM48_NAME_PREFIX="shot$$_" QM48_NO_BOXES=1 DISPLAY=":$n" QT_QPA_PLATFORM=xcb \
  "$bin/Qm48V3" >"$root/qm48v3-stdout.txt" 2>&1 &
app=$!
i=0
until up; do
  running || fail "Qm48V3 ended before its window showed (see $root/qm48v3-stdout.txt)"
  [ $i -lt 600 ] || fail "Qm48V3 showed no window within 60 s (see $root/qm48v3-stdout.txt)"
  sleep 0.1
  i=$((i + 1))
done
# The panels' first refreshes and a few seconds of strip chart.
sleep "${QM48_SCREENSHOT_WAIT:-8}"
up || fail "Qm48V3 was gone before the grab (see $root/qm48v3-stdout.txt)"
mkdir -p "$(dirname "$out")"
grab=$(mktemp "$out.XXXXXX")
DISPLAY=":$n" import -window root "png:$grab" || fail "the grab failed"
up || fail "Qm48V3 was gone after the grab (see $root/qm48v3-stdout.txt)"
[ -s "$grab" ] || fail "the grab is empty"
chmod a+r "$grab"
mv -f "$grab" "$out"
grab=""
echo "screenshot: $out"
