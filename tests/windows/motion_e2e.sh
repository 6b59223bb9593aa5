#!/usr/bin/env bash
# usage: motion_e2e.sh KINOVEX_SIM MOTION_EXE EXAMPLE_FILE COM1_LINK WORKDIR
# kinovex-motion.exe under Wine against `kinovex-sim serial`: a timed move, a sequence, a capture
# written whole, a refused file that sends nothing, a controller that goes silent mid-move, and
# Ctrl-C during a move; arguments taken as typed: a look-alike digit refused, a file name outside
# the ANSI code page captured and read.
# Wine runs in a UTF-8 locale, so that it hands the program the characters given.
# Wine's COM1 must name COM1_LINK; each session points it at its simulator's pseudo-terminal.
# Ends with "motion e2e: N passed, M failed".
set -euo pipefail
sim=$(realpath "$1") exe=$(realpath "$2") example=$(realpath "$3") link=$4 work=$5
mkdir -p "$work"
work=$(realpath "$work")
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1: $2"; }

# Runs kinovex-motion.exe ARGS under a simulator with SIM_OPTIONS; sets out, err, status, log.
session() { # name "sim options" args...
    local name=$1 options=$2
    shift 2
    local dir=$work/$name
    mkdir -p "$dir"
    printf '%q ' "$@" > "$dir/args"
    cat > "$dir/run.sh" <<SCRIPT
ln -sfn "\$KINOVEX_COM1" '$link'
LC_ALL=C.UTF-8 wine '$exe' --transport uart $(cat "$dir/args") >'$dir/out' 2>'$dir/err' </dev/null
echo \$? >'$dir/status'
SCRIPT
    # shellcheck disable=SC2086
    "$sim" serial --log "$dir/log" $options -- bash "$dir/run.sh" >/dev/null 2>&1 || true
    out=$(tr -d '\r' < "$dir/out") err=$(tr -d '\r' < "$dir/err") status=$(cat "$dir/status")
    log=$dir/log
    touch "$log"
}

session version "" --version
[ "$status" = 0 ] && [[ "$out" =~ ^kinovex-motion\ [0-9]+\.[0-9]+\.[0-9]+$ ]] &&
    grep -q $'\r$' "$work/version/out" && ok version || bad version "$status $out"

# The frames carry the move's speed for the servos it moves only; one more setServos at the end
# gives back the speeds read at the start (the simulator's 127).
session move "" move 0=200 3=10 --in 300
frames=$(grep -c '^rx s' "$log" || true)
target=$(grep '^rx s' "$log" | tail -2 | head -1)
last=$(grep '^rx s' "$log" | tail -1)
[ "$status" = 0 ] && [ "$frames" -ge 7 ] && [ "$frames" -le 8 ] &&
    [ "$target" = 'rx s200;127;127;10;127;0;127;127;0;127;\n' ] &&
    [ "$last" = 'rx s200;127;127;10;127;127;127;127;127;127;\n' ] && ok move ||
    bad move "status $status, $frames frames, last $target then $last, $err"

session play "" play "$example" --loop 1
last=$(grep '^rx s' "$log" | tail -1)
[ "$status" = 0 ] && [ "$(grep -c '^rx g' "$log")" = 1 ] &&
    [ "$last" = 'rx s127;127;127;127;127;127;127;127;127;127;\n' ] && ok play ||
    bad play "status $status, last $last, $err"

capture=$work/captured.json
rm -f "$capture"
session capture "" capture "$capture" home
session capture_again "" capture "$capture" home2
if [ "$status" = 0 ] && grep -q '"home2"' "$capture" && grep -q '"home"' "$capture" &&
    [ "$(ls "$work" | grep -c '^captured')" = 1 ]; then
    ok capture
else
    bad capture "status $status, $err, $(ls "$work")"
fi

printf '{"format": "kinovex-motion", "version": 1, "servos": 5, "poses": {"a": {"0": 255}}}' \
    > "$work/refused.json"
session refused "" pose "$work/refused.json" a
[ "$status" = 1 ] && [[ "$err" == *"poses.a.0: must be from 0 to 254" ]] && [ ! -s "$log" ] &&
    ok refused || bad refused "status $status, $err, $(cat "$log")"

# A full-width digit zero (U+FF10): the ANSI code page's best fit would make it "0" for a narrow
# main(); refused as on Linux, before the port is opened.
session lookalike "" --port ０ check "$example"
[ "$status" = 1 ] &&
    [[ "$err" == "kinovex-motion: --port takes a serial port index from 0 to 15"* ]] &&
    [ ! -s "$log" ] && ok lookalike || bad lookalike "status $status, $err"

# A name no Western code page holds (CJK) beside one it does: captured whole under that name,
# then read back by it.
name="pósé-動作.json"
rm -f "$work/$name"
session unicode_capture "" capture "$work/$name" home
session unicode_check "" pose "$work/$name" home
if [ "$status" = 0 ] && [ -f "$work/$name" ] && grep -q '"home"' "$work/$name" &&
    [ "$(grep -c '^rx s' "$log")" -ge 1 ] && [ "$(ls "$work" | grep -c '^pósé')" = 1 ]; then
    ok unicode_name
else
    bad unicode_name "status $status, $err, $(ls "$work")"
fi

# A device name is no motion file: NUL is not read as an empty file, CON not from the console.
session device "" check NUL
[ "$status" = 1 ] && [ "$err" = "kinovex-motion: NUL: not a regular file, not a motion file" ] &&
    ok device || bad device "status $status, $err"

# Three answers: the read of the start, the limits of servo 0 (getConfigServo), frame 1.
session silent "--silent-after 3" move 0=10 --in 2000
[ "$status" = 2 ] && [[ "$err" == *"device failure in the move, frame 2 of "* ]] && ok silent ||
    bad silent "status $status, $err"

# Ctrl-C (SIGINT to wine reaches the console's control handler) between two frames of a long
# move: exit 130, and no frame after the one under way.
dir=$work/stop
mkdir -p "$dir"
cat > "$dir/run.sh" <<SCRIPT
ln -sfn "\$KINOVEX_COM1" '$link'
LC_ALL=C.UTF-8 wine '$exe' --transport uart move 0=250 --in 20000 >'$dir/out' 2>'$dir/err' </dev/null &
pid=\$!
for i in \$(seq 400); do [ "\$(grep -c '^rx s' '$dir/log')" -ge 3 ] && break; sleep 0.05; done
kill -INT \$pid
wait \$pid
echo \$? >'$dir/status'
sleep 0.2
SCRIPT
touch "$dir/log"
"$sim" serial --log "$dir/log" -- bash "$dir/run.sh" >/dev/null 2>&1 || true
status=$(cat "$dir/status") err=$(tr -d '\r' < "$dir/err")
frames=$(grep -c '^rx s' "$dir/log" || true)
[ "$status" = 130 ] && [[ "$err" == *"stopped by SIGINT in the move, after frame"* ]] &&
    [ "$frames" -le 5 ] && ok stop || bad stop "status $status, $frames frames, $err"

echo "motion e2e: $passed passed, $failed failed"
[ "$failed" = 0 ]
