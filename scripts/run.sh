#!/bin/sh
# Installs what is missing, builds, and starts Qm48V3 in a demo root folder on the card model:
# four modelled boards ("Qm48P3_Model.cfg", created when missing) and two downconverters served
# on pseudo-terminals behind ports/COM1 and ports/COM2. Without a display it runs under Xvfb.
# Usage: scripts/run.sh [ROOT]   (default: ./demo)
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/setup.sh default
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"
bin=$top/build/bin

root=${1:-$top/demo}
mkdir -p "$root/SYSTEM/ERLOGS" "$root/SYSTEM/OPTIONS" "$root/SYSTEM/HARDWARECONFIGURATION" "$root/DriverTools"
root=$(cd "$root" && pwd)
model=$("$bin/qm48-model" "$root")
echo "run: card model $model"
cp DriverTools/WindriverLoad.sh "$root/DriverTools/"
# Installed as on a station: the program loads the library from its root folder first.
cp "$bin/Qm48P3_Dll.so" "$root/"

# Two downconverters in front of card 1's radios, unless the operator configured otherwise.
portcfg=$root/SYSTEM/HARDWARECONFIGURATION/Qm48C232ComPortCfg.Cfg
if [ ! -f "$portcfg" ]; then
  printf '[Number of Cards]\r\nNumCards=2\r\n[PortConfig_Card_1]\r\nPortNum=0\r\n[PortConfig_Card_2]\r\nPortNum=1\r\n' > "$portcfg"
fi

pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM
for n in 1 2; do
  "$bin/qm48c-sim" --root "$root" --port "$n" > "$root/qm48c-sim-COM$n.txt" 2>&1 &
  pids="$pids $!"
done
for n in 1 2; do
  i=0
  while [ ! -e "$root/SYSTEM/HARDWARECONFIGURATION/ports/COM$n" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  echo "run: downconverter model on COM$n ($(cat "$root/qm48c-sim-COM$n.txt" 2>/dev/null | head -n 1))"
done

cd "$root"
if [ ! -x "$bin/Qm48V3" ]; then
  echo "run: Qm48V3 is not built yet" >&2
  exit 1
fi
echo "run: starting Qm48V3 in $root (logs in $root/SYSTEM/ERLOGS)"
if [ -n "${DISPLAY:-}" ]; then
  QT_QPA_PLATFORM=xcb "$bin/Qm48V3"
elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
  QT_QPA_PLATFORM=xcb "$bin/Qm48V3"
else
  echo "run: no display here, so Qm48V3 runs under Xvfb (xvfb-run -a); close it with Ctrl+C"
  xvfb-run -a "$bin/Qm48V3"
fi
