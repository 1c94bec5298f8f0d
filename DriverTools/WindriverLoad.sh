#!/bin/sh
# Gives the operator's group access to the QM48-P3 receiver cards' PCI files (config and
# resourceN in sysfs) through a udev rule, so the programs reach the cards without root.
#
#   WindriverLoad.sh [rules-folder [group]]
#
# rules-folder: where the rule goes; default $QM48_UDEV_RULES_DIR, else /etc/udev/rules.d.
# group:        the operator's group; default $QM48_CARD_GROUP, else "qm48".
# Only when the rule goes into the system's own rules folder are the rules reloaded and the
# boards re-announced; any other folder just receives the file.
set -eu

RULES_DIR=${1:-${QM48_UDEV_RULES_DIR:-/etc/udev/rules.d}}
GROUP=${2:-${QM48_CARD_GROUP:-qm48}}
RULE_FILE=99-qm48p3-cards.rules

# The group name goes into a command line of the rule: accept only a plain name.
case "$GROUP" in
  ''|-*|*[!A-Za-z0-9_-]*)
    echo "WindriverLoad.sh: invalid group name '$GROUP'" >&2
    exit 2 ;;
esac
if [ ${#GROUP} -gt 32 ]; then
  echo "WindriverLoad.sh: group name too long" >&2
  exit 2
fi
if [ ! -d "$RULES_DIR" ]; then
  echo "WindriverLoad.sh: rules folder '$RULES_DIR' does not exist" >&2
  exit 3
fi

TMP="$RULES_DIR/.$RULE_FILE.$$"
trap 'rm -f "$TMP"' EXIT
# Boards of the card's vendor, device and subsystem ids only (PLX 9056 bridge, QM48-P3
# subsystem): the group may read the configuration space and map the base-address ranges;
# the board is enabled so its memory ranges decode without a kernel driver bound to it.
cat > "$TMP" <<RULE
# Written by WindriverLoad.sh: QM48-P3 receiver cards for group $GROUP.
ACTION=="add|bind", SUBSYSTEM=="pci", ATTR{vendor}=="0x10b5", ATTR{device}=="0x9056", ATTR{subsystem_vendor}=="0xb00b", ATTR{subsystem_device}=="0x0273", RUN+="/bin/sh -c 'chgrp $GROUP /sys%p/config /sys%p/resource[0-5]; chmod g+rw /sys%p/config /sys%p/resource[0-5]; echo 1 > /sys%p/enable'"
RULE
chmod 0644 "$TMP"
mv -f "$TMP" "$RULES_DIR/$RULE_FILE"
trap - EXIT
echo "WindriverLoad.sh: rule written to $RULES_DIR/$RULE_FILE"

if [ "$RULES_DIR" = /etc/udev/rules.d ] && command -v udevadm >/dev/null 2>&1; then
  udevadm control --reload
  udevadm trigger --subsystem-match=pci --attr-match=vendor=0x10b5 --attr-match=device=0x9056 --action=add
fi
exit 0
