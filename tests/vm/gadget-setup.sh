# gadget-setup.sh: a USB HID gadget on dummy_hcd, for busybox sh in the guest
# (sourced by guest-gadget.sh). dummy_hcd wires a USB device controller to a
# USB host controller in software; the host side enumerates the gadget as any
# USB device (usbcore -> usbhid -> hid-generic -> hidraw), the device side is a
# program on /dev/hidgN.
#
#   gadget_modules                 loads the gadget modules once, mounts configfs
#   gadget_up VID PID SERIAL N     one USB device with N HID functions (40-byte
#                                  reports, no report IDs), plugged in
#   gadget_down                    unplugs it and removes it
# GADGET_UDC_FILE and GADGET_UDC_NAME name the controller binding, for the
# device program's unplug fault.

GADGET=/sys/kernel/config/usb_gadget/tarnix
GADGET_UDC_FILE=$GADGET/UDC
GADGET_UDC_NAME=""
GADGET_MANUFACTURER="Tarnix"
GADGET_PRODUCT="VM Gadget"
GADGET_LOADED=0

gadget_modules() {
    [ $GADGET_LOADED = 1 ] && return 0
    while read -r m; do
        insmod /lib/modules/$m.ko || { echo "gadget: insmod $m failed"; return 1; }
    done < /lib/modules/gadget.order
    mkdir -p /sys/kernel/config
    grep -q ' /sys/kernel/config ' /proc/mounts || mount -t configfs none /sys/kernel/config || return 1
    GADGET_UDC_NAME=$(ls /sys/class/udc | head -n 1)
    [ -n "$GADGET_UDC_NAME" ] || { echo "gadget: no USB device controller"; return 1; }
    GADGET_LOADED=1
}

# The report descriptor of the family's devices: vendor page 0xFF00, one
# 40-byte input and one 40-byte output report, no report IDs (the same bytes
# as uhid-device.cpp's), in one write: each write of the attribute replaces
# it. busybox printf takes \x escapes.
gadget_report_desc() {
    d='\x06\x00\xff\x09\x01\xa1\x01\x09\x02\x15\x00\x26\xff\x00\x75\x08\x95\x28\x81\x02'
    d="$d"'\x09\x03\x15\x00\x26\xff\x00\x75\x08\x95\x28\x91\x02\xc0'
    printf "$d"
}

gadget_up() { # VID PID SERIAL N
    gadget_modules || return 1
    mkdir $GADGET || return 1
    echo 0x$1 > $GADGET/idVendor
    echo 0x$2 > $GADGET/idProduct
    echo 0x0100 > $GADGET/bcdDevice
    echo 0x0200 > $GADGET/bcdUSB
    mkdir -p $GADGET/strings/0x409
    echo "$3" > $GADGET/strings/0x409/serialnumber
    echo "$GADGET_MANUFACTURER" > $GADGET/strings/0x409/manufacturer
    echo "$GADGET_PRODUCT" > $GADGET/strings/0x409/product
    mkdir -p $GADGET/configs/c.1/strings/0x409
    echo "upgrade" > $GADGET/configs/c.1/strings/0x409/configuration
    echo 100 > $GADGET/configs/c.1/MaxPower
    i=0
    while [ $i -lt $4 ]; do
        f=$GADGET/functions/hid.usb$i
        mkdir $f || return 1
        echo 0 > $f/protocol
        echo 0 > $f/subclass
        echo 40 > $f/report_length
        gadget_report_desc > $f/report_desc
        ln -s $f $GADGET/configs/c.1/
        i=$((i + 1))
    done
    echo "$GADGET_UDC_NAME" > $GADGET_UDC_FILE
}

gadget_down() {
    [ -d $GADGET ] || return 0
    echo "" > $GADGET_UDC_FILE 2>/dev/null
    for l in $GADGET/configs/c.1/hid.usb*; do [ -L "$l" ] && rm "$l"; done
    rmdir $GADGET/configs/c.1/strings/0x409 $GADGET/configs/c.1 2>/dev/null
    for f in $GADGET/functions/hid.usb*; do [ -d "$f" ] && rmdir "$f"; done
    rmdir $GADGET/strings/0x409 $GADGET
}
