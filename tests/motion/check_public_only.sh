#!/bin/sh
# usage: check_public_only.sh PROGRAM LIBRARY
# Of the library's exported names the program imports only public operations (some of the nine):
# motion is built over the same interface as any application, not over the library's insides.
set -eu
program=$1 library=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '%s\n' setUSB setUART setServos getServos getServo setServo setConfigServo \
    getConfigServo isNotInMotion | sort > "$tmp/public"
nm -D --defined-only "$library" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$tmp/exported"
[ -s "$tmp/exported" ] || { echo "no exported names read from $library"; exit 1; }
nm -D --undefined-only "$program" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u |
    comm -12 - "$tmp/exported" > "$tmp/imported"
[ -s "$tmp/imported" ] || { echo "$program imports nothing from $library"; exit 1; }
others=$(comm -23 "$tmp/imported" "$tmp/public")
if [ -n "$others" ]; then
    echo "$program imports names of the library that are not public operations:" $others
    exit 1
fi
echo "imports from the library: only public operations (" $(cat "$tmp/imported") ")"
