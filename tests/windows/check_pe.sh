#!/bin/sh
# usage: check_pe.sh OBJDUMP NM DLL IMPORT_LIBRARY PROGRAM EXPECTED_EXPORTS PANEL MOTION
# The Windows binaries, read from their PE tables:
#   - the DLL exports exactly the names of EXPECTED_EXPORTS, undecorated;
#   - its import library offers the five variables as data only (no call thunk), every other name
#     as a function;
#   - the program imports exactly the nine public operations from the DLL;
#   - both import nothing but the DLL, KERNEL32.dll and msvcrt.dll: no MinGW runtime DLL must
#     ship beside them;
#   - the panel imports the same nine from the DLL, the kept-open controller's ten calls from
#     libkinovex-ext.dll, and besides only those two, Windows' socket DLLs, WS2_32.dll and
#     MSWSOCK.dll, and bcrypt.dll (the random source of its key);
#   - kinovex-motion imports only public operations from the DLL, and besides only those two,
#     WINMM.dll (its 1 ms timer) and libkinovex-ext.dll (a USB controller kept open for a move).
set -eu
objdump=$1 nm=$2 dll=$3 implib=$4 program=$5 expected=$6 panel=$7 motion=$8
for f in "$dll" "$implib" "$program" "$expected" "$panel" "$motion"; do
    [ -f "$f" ] || { echo "no such file: $f"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
differs() { # what, expected file, actual file
    if ! cmp -s "$2" "$3"; then
        echo "$1 (< expected, > actual):"
        diff "$2" "$3" || true
        status=1
    fi
}

"$objdump" -p "$dll" > "$tmp/dll.txt"
"$objdump" -p "$program" > "$tmp/program.txt"
"$objdump" -p "$panel" > "$tmp/panel.txt"
"$objdump" -p "$motion" > "$tmp/motion.txt"

# Export table: lines "[   n] name" after the name pointer table heading.
sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/dll.txt" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort > "$tmp/exports"
sort -u "$expected" > "$tmp/expected"
differs "DLL exports" "$tmp/expected" "$tmp/exports"

printf '%s\n' Cport baudr comports usedInterface used_comport | sort > "$tmp/data_expected"
"$nm" "$implib" | awk '$2 == "I" && $3 ~ /^__imp_/ {sub(/^__imp_/, "", $3); print $3}' |
    sort -u > "$tmp/imported"
"$nm" "$implib" | awk '$2 == "T" {print $3}' | sort -u > "$tmp/thunks"
comm -23 "$tmp/imported" "$tmp/thunks" > "$tmp/data"
differs "import library: names without a call thunk (data)" "$tmp/data_expected" "$tmp/data"
differs "import library: every export importable" "$tmp/expected" "$tmp/imported"

# Import table: the names listed under each "DLL Name:" block.
imports_of() { # objdump text, DLL name
    awk -v want="$2" '/DLL Name:/ {on = ($3 == want); next}
        on && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print $3}' "$1" | sort -u
}
printf '%s\n' setUSB setUART setServo getServo setServos getServos setConfigServo \
    getConfigServo isNotInMotion | sort > "$tmp/nine"
imports_of "$tmp/program.txt" "$(basename "$dll")" > "$tmp/from_dll"
differs "program imports from the DLL" "$tmp/nine" "$tmp/from_dll"

dll_names() { sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' "$1" | sort -u; }
printf '%s\n' KERNEL32.dll msvcrt.dll > "$tmp/system"
dll_names "$tmp/dll.txt" > "$tmp/dll_imports"
differs "DLLs the DLL imports" "$tmp/system" "$tmp/dll_imports"
printf '%s\n' KERNEL32.dll msvcrt.dll "$(basename "$dll")" | sort > "$tmp/program_expected"
dll_names "$tmp/program.txt" > "$tmp/program_imports"
differs "DLLs the program imports" "$tmp/program_expected" "$tmp/program_imports"

imports_of "$tmp/panel.txt" "$(basename "$dll")" > "$tmp/panel_from_dll"
differs "panel imports from the DLL" "$tmp/nine" "$tmp/panel_from_dll"
printf 'kinovex_usb_%s\n' open_selected close set_servo get_servo set_servos get_servos set_config_servo \
    get_config_servo is_not_in_motion present | sort > "$tmp/kept_open"
imports_of "$tmp/panel.txt" libkinovex-ext.dll > "$tmp/panel_from_ext"
differs "panel imports from libkinovex-ext.dll" "$tmp/kept_open" "$tmp/panel_from_ext"
printf '%s\n' KERNEL32.dll msvcrt.dll WS2_32.dll MSWSOCK.dll bcrypt.dll libkinovex-ext.dll \
    "$(basename "$dll")" | sort > "$tmp/panel_expected"
dll_names "$tmp/panel.txt" > "$tmp/panel_imports"
differs "DLLs the panel imports" "$tmp/panel_expected" "$tmp/panel_imports"

imports_of "$tmp/motion.txt" "$(basename "$dll")" > "$tmp/motion_from_dll"
[ -s "$tmp/motion_from_dll" ] || { echo "kinovex-motion imports nothing from the DLL"; status=1; }
comm -23 "$tmp/motion_from_dll" "$tmp/nine" > "$tmp/motion_others"
differs "kinovex-motion: imports from the DLL that are not public operations" /dev/null "$tmp/motion_others"
printf '%s\n' KERNEL32.dll msvcrt.dll WINMM.dll libkinovex-ext.dll "$(basename "$dll")" |
    sort > "$tmp/motion_expected"
dll_names "$tmp/motion.txt" > "$tmp/motion_imports"
differs "DLLs kinovex-motion imports" "$tmp/motion_expected" "$tmp/motion_imports"

[ "$status" -eq 0 ] && echo "PE tables: $(wc -l < "$tmp/exports") exports, 5 of them data; the programs import the nine public operations; system DLLs only"
exit $status
