#!/usr/bin/env bash
# run-vm.sh GUEST_SCRIPT [SRC=DEST ...]
# Boots the Debian kernel under qemu (tcg, one vCPU, direct PVH boot of the
# uncompressed vmlinux) with an initramfs holding busybox, the HID modules,
# GUEST_SCRIPT and the given files, and runs GUEST_SCRIPT as root in the guest.
#
# The guest script's output (stdout and stderr) arrives on its own serial port
# and is streamed to our stdout; kernel messages go to a console log instead.
# Exit status: the guest script's, or 124 if the hang guard fired, or 125 if the
# guest stopped without reporting a status (crash, panic).
#
# Environment:
#   TARNIX_VM_TIMEOUT  hang guard for the whole boot, seconds (default 600)
#   TARNIX_VM_MEM      guest memory (default 512M)
#   TARNIX_VM_WORK     directory for initramfs, console log and guest output
#                      (default: a new temporary directory, removed on success)
#   TARNIX_VM_CACHE    kernel cache (see setup.sh)
#   TARNIX_VM_SHARES   "TAG=DIR ..." host directories the guest may mount,
#                      read-only, over virtio-9p (mount -t 9p ... TAG); the
#                      guest loads the modules listed in share.order first
#   TARNIX_VM_ICOUNT   N: the guest's clock counts instructions, 2^N ns each
#                      (qemu -icount shift=N,sleep=off), instead of following
#                      the host's: a host too busy to run the VM for a while
#                      no longer shows the guest time passing, and an idle
#                      guest skips ahead to its next timer. Default: the
#                      host's clock.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 GUEST_SCRIPT [SRC=DEST ...]" >&2; exit 64; }

timeout_s=${TARNIX_VM_TIMEOUT:-600}
mem=${TARNIX_VM_MEM:-512M}
if [ -n "${TARNIX_VM_WORK:-}" ]; then
    work=$TARNIX_VM_WORK; keep=1; mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/tarnix-vm.XXXXXX"); keep=0
fi

eval "$(bash "$HERE/setup.sh")"   # KERNEL=, MODULES=
bash "$HERE/make-initramfs.sh" "$work/initramfs.cpio" "$@"

# Each share is read-only; multidevs=remap keeps inode numbers unique when a
# shared tree spans several host file systems.
shares=()
for pair in ${TARNIX_VM_SHARES:-}; do
    tag=${pair%%=*} dir=${pair#*=}
    [ -d "$dir" ] || { echo "run-vm: share $tag: no directory $dir" >&2; exit 64; }
    case "$dir" in *,*) echo "run-vm: share $tag: a comma in $dir" >&2; exit 64 ;; esac
    shares+=(-virtfs "local,path=$dir,mount_tag=$tag,security_model=none,readonly=on,multidevs=remap")
done

clock=()
if [ -n "${TARNIX_VM_ICOUNT:-}" ]; then
    case "$TARNIX_VM_ICOUNT" in
        [0-9]|10) clock=(-icount "shift=$TARNIX_VM_ICOUNT,sleep=off") ;;
        *) echo "run-vm: TARNIX_VM_ICOUNT takes 0 to 10, not $TARNIX_VM_ICOUNT" >&2; exit 64 ;;
    esac
fi

out=$work/guest.out console=$work/console.log
: > "$out"; : > "$console"

# -nodefaults: no network, display or default serial; the two -serial options
# become ttyS0 (kernel console) and ttyS1 (guest script output).
# One vCPU: with two, every cross-CPU wake-up (a hidraw write waking the device
# program, its answer waking the reader) goes through an emulated IPI and costs
# milliseconds under tcg instead of a tenth of one.
# panic=-1 with -no-reboot turns a kernel panic (for instance /init dying) into
# an immediate qemu exit instead of a hang.
# tsc=reliable: the guest's TSC is the host's, steady, but the kernel's
# clocksource watchdog compares it with the emulated HPET, and when the host
# holds the vCPU thread between the two reads (a few milliseconds, at any
# load) it marks the TSC unstable and moves to the HPET for good. Every clock
# read is then an emulated device access: Wine, which reads the clock all the
# time, ran many times slower from then on (its start took minutes, a
# transfer or the window hit the hang guards).
timeout -k 10 "$timeout_s" qemu-system-x86_64 \
    -accel tcg -smp 1 -m "$mem" "${clock[@]}" \
    -nodefaults -no-user-config -display none -no-reboot \
    -kernel "$KERNEL" -initrd "$work/initramfs.cpio" "${shares[@]}" \
    -append "console=ttyS0 panic=-1 quiet loglevel=4 tsc=reliable rdinit=/init" \
    -serial "file:$console" -serial "file:$out" \
    </dev/null &
qpid=$!
# Stream the guest output while the VM runs, a line as it comes (the marker
# line is ours, not the guest's: keep it out of the stream).
tail -s 0.2 -n +1 -f --pid="$qpid" "$out" | grep -av --line-buffered '^@@TARNIX-VM-EXIT' || true
set +e
wait "$qpid"
qrc=$?
set -e

marker=$(grep -a '^@@TARNIX-VM-EXIT rc=' "$out" | tail -n1 || true)
if [ -n "$marker" ]; then
    rc=${marker#*rc=}
    rc=${rc//[^0-9]/}
elif [ "$qrc" = 124 ] || [ "$qrc" = 137 ]; then
    echo "run-vm: hang guard: the VM did not finish within ${timeout_s}s; console log tail:" >&2
    tail -n 30 "$console" >&2
    rc=124
else
    echo "run-vm: the guest stopped without an exit status (qemu status $qrc); console log tail:" >&2
    tail -n 30 "$console" >&2
    rc=125
fi
if [ "$rc" != 0 ] && [ "$keep" = 0 ]; then
    echo "run-vm: kept $work for inspection" >&2
elif [ "$keep" = 0 ]; then
    rm -rf "$work"
fi
exit "$rc"
