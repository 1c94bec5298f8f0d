#!/bin/sh
# Installs the Debian packages named that are not installed yet (as root or through sudo): the
# build's (scripts/setup.sh) and the extra tools of the scripts that need them.
# Usage: scripts/install-missing.sh PACKAGE...
set -eu
missing=""
for p in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -n "$missing" ] || exit 0
echo "installing$missing"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo_cmd apt-get install -y -q $missing; then
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q $missing
fi
