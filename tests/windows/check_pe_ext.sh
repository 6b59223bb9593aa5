#!/bin/sh
# usage: check_pe_ext.sh OBJDUMP DLL EXPECTED_EXPORTS [DLL_IMPORTED...]
# libkinovex-ext.dll (or libkinovex-motion.dll), read from its PE tables: it exports exactly the
# names of EXPECTED_EXPORTS, undecorated, and imports nothing but KERNEL32.dll, msvcrt.dll and the
# DLLs named after them (libkinovex-ext.dll: libkinovexWin.dll; libkinovex-motion.dll: those two
# and the system's WINMM.dll).
set -eu
objdump=$1 dll=$2 expected=$3
shift 3
for f in "$dll" "$expected"; do
    [ -f "$f" ] || { echo "no such file: $f"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objdump" -p "$dll" > "$tmp/dll.txt"
sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/dll.txt" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort > "$tmp/exports"
sort -u "$expected" > "$tmp/expected"
sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' "$tmp/dll.txt" | sort -u > "$tmp/imports"
printf '%s\n' KERNEL32.dll msvcrt.dll "$@" | sort -u > "$tmp/system"
status=0
if ! cmp -s "$tmp/expected" "$tmp/exports"; then
    echo "DLL exports (< expected, > actual):"
    diff "$tmp/expected" "$tmp/exports" || true
    status=1
fi
if ! cmp -s "$tmp/system" "$tmp/imports"; then
    echo "DLLs it imports (< expected, > actual):"
    diff "$tmp/system" "$tmp/imports" || true
    status=1
fi
[ "$status" -eq 0 ] && echo "PE tables: $(wc -l < "$tmp/exports") exports; imports $(paste -sd' ' "$tmp/system")"
exit $status
