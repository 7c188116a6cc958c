#!/usr/bin/env bash
# Prepares everything the VM test stage needs on a Debian 12 host, idempotently:
#   * host packages: qemu-system-x86 (tcg is enough, no KVM needed),
#     busybox-static (the guest userland), cpio (initramfs packing), strace
#     (packed into the guest for the speed stage's system call profile);
#   * a Debian kernel, fetched as a .deb with `apt-get download` and unpacked
#     into the cache (never installed: installing it would pull initramfs-tools,
#     udev and systemd into the host);
#   * an uncompressed vmlinux extracted from its vmlinuz, because qemu boots an
#     ELF kernel directly through its PVH entry point, which saves several
#     seconds of in-guest decompression under tcg;
#   * the HID modules (hid with built-in hidraw, uhid, hid-generic) as plain .ko;
#   * the USB gadget modules (dummy_hcd, libcomposite, usb_f_hid, usbhid and
#     what they depend on) as plain .ko, with gadget.order listing them in the
#     order the guest loads them;
#   * udevadm on the host (Debian's udev package), packed into the guest to
#     test the udev rule against a real USB parent;
#   * the modules that mount host directories in the guest (virtio-9p and
#     overlayfs, for the Windows program under Wine), in load order in
#     share.order; a cache made before they were kept gets them added from
#     the same kernel package, without touching what is there.
#
# Cache: ${TARNIX_VM_CACHE:-/var/cache/tarnix-vm}. A ready cache is used as is,
# without touching the network. Prints KEY=VALUE lines on stdout describing the
# cache (KERNEL=..., MODULES=...), everything else goes to stderr.
set -euo pipefail

CACHE=${TARNIX_VM_CACHE:-/var/cache/tarnix-vm}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log() { echo "setup: $*" >&2; }

export DEBIAN_FRONTEND=noninteractive
APT_UPDATED=0
apt_update_once() {
    if [ "$APT_UPDATED" = 0 ]; then
        log "apt-get update"
        apt-get update -qq >&2
        APT_UPDATED=1
    fi
}

# ---- host packages ----------------------------------------------------------
need=()
command -v qemu-system-x86_64 >/dev/null 2>&1 || need+=(qemu-system-x86)
# busybox-static installs /bin/busybox statically linked; a dynamic busybox
# would not run inside an initramfs that carries no libc.
if ! { [ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1; }; then
    need+=(busybox-static)
fi
command -v cpio >/dev/null 2>&1 || need+=(cpio)
command -v strace >/dev/null 2>&1 || need+=(strace)
command -v udevadm >/dev/null 2>&1 || need+=(udev)
if [ ${#need[@]} -gt 0 ]; then
    log "installing ${need[*]}"
    if ! apt-get install -y -qq --no-install-recommends "${need[@]}" >&2; then
        apt_update_once
        apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
    fi
fi

# Modules are kept decompressed (the guest's busybox insmod does not
# understand .ko.xz / .ko.zst). Names are spelled with "-" or "_" in file
# names and depends= fields alike; modules are kept as NAME.ko with "_".
# $mdir is the unpacked package's module tree, $d/modules the cache's.
copy_module() { # NAME: copies it, 0 if found
    local name=$1 dash=${1//_/-} f
    f=$(find "$mdir/kernel" \( -name "$name.ko*" -o -name "$dash.ko*" \) | head -n1)
    [ -n "$f" ] || return 1
    case "$f" in
        *.ko) cp "$f" "$d/modules/$name.ko.tmp" ;;
        *.ko.xz) xz -dc "$f" > "$d/modules/$name.ko.tmp" ;;
        *.ko.zst) zstd -qdc "$f" > "$d/modules/$name.ko.tmp" ;;
        *.ko.gz) gzip -dc "$f" > "$d/modules/$name.ko.tmp" ;;
        *) log "unknown module format $f"; exit 1 ;;
    esac
    mv "$d/modules/$name.ko.tmp" "$d/modules/$name.ko"
}
module_deps() { # NAME: its depends= list, one per line, with "_"
    tr '\0' '\n' < "$d/modules/$1.ko" | sed -n 's/^depends=//p' | head -n1 | tr ',-' '\n_' | sed '/^$/d'
}
# add_ordered_module ORDER NAME: NAME and what it depends on (but hid and
# hid_generic, which the guest always loads), each after its dependencies,
# appended to the list ORDER.
add_ordered_module() {
    local order=$1 name=$2 dep
    case "$name" in hid|hid_generic) return 0 ;; esac
    grep -qx "$name" "$order" && return 0
    copy_module "$name" || { log "module $name missing in $mdir"; exit 1; }
    for dep in $(module_deps "$name"); do add_ordered_module "$order" "$dep"; done
    echo "$name" >> "$order"
}
# The modules that mount the host's directories: virtio-9p and overlayfs.
add_share_modules() {
    local name
    : > "$d/modules/share.order.tmp"
    for name in virtio_pci 9pnet_virtio 9p overlay; do
        add_ordered_module "$d/modules/share.order.tmp" "$name"
    done
    mv "$d/modules/share.order.tmp" "$d/modules/share.order"
}

# ---- kernel -----------------------------------------------------------------
mkdir -p "$CACHE"
ready_kernel() {
    # A cache entry is complete once its stamp exists (written last).
    [ -f "$CACHE/current" ] || return 1
    local d; d="$CACHE/$(cat "$CACHE/current")"
    [ -f "$d/.complete" ] && [ -f "$d/vmlinux" ] && [ -f "$d/modules/gadget.order" ]
}

if ! ready_kernel; then
    # linux-image-amd64 is a meta package; the real image is what it depends on.
    dl="$CACHE/download"
    fetch_kernel() {
        kpkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
        [ -n "$kpkg" ] || return 1
        log "kernel package $kpkg"
        rm -rf "$dl"; mkdir -p "$dl"
        (cd "$dl" && apt-get download -qq -o APT::Sandbox::User=root "$kpkg" >&2)
    }
    # Stale package lists name a kernel the archive no longer has: refresh the
    # lists once and resolve the name again.
    if ! fetch_kernel; then
        apt_update_once
        fetch_kernel || { log "cannot fetch the kernel package"; exit 1; }
    fi
    deb=$(ls "$dl"/*.deb | head -n1)
    d="$CACHE/$kpkg"
    rm -rf "$d"; mkdir -p "$d/root"
    log "unpacking $(basename "$deb")"
    dpkg-deb -x "$deb" "$d/root"
    kver=$(ls "$d/root/lib/modules" | head -n1)
    [ -n "$kver" ] || { log "no modules directory in $deb"; exit 1; }

    log "extracting vmlinux"
    bash "$HERE/extract-vmlinux.sh" "$d/root/boot/vmlinuz-$kver" "$d/vmlinux"

    # Keep only the modules the guest needs (see copy_module).
    mkdir -p "$d/modules"
    mdir="$d/root/lib/modules/$kver"
    for name in hid uhid hid_generic; do
        copy_module "$name" || { log "module $name missing in $kver"; exit 1; }
    done
    # The guest loads exactly these three modules in this order; fail loudly if
    # a future kernel gives them another dependency, rather than letting insmod
    # fail inside the guest. (The .deb ships no modules.dep, depmod builds it at
    # install time, so read the depends= tag of each module's .modinfo.)
    for name in uhid hid_generic; do
        for dep in $(module_deps "$name"); do
            [ "$dep" = hid ] || { log "unexpected dependency of $name: $dep"; exit 1; }
        done
    done
    mv "$d/modules/hid_generic.ko" "$d/modules/hid-generic.ko"
    # The USB gadget path: what it needs beyond hid, in dependency order (each
    # module after everything it depends on), as gadget.order.
    : > "$d/modules/gadget.order"
    for name in dummy_hcd libcomposite usb_f_hid usbhid; do
        add_ordered_module "$d/modules/gadget.order" "$name"
    done
    add_share_modules
    echo "$kver" > "$d/kernel-version"
    rm -rf "$d/root" "$dl"
    touch "$d/.complete"
    echo "$kpkg" > "$CACHE/current"
fi

d="$CACHE/$(cat "$CACHE/current")"
if [ ! -f "$d/modules/share.order" ]; then
    # A cache from before the share modules: add them from the same package,
    # once (under a lock: other stages may be using this cache), leaving
    # everything else as it is.
    (
        flock 9
        [ -f "$d/modules/share.order" ] && exit 0
        kpkg=$(basename "$d")
        dl=$(mktemp -d "$CACHE/share-download.XXXXXX")
        trap 'rm -rf "$dl"' EXIT
        log "adding the share modules from $kpkg"
        if ! (cd "$dl" && apt-get download -qq -o APT::Sandbox::User=root "$kpkg" >&2); then
            apt_update_once
            (cd "$dl" && apt-get download -qq -o APT::Sandbox::User=root "$kpkg" >&2) ||
                { log "cannot fetch $kpkg"; exit 1; }
        fi
        dpkg-deb -x "$(ls "$dl"/*.deb | head -n1)" "$dl/root"
        mdir="$dl/root/lib/modules/$(cat "$d/kernel-version")"
        add_share_modules
    ) 9> "$CACHE/.share.lock" || exit 1
fi
echo "CACHE_DIR=$d"
echo "KERNEL=$d/vmlinux"
echo "MODULES=$d/modules"
echo "KERNEL_VERSION=$(cat "$d/kernel-version")"
