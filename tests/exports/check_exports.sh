#!/bin/sh
# usage: check_exports.sh LIBRARY EXPECTED
# Fails on any exported name that is not expected, and on any expected name that is missing.
set -eu
lib=$1 expected=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$tmp/actual"
sort -u "$expected" > "$tmp/expected"
extra=$(comm -13 "$tmp/expected" "$tmp/actual")
missing=$(comm -23 "$tmp/expected" "$tmp/actual")
status=0
if [ -n "$extra" ]; then echo "exported but not in the interface:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "missing from the library:"; echo "$missing"; status=1; fi
[ "$status" -eq 0 ] && echo "$(wc -l < "$tmp/actual") names exported, as expected"
exit $status
