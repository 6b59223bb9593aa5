#!/usr/bin/env bash
# usage: check_usb_sim.sh SIM KINOVEXCOMMAND KINOVEX_LIST MANUFACTURER
# kinovex-list, the choice of a controller by KINOVEX_USB_SERIAL and the KINOVEX_DEBUG trace,
# end to end against the simulator's emulated USB controllers: with two plugged in, A1 and B2,
# each selection must reach its own controller only.
#
# Each session runs one simulator whose child runs the session's steps in order; every step's
# standard output, standard error and exit status are collected and compared with the expected
# text. Bus and device numbers are umockdev's choice and read as "Bus B Device D".
set -euo pipefail
sim=$1 tool=$2 list=$3 vendor=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TMPDIR=$dir

# step NAME COMMAND...: runs COMMAND, then prints what it wrote, labelled, and its status.
cat > "$dir/step" <<'STEP'
#!/usr/bin/env bash
name=$1
shift
status=0
"$@" > "$STEPDIR/out" 2> "$STEPDIR/err" || status=$?
echo "== $name [exit $status]"
sed 's/^Bus [0-9]* Device [0-9]*:/Bus B Device D:/' "$STEPDIR/out"
if [ -s "$STEPDIR/err" ]; then
    echo "-- stderr"
    cat "$STEPDIR/err"
fi
# The places of the controllers listed, for the check that two controllers have two places.
grep -o '^Bus [0-9]* Device [0-9]*' "$STEPDIR/out" >> "$STEPDIR/places" || true
STEP
chmod +x "$dir/step"
export STEPDIR=$dir

failures=0
# session NAME SIM-OPTIONS... -- SCRIPT: runs SCRIPT (bash) under the simulator and compares what
# its steps print with $expected.
session() {
    local name=$1
    shift
    local options=()
    while [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    local script=$2
    : > "$dir/places"
    local got
    got=$(T="$tool" L="$list" S="$dir/step" ODD=${newline_serial:-} \
        ODD_ARGUMENT=$'-x"y\e[2J' "$sim" usb "${options[@]}" -- bash -c "$script" 2>&1) ||
        true
    if [ "$got" != "$expected" ]; then
        echo "session $name differs (< expected, > got):"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") || true
        failures=$((failures + 1))
    fi
}

line="VID=0x16c0 PID=0x05dc vendor=\"$vendor\" product=\"Kavolid\""

read -r -d '' expected <<EOF || true
== B2 set [exit 0]

Success Write Device
== A1 untouched [exit 0]

Success Read Device
Value: 127
Speed: 127
== B2 read [exit 0]

Success Read Device
Value: 200
Speed: 2
== A1 set [exit 0]

Success Write Device
== B2 keeps its own [exit 0]

Success Read Device
Value: 200
Speed: 2
== A1 read [exit 0]

Success Read Device
Value: 10
Speed: 1
== unset takes the first [exit 0]

Success Read Device
Value: 10
Speed: 1
== empty takes the first [exit 0]

Success Read Device
Value: 10
Speed: 1
== a pattern for the second [exit 0]

Success Read Device
Value: 200
Speed: 2
== a pattern for both takes the first [exit 0]

Success Read Device
Value: 10
Speed: 1
== a pattern for none [exit 2]

Error Write Device
-- stderr
KinovexCommand: controller not found: no Kinovex controller on USB with a serial number matching "C3" (KINOVEX_USB_SERIAL) could be opened (KINOVEX_DEBUG=1 tells why)
EOF
session selection_reaches_one_controller_only --serial-number A1 --serial-number B2 -- '
    KINOVEX_USB_SERIAL=B2 $S "B2 set" $T usb setOne 0 200 2
    KINOVEX_USB_SERIAL=A1 $S "A1 untouched" $T usb getOne 0
    KINOVEX_USB_SERIAL=B2 $S "B2 read" $T usb getOne 0
    KINOVEX_USB_SERIAL=A1 $S "A1 set" $T usb setOne 0 10 1
    KINOVEX_USB_SERIAL=B2 $S "B2 keeps its own" $T usb getOne 0
    KINOVEX_USB_SERIAL=A1 $S "A1 read" $T usb getOne 0
    $S "unset takes the first" $T usb getOne 0
    KINOVEX_USB_SERIAL= $S "empty takes the first" $T usb getOne 0
    KINOVEX_USB_SERIAL="?2" $S "a pattern for the second" $T usb getOne 0
    KINOVEX_USB_SERIAL="[AB]*" $S "a pattern for both takes the first" $T usb getOne 0
    KINOVEX_USB_SERIAL=C3 $S "a pattern for none" $T usb setOne 0 50 5'

read -r -d '' expected <<EOF || true
== both [exit 0]
Bus B Device D: $line serial="A1"
Bus B Device D: $line serial="B2"
== filtered [exit 0]
Bus B Device D: $line serial="B2"
== empty variable lists both [exit 0]
Bus B Device D: $line serial="A1"
Bus B Device D: $line serial="B2"
== matching none [exit 1]
-- stderr
kinovex-list: no controller found with a serial number matching "C*" (KINOVEX_USB_SERIAL)
EOF
session list_two_and_filter --serial-number A1 --serial-number B2 -- '
    $S both $L
    KINOVEX_USB_SERIAL="B*" $S filtered $L
    KINOVEX_USB_SERIAL= $S "empty variable lists both" $L
    KINOVEX_USB_SERIAL="C*" $S "matching none" $L'
# The two controllers of the first listing sit at two places.
if [ "$(head -n 2 "$dir/places" | sort -u | wc -l)" -ne 2 ]; then
    echo "the two controllers were not listed at two places:"
    cat "$dir/places"
    failures=$((failures + 1))
fi

read -r -d '' expected <<EOF || true
== all [exit 0]
Bus B Device D: $line serial="KVX0001"
== matching [exit 0]
Bus B Device D: $line serial="KVX0001"
== not matching [exit 1]
-- stderr
kinovex-list: no controller found with a serial number matching "X*" (KINOVEX_USB_SERIAL)
== wrong command line [exit 2]
-- stderr
kinovex-list: unknown option "--list"
Usage: kinovex-list [--help | --version]
== an argument [exit 2]
-- stderr
kinovex-list: unexpected argument "extra"
Usage: kinovex-list [--help | --version]
== an argument with a quote and an escape sequence [exit 2]
-- stderr
kinovex-list: unknown option "-x\\"y\\x1b[2J"
== a full disk [exit 2]
-- stderr
kinovex-list: cannot write the listing: No space left on device
EOF
session list_one -- '
    $S all $L
    KINOVEX_USB_SERIAL="KVX*" $S matching $L
    KINOVEX_USB_SERIAL="X*" $S "not matching" $L
    $S "wrong command line" bash -c "$L --list 2>&1 >/dev/null | head -n 2 >&2; exit \${PIPESTATUS[0]}"
    $S "an argument" bash -c "$L extra 2>&1 >/dev/null | head -n 2 >&2; exit \${PIPESTATUS[0]}"
    $S "an argument with a quote and an escape sequence" bash -c \
        "$L \"\$ODD_ARGUMENT\" 2>&1 >/dev/null | head -n 1 >&2; exit \${PIPESTATUS[0]}"
    $S "a full disk" bash -c "$L > /dev/full"'

# A device's strings cannot take over the terminal or split the listing: a serial number with
# escape sequences, and one with a newline and a made-up second line, each stay one escaped line.
read -r -d '' expected <<EOF || true
== odd serial numbers [exit 0]
Bus B Device D: $line serial="\\x1b[2J\\x1b]0;title\\x07"
Bus B Device D: $line serial="A1\\nBus 009 Device 009: VID=0x16c0 PID=0x05dc"
== the newline one by its exact serial number [exit 0]
Bus B Device D: $line serial="A1\\nBus 009 Device 009: VID=0x16c0 PID=0x05dc"
EOF
newline_serial=$'A1\nBus 009 Device 009: VID=0x16c0 PID=0x05dc'
session list_odd_serial_numbers --serial-number $'\e[2J\e]0;title\a' \
    --serial-number "$newline_serial" -- '
    $S "odd serial numbers" $L
    KINOVEX_USB_SERIAL=$ODD $S "the newline one by its exact serial number" $L'

read -r -d '' expected <<EOF || true
== absent [exit 1]
-- stderr
kinovex-list: no controller found
EOF
session list_absent --absent -- '$S absent $L'

# The trace adds lines on standard error only, and only while KINOVEX_DEBUG is on.
read -r -d '' expected <<EOF || true
== off [exit 0]

Success Read Device
Value: 127
Speed: 127
== zero is off [exit 0]

Success Read Device
Value: 127
Speed: 127
== on [exit 0]

Success Read Device
Value: 127
Speed: 127
-- stderr
kinovex: usb: looking for 16c0:05dc "$vendor" "Kavolid" serial "KVX*"
kinovex: usb: discovery attempt 1 of 30: opened
kinovex: usb: request 'h' attempt 1 of 30: 2 bytes
== not found [exit 2]

Error Read Device
-- stderr
KinovexCommand: controller not found: no Kinovex controller on USB with a serial number matching "other" (KINOVEX_USB_SERIAL) could be opened (KINOVEX_DEBUG=1 tells why)
EOF
session trace -- '
    $S off $T usb getOne 0
    KINOVEX_DEBUG=0 $S "zero is off" $T usb getOne 0
    KINOVEX_USB_SERIAL="KVX*" KINOVEX_DEBUG=1 $S on $T usb getOne 0
    KINOVEX_USB_SERIAL=other $S "not found" $T usb getOne 0'

[ "$failures" -eq 0 ] || exit 1
echo "all sessions as expected"
