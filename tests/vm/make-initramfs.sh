#!/usr/bin/env bash
# make-initramfs.sh OUT GUEST_SCRIPT [SRC=DEST ...]
# Packs the guest's whole root file system as an uncompressed newc cpio archive
# (uncompressed: under tcg, decompressing in the guest costs more than the
# bigger archive does):
#   /bin/busybox          static userland, applets linked at boot
#   /lib/modules/*.ko     hid (with hidraw built in), uhid, hid-generic, loaded
#                         at boot; the USB gadget modules, loaded in the order
#                         of /lib/modules/gadget.order by the gadget scenarios;
#                         the share modules (virtio-9p, overlayfs) in the
#                         order of /lib/modules/share.order, by the Windows
#                         scenarios
#   /init                 mounts proc/sys/devtmpfs, loads the modules, runs the
#                         guest script with its output on the second serial port,
#                         writes the exit marker and powers off
#   /tarnix/run           GUEST_SCRIPT
#   DEST                  each SRC file (executables get the shared libraries and
#                         the loader that ldd lists, at their host paths)
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OUT GUEST_SCRIPT [SRC=DEST ...]" >&2; exit 64; }
out=$1 guest=$2; shift 2

eval "$(bash "$HERE/setup.sh")"   # KERNEL=, MODULES=

stage=$(mktemp -d "${TMPDIR:-/tmp}/tarnix-initramfs.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,lib/modules,proc,sys,dev,tmp,root,tarnix/bin}
cp /bin/busybox "$stage/bin/busybox"
cp "$MODULES"/*.ko "$MODULES"/*.order "$stage/lib/modules/"
cp "$guest" "$stage/tarnix/run"

add_libs() { # copy what the dynamic loader needs for $1, at the host paths
    local f=$1 lib
    ldd "$f" >/dev/null 2>&1 || return 0   # static or not ELF: nothing to add
    for lib in $(ldd "$f" | awk '/=> \// {print $3} /^[[:space:]]*\// {print $1}'); do
        [ -e "$stage$lib" ] && continue
        mkdir -p "$stage$(dirname "$lib")"
        cp -L "$lib" "$stage$lib"
    done
}

for pair in "$@"; do
    src=${pair%%=*} dest=${pair#*=}
    [ -e "$src" ] || { echo "make-initramfs: missing $src" >&2; exit 1; }
    mkdir -p "$stage$(dirname "$dest")"
    cp -L "$src" "$stage$dest"
    [ -x "$src" ] && add_libs "$src"
done

cat > "$stage/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox --install -s /bin
export PATH=/tarnix/bin:/bin HOME=/root
mount -t tmpfs tmpfs /tmp
# hidraw is part of hid.ko; uhid and hid-generic depend on it.
for m in hid uhid hid-generic; do
    insmod /lib/modules/$m.ko || echo "init: insmod $m failed" > /dev/ttyS1
done
# The second serial port carries only the guest script's output: raw, so no
# carriage returns are added, and never shared with kernel messages.
stty -F /dev/ttyS1 raw -echo
(cd /tmp && sh /tarnix/run) > /dev/ttyS1 2>&1 < /dev/null
rc=$?
# Closing the tty waits until its transmit buffer has drained, so the marker is
# complete on the host before the power goes off; sync and a short pause are
# belt and braces.
echo "@@TARNIX-VM-EXIT rc=$rc" > /dev/ttyS1
sync
sleep 0.1
poweroff -f
EOF
chmod 755 "$stage/init" "$stage/tarnix/run"

(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) > "$out.tmp"
mv "$out.tmp" "$out"
