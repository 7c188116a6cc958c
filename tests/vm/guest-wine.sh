# guest-wine.sh: the root Wine runs in and Wine's start, sourced by
# guest-windows.sh in the guest (busybox sh; uses its $T, $W, $STAGE, $WINE,
# $WINESERVER and $GUARD).
#
# The root is made of what the host shares read-only over virtio-9p: its
# /usr ("usr"), the stage's Wine prefix ("wineprefix", under an overlay whose
# upper layer is in the guest's memory: what Wine writes, its registry
# mostly, never reaches the host) and the stage's directory ("stage", at its
# host path: the programs and the image files); with the guest's /dev, /tmp,
# /proc and /sys. /etc holds the host's ld.so.cache and a passwd for root.
# The device programs run outside it, on the same /dev.

# inroot COMMAND...: in Wine's root, with a clean environment (a command, so
# that the hang guard can run it). Output goes to files, never to the
# guest's terminal: on a terminal Wine opens a console of its own and
# repaints it for every character. WINEDEBUG_RUN and DISPLAY_RUN pass
# Wine's debug channels and the X display. Wine's menu builder, which its
# start runs to export shortcuts to a Linux desktop, is left out: there is
# none here, and it costs seconds of the emulated processor.
cat > /tarnix/bin/inroot <<EOF
#!/bin/sh
exec chroot $W /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root WINEPREFIX=/wine WINEARCH=win64 \\
    WINEDLLOVERRIDES='mscoree=;mshtml=;winemenubuilder.exe=d' WINEDEBUG="\${WINEDEBUG_RUN:--all}" \\
    \${DISPLAY_RUN:+DISPLAY=\$DISPLAY_RUN} "\$@"
EOF
chmod 755 /tarnix/bin/inroot

NINEP="-t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000"
make_root() {
    while read -r m; do
        insmod /lib/modules/$m.ko || { echo "insmod $m failed"; return 1; }
    done < /lib/modules/share.order
    mkdir -p $W && mount -t tmpfs -o size=1g tmpfs $W || return 1
    mkdir -p $W/usr $W/wine $W/etc $W/dev $W/proc $W/sys $W/tmp $W/run $W/root $W/var/lib/xkb \
        /mnt/prefix /mnt/overlay
    mount $NINEP usr $W/usr || return 1
    for l in bin lib lib64 sbin; do ln -s usr/$l $W/$l; done
    mount $NINEP wineprefix /mnt/prefix || return 1
    mount -t tmpfs tmpfs /mnt/overlay && mkdir -p /mnt/overlay/upper /mnt/overlay/work || return 1
    mount -t overlay overlay -o lowerdir=/mnt/prefix,upperdir=/mnt/overlay/upper,workdir=/mnt/overlay/work \
        $W/wine || return 1
    mkdir -p /dev/shm && mount --bind /dev $W/dev && mount -t tmpfs tmpfs $W/dev/shm || return 1
    mount --bind /tmp $W/tmp && mount -t proc proc $W/proc && mount -t sysfs sysfs $W/sys &&
        mount -t tmpfs tmpfs $W/run || return 1
    # After /tmp, which might hold the stage's path.
    mkdir -p "$W$STAGE" && mount $NINEP stage "$W$STAGE" || return 1
    cp /tarnix/etc/ld.so.cache $W/etc/
    echo "root:x:0:0:root:/root:/bin/sh" > $W/etc/passwd
    echo "root:x:0:" > $W/etc/group
    inroot /usr/bin/true || { echo "the root does not run programs"; return 1; }
}

DISPLAY_RUN=""
WINE_UP=0
start_x() { # an X server for the window, before Wine: Wine's desktop keeps the display it started with
    inroot Xvfb :7 -screen 0 1024x768x24 -nolisten tcp > $T/xvfb.log 2>&1 &
    i=0
    while [ ! -S /tmp/.X11-unix/X7 ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done
    [ -S /tmp/.X11-unix/X7 ] && export DISPLAY_RUN=:7
}
start_wine() {
    # Wine's services keep the output of the program that started them: a
    # file of their own, not one that later runs truncate.
    inroot $WINESERVER -p > $T/wine.log 2>&1
    timeout -s KILL $((GUARD * 5)) inroot $WINE cmd /c exit 0 >> $T/wine.log 2>&1 < /dev/null ||
        return 1
    # With a display, Wine's desktop process too, for the whole session. A
    # window program otherwise starts it and waits for it at most 10 s
    # (Wine's own limit), which the emulated processor of a loaded host can
    # overrun ("The explorer process failed to start."); and it ends with
    # the last program that used it. Started now, it has minutes to come up.
    [ -z "$DISPLAY_RUN" ] || inroot $WINE explorer.exe /desktop >> $T/wine.log 2>&1 < /dev/null &
}
stop_wine() { [ $WINE_UP = 1 ] && inroot $WINESERVER -k > /dev/null 2>&1; WINE_UP=0; }

