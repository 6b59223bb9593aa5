#!/usr/bin/env bash
# usage: e2e.sh KINOVEX_SIM LINUX_TOOL WINDOWS_TOOL COM1_LINK WORKDIR
# KinovexCommand.exe under Wine against `kinovex-sim serial`, command line by command line beside
# the Linux KinovexCommand (whose output the golden-output test holds byte for byte). Wine's COM1
# must name COM1_LINK; each session points that link at its simulator's pseudo-terminal. Every
# session runs on a fresh simulator, once per tool, so both see the controller in the same state.
# WINDOWS_TOOL's folder must hold no libusb0.dll: over USB the Windows tool then meets what the
# Linux tool meets with no controller plugged in (kinovex-sim usb --absent), and the trace says
# why.
#
# Per command line: stdout with "\r" removed equals the Linux tool's stdout; before removal every
# "\n" is "\r\n" (the C runtime's text-mode stdout, as a Windows console program writes it); the
# exit status is the same; stderr with "\r" removed equals the Linux tool's (the reason of a
# malformed number or of a failure). Where the controller stays silent past the reply's
# 1000 ms limit, the Windows tool gives up no earlier than that and no more than 700 ms after the
# Linux tool did (a warm Wine start costs about 40 ms; the rest is room for a loaded machine).
# Writes WORKDIR/table.md and ends with "e2e: N passed, 0 failed".
set -euo pipefail
sim=$1 linux_tool=$2 windows_tool=$3 link=$4 work=$5
for f in "$sim" "$linux_tool" "$windows_tool"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "missing: $f"; exit 1; }
done
mkdir -p "$work"
sim=$(realpath "$sim") linux_tool=$(realpath "$linux_tool") windows_tool=$(realpath "$windows_tool")

# Malformed number arguments, each in every argument position of every command word, the others
# valid: the same table as the Linux tool's golden test. 4294967340 is the one a 32-bit strtol
# (Windows) and a 64-bit one (Linux) read differently; full-width digits are what the ANSI code
# page's best fit turns into "120" for a narrow main(). The simulator's log must stay empty.
malformed=(300 -1 abc 1.5 1e2 "''" 4294967340 "' 7'" "'7 '" +7 0x10 256 10x x10
    99999999999999999999 １２０)
malformed_session="malformed|serial --log @LOG@"
for entry in setOne:3 getOne:1 setAll:10 setConf:3 getConf:1; do
    command=${entry%:*} count=${entry#*:}
    for ((position = 0; position < count; position++)); do
        for bad in "${malformed[@]}"; do
            line="uart $command"
            for ((i = 0; i < count; i++)); do
                if [ "$i" -eq "$position" ]; then line="$line $bad"; else line="$line 1"; fi
            done
            malformed_session="$malformed_session|$line"
        done
    done
done
# The same over USB, one position each.
for bad in "${malformed[@]}"; do
    malformed_session="$malformed_session|usb setOne 0 $bad 10"
done

# Sessions: name, simulator arguments (or "none": no simulator, COM1 leads nowhere; @LOG@ names
# the session's log), then command lines separated by "|". The Windows tool runs the USB session
# without a simulator.
sessions=(
    "$malformed_session"
    "serial|serial|uart|uart getall|uart setOne 2 120 10|uart getOne 2|uart setAll 10 20 30 40 50 0 1 2 3 254|uart getAll|uart setConf 4 20 200|uart getConf 4|uart noMotion|uart setOne 0 255 10|uart setConf 4 20 255|uart getOne 0"
    "silent|serial --silent|uart getAll|uart setOne 0 1 2"
    "late_900|serial --delay 900|uart getAll|uart setOne 0 1 2"
    "late_1100|serial --delay 1100|uart getAll|uart setOne 0 1 2"
    "paced_9600_baud|serial --pace|uart getAll|uart setConf 2 30 40|uart getConf 2"
    "missing_port|none|uart getAll|uart setOne 0 1 2"
    "usb_without_libusb0|usb --absent|usb getAll|usb setOne 0 1 2|usb noMotion"
    "help_and_version|none|--help|-h|--version|--help uart|uart --help"
)

# Runs one session's command lines with one tool; the child of the simulator (or, without one,
# of this script) runs them in order and records stdout, stderr, status and milliseconds.
run_session() { # name options tool(linux|windows) commands...
    local name=$1 options=$2 which=$3
    shift 3
    local dir=$work/$name.$which
    mkdir -p "$dir"
    local script=$dir/run.sh
    {
        echo 'set -u'
        if [ "$which" = windows ]; then
            echo "ln -sfn \"\${KINOVEX_COM1:-$work/nowhere}\" '$link'"
        fi
        local i=0
        for cmd in "$@"; do
            i=$((i + 1))
            local prog=$linux_tool
            # A UTF-8 locale, so that Wine hands the tool the characters given.
            [ "$which" = windows ] && prog="LC_ALL=C.UTF-8 wine $windows_tool"
            echo "t0=\$(date +%s%N)"
            echo "$prog $cmd >'$dir/$i.out' 2>'$dir/$i.err' </dev/null; echo \$? >'$dir/$i.status'"
            echo "echo \$(( (\$(date +%s%N) - t0) / 1000000 )) >'$dir/$i.ms'"
        done
    } > "$script"
    options=${options//@LOG@/$dir/sim.log}
    if [ "$options" = none ] || { [ "$which" = windows ] && [ "${options%% *}" = usb ]; }; then
        KINOVEX_COM1=$work/nowhere bash "$script"
    else
        # shellcheck disable=SC2086
        "$sim" $options -- bash "$script"
    fi
}

passed=0 failed=0
show() { # file -> one line, newlines as \n, tabs as \t, "|" escaped; long texts shortened
    local text
    text=$(sed -e 's/\t/\\t/g' -e 's/\r/\\r/g' -e 's/|/\\|/g' "$1" | awk 'BEGIN{ORS="\\n"} {print}')
    if [ ${#text} -gt 90 ]; then
        text="${text:0:60}... ($(wc -c < "$1") bytes)"
    fi
    printf '%s' "$text"
}
{
    echo "| session | command | Linux output | Wine output (\\r removed) | status L/W | Linux ms | Wine ms | equal |"
    echo "|---|---|---|---|---|---|---|---|"
} > "$work/table.md"

for entry in "${sessions[@]}"; do
    IFS='|' read -r -a parts <<< "$entry"
    name=${parts[0]} options=${parts[1]}
    commands=("${parts[@]:2}")
    run_session "$name" "$options" linux "${commands[@]}"
    run_session "$name" "$options" windows "${commands[@]}"
    for i in $(seq 1 ${#commands[@]}); do
        l=$work/$name.linux/$i w=$work/$name.windows/$i
        tr -d '\r' < "$w.out" > "$w.stripped"
        sed 's/$/\r/' "$l.out" > "$l.crlf"
        [ -s "$l.out" ] && [ "$(tail -c1 "$l.out" | od -An -c | tr -d ' ')" != '\n' ] &&
            truncate -s -1 "$l.crlf" # a last line without newline gets no \r either
        ok=yes why=""
        cmp -s "$l.out" "$w.stripped" || { ok=no; why="$why stdout differs;"; }
        cmp -s "$l.crlf" "$w.out" || { ok=no; why="$why not \\r\\n line ends;"; }
        [ "$(cat "$l.status")" = "$(cat "$w.status")" ] || { ok=no; why="$why status differs;"; }
        tr -d '\r' < "$w.err" > "$w.err.stripped"
        cmp -s "$l.err" "$w.err.stripped" ||
            { ok=no; why="$why stderr differs: $(head -c 200 "$w.err.stripped");"; }
        ms=$(cat "$w.ms") linux_ms=$(cat "$l.ms")
        case $name in silent | late_1100)
            if [ "$ms" -lt 1000 ] || [ "$ms" -gt $((linux_ms + 700)) ]; then
                ok=no why="$why gave up after ${ms} ms, not between 1000 ms and the Linux ${linux_ms} ms + 700;"
            fi
            ;;
        esac
        printf '| %s | `%s` | `%s` | `%s` | %s/%s | %s | %s | %s |\n' "$name" "${commands[$((i - 1))]}" \
            "$(show "$l.out")" "$(show "$w.stripped")" "$(cat "$l.status")" "$(cat "$w.status")" \
            "$linux_ms" "$ms" "$ok" >> "$work/table.md"
        if [ "$ok" = yes ]; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "FAIL $name: ${commands[$((i - 1))]}:$why"
        fi
    done
done
# Nothing of a malformed command line reaches the controller.
for which in linux windows; do
    log=$work/malformed.$which/sim.log
    if [ -f "$log" ] && [ ! -s "$log" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL malformed numbers ($which): the simulator's log is missing or shows requests:"
        head -n 5 "$log" 2>/dev/null || true
    fi
done

# The trace (standard error, so not compared with Linux) names the missing DLL and the port that
# cannot be opened; serial from the same folder works (the sessions above).
trace_case() { # expected line (an extended regular expression), then the tool's arguments
    local expected=$1
    shift
    ln -sfn "$work/nowhere" "$link"
    KINOVEX_DEBUG=1 wine "$windows_tool" "$@" >"$work/trace.out" 2>"$work/trace.err" </dev/null || true
    if grep -qE "$expected" "$work/trace.err"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL KINOVEX_DEBUG=1 $*: no \"$expected\" in: $(head -c 300 "$work/trace.err")"
    fi
}
trace_case '^kinovex: usb: libusb0\.dll was not found' usb noMotion
# Wine opens a COM port whose target is missing and then refuses to discard its input
# (PurgeComm), so the open fails, as Windows fails it at CreateFileA.
trace_case '^kinovex: serial: cannot .*\\\\\.\\COM1' uart noMotion

cat "$work/table.md"
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
