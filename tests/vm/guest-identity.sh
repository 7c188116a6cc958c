# guest-identity.sh: device identity in `list`, sourced by guest-tests.sh (it
# uses its helpers) and by guest-gadget.sh. The plain `list` names each device
# on one line with its path, vid:pid, serial number, product name and
# location (the physical device's: the interface's without its "/inputN");
# `list --json` gives one object per physical device with "path",
# "vendor_id", "product_id", "serial", "product_name", "location" and
# "interfaces". The interfaces of one physical device (one location but for
# the "/inputN" part) are one device: listed once, written once by --all.

# list_shows_identity NODE SERIAL NAME LOCATION: after `cli list`
list_shows_identity() {
    line=$(grep -E "$1([^0-9]|\$)" $T/cli.out | head -n 1)
    [ -n "$line" ] || { bad "list has no line naming $1"; return; }
    for v in "$2" "$3" "$4"; do
        case "$line" in *"$v"*) ;; *) bad "list line of $1 lacks '$v': $line" ;; esac
    done
}

# json_object NODE: the `list --json` object that names NODE (slashes unescaped)
json_object() { sed 's#\\/#/#g' $T/cli.out | grep -E "\"$1\"" | head -n 1; }
json_field_is() { # OBJECT KEY VALUE
    echo "$1" | grep -qE "\"$2\" *: *\"$3\"" || bad "list --json: \"$2\" is not \"$3\" in: $1"
}
# json_shows_identity NODE SERIAL NAME LOCATION: after `cli list --json`
json_shows_identity() {
    obj=$(json_object "$1")
    [ -n "$obj" ] || { bad "list --json has no object naming $1"; return; }
    json_field_is "$obj" serial "$2"
    json_field_is "$obj" product_name "$3"
    json_field_is "$obj" location "$4"
    echo "$obj" | grep -qE '"event" *: *"device"' || bad "list --json object lacks \"event\":\"device\": $obj"
}
json_devices() { grep -cE '"event" *: *"device"' $T/cli.out; }

# two_interfaces_once NODE0 NODE1 SERIAL: one physical device with two
# interfaces is listed once and written once by `upgrade --all`; the device
# programs' images are $T/img0 and $T/img1.
two_interfaces_once() {
    cli list --json
    [ "$RC" = 0 ] || bad "list --json: exit status $RC"
    n=$(json_devices)
    [ "$n" = 1 ] || bad "list --json shows $n devices, expected 1"
    obj=$(json_object "$1")
    [ -n "$obj" ] || obj=$(json_object "$2")
    json_field_is "$obj" serial "$3"
    for nd in "$1" "$2"; do
        echo "$obj" | grep -q "\"$nd\"" || bad "list --json: the device's object does not name $nd"
    done
    cli list
    n=$(grep -c "$3" $T/cli.out)
    [ "$n" = 1 ] || bad "list names serial $3 on $n lines, expected 1"
    cli upgrade --all
    expect_rc 0
    expect_last "Update is complete."
}
# After stop_devices: exactly one interface got the image, the other nothing.
written_once() { # BLOCKS
    r0=$(counter 0 reports); r1=$(counter 1 reports)
    if [ "$r0" != 0 ] && [ "$r1" != 0 ]; then
        bad "both interfaces received reports ($r0 and $r1): two downloads into one device"
    elif [ "$r0" != 0 ]; then expect_image 0 $FW; expect_clean_download 0 $1
    elif [ "$r1" != 0 ]; then expect_image 1 $FW; expect_clean_download 1 $1
    else bad "neither interface received a report"
    fi
}

# ===========================================================================
# Scenarios on uhid (identity given through UHID_CREATE2's name, phys, uniq)
# ===========================================================================

if ! skipped identity-uhid; then
    begin identity-uhid
    if start_devices --dev $VENDOR:0023 --uniq TXA-0001 --name "Tarnix Bench Unit" \
            --phys usb-0000:00:14.0-3/input0 \
            --dev $VENDOR:0031 --uniq TXB-0002 --name "Tarnix Line Unit" \
            --phys usb-0000:00:14.0-4/input0; then
        cli list
        [ "$RC" = 0 ] || bad "list: exit status $RC"
        list_shows_identity "$(node 0)" TXA-0001 "Tarnix Bench Unit" usb-0000:00:14.0-3
        list_shows_identity "$(node 1)" TXB-0002 "Tarnix Line Unit" usb-0000:00:14.0-4
        cli list --json
        [ "$RC" = 0 ] || bad "list --json: exit status $RC"
        json_shows_identity "$(node 0)" TXA-0001 "Tarnix Bench Unit" usb-0000:00:14.0-3
        json_shows_identity "$(node 1)" TXB-0002 "Tarnix Line Unit" usb-0000:00:14.0-4
        n=$(json_devices)
        [ "$n" = 2 ] || bad "list --json shows $n devices, expected 2"
    fi
    stop_devices; no_stray_nodes
    finish
fi

if ! skipped two-interfaces-uhid; then
    begin two-interfaces-uhid
    if start_devices --dev $VENDOR:0023 --uniq TXC-0003 --name "Tarnix Two Port" \
            --phys usb-0000:00:14.0-5/input0 --image $T/img0 \
            --dev $VENDOR:0023 --uniq TXC-0003 --name "Tarnix Two Port" \
            --phys usb-0000:00:14.0-5/input1 --image $T/img1; then
        two_interfaces_once "$(node 0)" "$(node 1)" TXC-0003
        stop_devices
        written_once $FW_BLOCKS
    fi
    stop_devices; no_stray_nodes
    finish
fi

# Two devices at one location with their own serial numbers (a hub that
# reports one place for both): two devices, both written by --all.
if ! skipped one-location-two-serials-uhid; then
    begin one-location-two-serials-uhid
    if start_devices --dev $VENDOR:0023 --uniq TXD-0004 --phys usb-0000:00:14.0-6/input0 \
            --image $T/img0 \
            --dev $VENDOR:0023 --uniq TXD-0005 --phys usb-0000:00:14.0-6/input0 --image $T/img1; then
        cli list --json
        n=$(json_devices)
        [ "$n" = 2 ] || bad "list --json shows $n devices, expected 2"
        cli upgrade --all
        expect_rc 0
        expect_last "Update is complete."
        stop_devices
        expect_image 0 $FW
        expect_image 1 $FW
    fi
    stop_devices; no_stray_nodes
    finish
fi
