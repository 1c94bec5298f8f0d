#!/bin/sh
# Takes the README's picture: Qm48V3 on the card model with the radio panels of streams 1 and 2
# open, under its own Xvfb display, saved as docs/qm48v3-panels.png. The panels are reopened the
# way an operator's station does it: the last-state file says they were open, and the options
# say to show the last hardware setup. Ends only the processes it started.
# Usage: scripts/screenshot.sh [ROOT] [OUTPUT]   (defaults: build/screenshot-root, docs/qm48v3-panels.png)
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
# The picture is taken with ImageMagick's import, which the build does not need.
command -v import >/dev/null 2>&1 || sh scripts/install-missing.sh imagemagick
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
bin=$top/build/bin
root=${1:-$top/build/screenshot-root}
out=${2:-$top/docs/qm48v3-panels.png}

rm -rf "$root"
mkdir -p "$root/SYSTEM/ERLOGS" "$root/SYSTEM/OPTIONS" "$root/SYSTEM/HARDWARECONFIGURATION" "$root/DriverTools"
root=$(cd "$root" && pwd)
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

# A display number nobody uses: the first free one from 90 up.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
xvfb=""
app=""
cleanup() {
  for p in $app $xvfb; do kill "$p" 2>/dev/null || true; done
  for p in $app $xvfb; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM
Xvfb ":$n" -screen 0 1024x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done

cd "$root"
QM48_NO_BOXES=1 DISPLAY=":$n" QT_QPA_PLATFORM=xcb "$bin/Qm48V3" >"$root/qm48v3-stdout.txt" 2>&1 &
app=$!
# Start-up, the panels' first refreshes and a few seconds of strip chart.
sleep "${QM48_SCREENSHOT_WAIT:-8}"
mkdir -p "$(dirname "$out")"
DISPLAY=":$n" import -window root "$out"
echo "screenshot: $out"
