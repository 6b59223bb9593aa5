#!/bin/sh
# How kinovex-sim starts, ends and cleans up, as a process: exit statuses, signals passed on,
# a command that does not outlive a killed simulator, the USB side's folder, a TMPDIR too long
# for the emulated device. Usage: lifecycle.sh SIM KINOVEXCOMMAND CASE
set -u
sim=$1
tool=$2
case_name=$3
work=$(mktemp -d) || exit 1
started=""
started_dirs=""
launcher=""
cleanup() {
    for pid in $started; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$work" ${started_dirs:+"$started_dirs"}
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Waits up to 5 s for a file to have content.
wait_for_file() {
    i=0
    while [ ! -s "$1" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    [ -s "$1" ]
}
# True while a process runs; a zombie that only waits for its new parent to reap it has ended.
running() {
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 1)
    [ -n "$state" ] && [ "$state" != Z ]
}
# The process group of a process.
process_group() {
    sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 3
}
# Waits up to 5 s for a process to end.
wait_gone() {
    i=0
    while running "$1" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    ! running "$1"
}
# Waits up to 5 s for a folder to be empty.
wait_empty() {
    i=0
    while [ -n "$(ls -A "$1")" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    [ -z "$(ls -A "$1")" ]
}

# Starts "kinovex-sim TRANSPORT -- a command that writes its pid and sleeps" in the background,
# with a TMPDIR of its own; sets simpid, childpid and tmp.
start_sleeper() {
    tmp=$work/tmp-$1
    mkdir -p "$tmp"
    rm -f "$work/child"
    # shellcheck disable=SC2086
    TMPDIR=$tmp $launcher "$sim" "$1" -- sh -c 'echo $$ > "$0"; exec sleep 60' "$work/child" &
    simpid=$!
    started="$started $simpid"
    if ! wait_for_file "$work/child"; then
        fail "$1: the command did not start"
        childpid=""
        return 1
    fi
    childpid=$(cat "$work/child")
    started="$started $childpid"
}

case $case_name in
exit_status)
    # Statuses of the simulator itself: 1 when it cannot set up, 2 for a wrong command line;
    # otherwise the command's.
    while IFS='|' read -r expected args; do
        [ -n "$expected" ] || continue
        # shellcheck disable=SC2086
        eval "set -- $args"
        "$sim" "$@" > /dev/null 2> "$work/err"
        status=$?
        [ "$status" -eq "$expected" ] || fail "kinovex-sim $args: exit $status, expected $expected: $(head -n 1 "$work/err")"
    done <<'CASES'
1|usb --log /nonexistent-folder/sim.log -- true
1|serial --log /nonexistent-folder/sim.log -- true
2|usb --bogus -- true
2|serial --bogus
2|usb
3|usb -- sh -c 'exit 3'
3|serial -- sh -c 'exit 3'
127|usb -- /nonexistent-program
127|serial -- /nonexistent-program
143|usb -- sh -c 'kill -TERM $$'
CASES
    ;;
hangup)
    # SIGHUP (the terminal closing) is passed on to the command, which then ends; the simulator
    # reports how it ended.
    for transport in serial usb; do
        start_sleeper $transport || continue
        kill -HUP "$simpid"
        wait "$simpid"
        status=$?
        [ "$status" -eq 129 ] || fail "$transport: exit $status after SIGHUP, expected 129"
        wait_gone "$childpid" || fail "$transport: the command outlived SIGHUP"
    done
    # Serving without a command, SIGHUP ends the simulator cleanly.
    "$sim" serial > "$work/path" &
    servepid=$!
    started="$started $servepid"
    wait_for_file "$work/path" || fail "serve: no pty path"
    kill -HUP "$servepid"
    wait "$servepid"
    status=$?
    [ "$status" -eq 0 ] || fail "serve: exit $status after SIGHUP, expected 0"
    ;;
killed)
    # A simulator killed outright takes its command along, and the USB side's folder goes.
    for transport in serial usb; do
        start_sleeper $transport || continue
        kill -KILL "$simpid"
        wait "$simpid" 2>/dev/null
        wait_gone "$childpid" || fail "$transport: the command outlived a SIGKILLed simulator"
        wait_empty "$tmp" || fail "$transport: left $(ls -A "$tmp") in TMPDIR"
    done
    # Killed with its whole process group, as a harness's time-out does; setsid gives the
    # simulator a group of its own.
    launcher=setsid
    start_sleeper usb && {
        # The command is in the simulator's group (setsid may have forked, so $! is no help).
        group=$(process_group "$childpid")
        mine=$(process_group $$)
        if [ -n "$group" ] && [ "$group" != "$mine" ]; then
            kill -KILL "-$group"
        else
            fail "usb: no process group of its own ('$group', ours '$mine')"
        fi
        wait "$simpid" 2>/dev/null
        wait_gone "$childpid" || fail "usb: the command outlived its killed process group"
        wait_empty "$tmp" || fail "usb: its killed process group left $(ls -A "$tmp") in TMPDIR"
    }
    launcher=""
    # A normal end leaves nothing either, at once.
    tmp=$work/tmp-normal
    mkdir -p "$tmp"
    TMPDIR=$tmp "$sim" usb -- sh -c 'test -d "$UMOCKDEV_DIR" && touch "$TMPDIR/scratch"' ||
        fail "usb: the command failed"
    [ -z "$(ls -A "$tmp")" ] || fail "usb: left $(ls -A "$tmp") after a normal end"
    ;;
long_tmpdir)
    # The emulated device's socket lives under TMPDIR; 45 characters are the longest TMPDIR
    # it can be reached from. Longer is refused, not a silently absent device.
    # Under /tmp, so that a long TMPDIR of the caller's does not spoil the lengths.
    base=$(mktemp -d /tmp/kvx.XXXXXX)
    started_dirs=$base
    pad() { printf '%s' "$base/"; n=$(($1 - ${#base} - 1)); printf '%*s' "$n" '' | tr ' ' d; }
    fits=$(pad 45)
    long=$(pad 46)
    mkdir -p "$fits" "$long"
    [ ${#fits} -eq 45 ] && [ ${#long} -eq 46 ] || fail "test set-up: ${#fits} ${#long}"
    TMPDIR=$fits "$sim" usb -- "$tool" usb getOne 0 > "$work/out" 2>&1
    status=$?
    { [ "$status" -eq 0 ] && grep -q "Success Read Device" "$work/out"; } ||
        fail "TMPDIR of 45 characters: exit $status: $(cat "$work/out")"
    TMPDIR=$long "$sim" usb -- "$tool" usb getOne 0 > "$work/out" 2>&1
    status=$?
    [ "$status" -eq 1 ] || fail "TMPDIR of 46 characters: exit $status, expected 1"
    grep -q "TMPDIR is too long" "$work/out" || fail "no clear message: $(cat "$work/out")"
    grep -q "Read Device" "$work/out" && fail "the command ran anyway"
    [ -z "$(ls -A "$long")" ] || fail "left $(ls -A "$long") behind"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
[ $failures -eq 0 ] && echo "passed: $case_name"
[ $failures -eq 0 ]
