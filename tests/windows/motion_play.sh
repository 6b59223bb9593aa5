#!/usr/bin/env bash
# usage: motion_play.sh KINOVEX_SIM MOTION_PLAY_EXE EXAMPLE_FILE COM1_LINK WORKDIR
# examples/motion_play.exe (a C program on libkinovex-motion.dll) under Wine against
# `kinovex-sim serial`: it lists the example's sequence and plays it on COM1, one read and every
# frame of the plan, ending at the last pose; and a refused file, with its place, sends nothing.
# Wine's COM1 must name COM1_LINK; each run points it at its simulator's pseudo-terminal.
# Ends with "motion_play: N passed, M failed".
set -euo pipefail
sim=$(realpath "$1") exe=$(realpath "$2") example=$(realpath "$3") link=$4 work=$5
mkdir -p "$work"
work=$(realpath "$work")
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1: $2"; }

run() { # name args...: sets out, err, status, log
    local name=$1
    shift
    local dir=$work/$name
    mkdir -p "$dir"
    printf '%q ' "$@" > "$dir/args"
    cat > "$dir/run.sh" <<SCRIPT
ln -sfn "\$KINOVEX_COM1" '$link'
wine '$exe' --serial 0 $(cat "$dir/args") >'$dir/out' 2>'$dir/err' </dev/null
echo \$? >'$dir/status'
SCRIPT
    touch "$dir/log"
    "$sim" serial --log "$dir/log" -- bash "$dir/run.sh" >/dev/null 2>&1 || true
    out=$(tr -d '\r' < "$dir/out") err=$(tr -d '\r' < "$dir/err") status=$(cat "$dir/status")
    log=$dir/log
}

# 25 frames a loop at what 9600 baud carries for 5 servos, two loops, ending at "rest"; then one
# more setServos gives back the speeds read at the start (the simulator's 127).
run play "$example" wave
frame=$(grep '^rx s' "$log" | tail -2 | head -1)
last=$(grep '^rx s' "$log" | tail -1)
[ "$status" = 0 ] && [[ "$out" == *'sequence "wave": 3 steps, 2x'* ]] &&
    [[ "$out" == *'done: 50 frames, sequence "wave", loop 2 of 2, step 3 of 3 (pose "rest"), frame 7 of 7, '* ]] &&
    [ "$(grep -c '^rx g' "$log")" = 1 ] && [ "$(grep -c '^rx s' "$log")" = 51 ] &&
    [ "$frame" = 'rx s127;127;127;127;127;0;0;0;0;0;\n' ] &&
    [ "$last" = 'rx s127;127;127;127;127;127;127;127;127;127;\n' ] && ok play ||
    bad play "status $status, last $frame then $last, $out $err"

printf '{"format": "kinovex-motion", "version": 1, "servos": 5, "poses": {"a": {"0": 255}}}' \
    > "$work/refused.json"
run refused "$work/refused.json"
[ "$status" = 1 ] && [[ "$err" == *"refused.json: poses.a.0: must be from 0 to 254" ]] &&
    [ ! -s "$log" ] && ok refused || bad refused "status $status, $err, $(cat "$log")"

echo "motion_play: $passed passed, $failed failed"
[ "$failed" = 0 ]
