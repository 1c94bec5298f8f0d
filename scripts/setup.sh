#!/bin/sh
# Installs the Debian packages the build and the tests need (only those missing; the window
# tests run under Xvfb with a window manager and its command-line tools), makes the
# comma-decimal locale the number tests run under, and configures the build.
# Usage: scripts/setup.sh [preset]   (default preset: default)
set -eu
cd "$(dirname "$0")/.."
preset=${1:-default}

packages="g++ cmake ninja-build qt6-base-dev libjpeg-dev googletest libgtest-dev libgmock-dev
libbenchmark-dev xvfb libasound2-dev clang-14 libclang-rt-14-dev locales xauth
libxcb1-dev openbox icewm wmctrl xdotool x11-utils"

sh scripts/install-missing.sh $packages

if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "setup: generating de_DE.UTF-8"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  if [ -f /etc/locale.gen ]; then
    $sudo_cmd sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo_cmd tee -a /etc/locale.gen >/dev/null
    $sudo_cmd locale-gen >/dev/null
  else
    $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
fi

cmake --preset "$preset" >/dev/null
echo "setup: configured preset '$preset'"
