#!/bin/sh
# Installs what is missing, builds, and starts Qm48V3 in a demo root folder on the card model:
# four modelled boards ("Qm48P3_Model.cfg", created when missing) and two downconverters served
# on pseudo-terminals behind ports/COM1 and ports/COM2. Without a display it runs under Xvfb.
# With --flasher it starts the DSP flasher Qm48V3_DspFlasher on the same root instead, with a
# demo image in the root folder.
# Usage: scripts/run.sh [--flasher] [ROOT]   (default: ./demo)
set -eu
program=Qm48V3
if [ "${1:-}" = "--flasher" ]; then
  program=Qm48V3_DspFlasher
  shift
fi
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
# So is the log viewer: "View Logs" starts it from the program's working folder, the root.
cp -f "$bin/Tarrowind" "$root/"   # -f: a viewer still open from the last run keeps its file busy

# Two downconverters in front of card 1's radios, both tuned into the card's bands. The program
# takes the downconverter count and ports from its last-state file and hands them to the library,
# so that file names them too (without it the first run would set the count to 0 for good), and
# each of the two streams recalls a setup tuned to a frequency the downconverter converts. Done
# once per demo root; later the operator's own changes stay. A root prepared by an older version
# of this script gets the same; its port and last-state files are kept beside, as *.before-demo.
hw=$root/SYSTEM/HARDWARECONFIGURATION
marker=$root/.qm48-demo-downconverters
if [ ! -f "$marker" ]; then
  crlf() { printf '%s\r\n' "$@"; }
  for f in "$hw/Qm48C232ComPortCfg.Cfg" "$hw/Qm48V3Last.last"; do
    if [ -f "$f" ]; then mv "$f" "$f.before-demo"; fi
  done
  crlf '[Number of Cards]' 'NumCards=2' \
    '[PortConfig_Card_1]' 'PortNum=0' 'UserDefBaudRate=2500000' \
    '[PortConfig_Card_2]' 'PortNum=1' 'UserDefBaudRate=2500000' > "$hw/Qm48C232ComPortCfg.Cfg"
  setups=$root/User/SetupFiles
  mkdir -p "$setups"
  # 3625 MHz comes out of the downconverter at 925 MHz (card band 3), 4175 MHz at 1515 (band 2).
  crlf '[QM48-P3 SETUP INFO]' 'FreqMhz=3625.000000000' > "$setups/DemoQm48cStream0.txt"
  crlf '[QM48-P3 SETUP INFO]' 'FreqMhz=4175.000000000' > "$setups/DemoQm48cStream1.txt"
  last=$hw/Qm48V3Last.last
  crlf '[QM48P3_Area]' 'NumProgCards=4' \
    '[QM48_Stream_0]' "SetupFileName=$setups/DemoQm48cStream0.txt" \
    '[QM48_Stream_1]' "SetupFileName=$setups/DemoQm48cStream1.txt" \
    '[Qm48C Info Area]' 'NumQm48cCards=2' \
    'UsbComData_0_PortNum=0' 'UsbComData_0_BaudRate=2500000' \
    'UsbComData_1_PortNum=1' 'UsbComData_1_BaudRate=2500000' > "$last"
  echo "demo root prepared for two downconverters on COM1 and COM2" > "$marker"
  echo "run: two downconverters configured on COM1 and COM2 (streams 1 and 2 tuned through them)"
fi

# Remote control on, for the test client on this machine: allowed peer 127.0.0.1, port 13000.
# Set once per demo root (later changes made in the program's network dialog stay); the test
# client started in the demo root finds the same address and port in its own settings file.
remote=$root/.qm48-demo-remote
if [ ! -f "$remote" ]; then
  last=$hw/Qm48V3Last.last
  if [ -f "$last" ]; then
    # Every line except the old remote-control section, which is replaced.
    awk '/^\[/ { skip = (tolower($0) ~ /^\[tcp info\]/) } !skip' "$last" > "$last.tmp"
  else
    : > "$last.tmp"
  fi
  printf '%s\r\n' '[TCP INFO]' 'WantTcpControl=YES' 'TcpRemoteAddress=127.0.0.1' 'TcpPortNum=13000' >> "$last.tmp"
  mv "$last.tmp" "$last"
  if [ ! -f "$root/TestQm48V3Cfg.cfg" ]; then
    printf '%s\r\n' '[TCP INFO]' 'ServerIpAddress=127.0.0.1' 'ServerIpPort=13000' > "$root/TestQm48V3Cfg.cfg"
  fi
  echo "remote control on for 127.0.0.1, port 13000" > "$remote"
  echo "run: remote control switched on (allowed address 127.0.0.1, port 13000)"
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
if [ ! -x "$bin/$program" ]; then
  echo "run: $program is not built yet" >&2
  exit 1
fi
if [ "$program" = Qm48V3_DspFlasher ] && [ ! -f "$root/DemoDsp_20140102.bin" ]; then
  # The card model takes the DSP date an image names after "DSPDATE=".
  { printf 'QM48 DEMO DSP IMAGE DSPDATE=20140102 '; head -c 4096 /dev/zero | tr '\0' 'U'; } > "$root/DemoDsp_20140102.bin"
  echo "run: demo DSP image $root/DemoDsp_20140102.bin"
fi
echo "run: starting $program in $root (logs in $root/SYSTEM/ERLOGS and $root)"
if [ -n "${DISPLAY:-}" ]; then
  QT_QPA_PLATFORM=xcb "$bin/$program"
elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
  QT_QPA_PLATFORM=xcb "$bin/$program"
else
  echo "run: no display here, so $program runs under Xvfb (xvfb-run -a); close it with Ctrl+C"
  xvfb-run -a "$bin/$program"
fi
