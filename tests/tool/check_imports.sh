#!/bin/sh
# usage: check_imports.sh PROGRAM LIBRARY [SANITIZED]
# Of the library's exported names the program imports exactly the nine public operations, and
# its other strong undefined symbols are runtime names: versioned GLIBC_*, GLIBCXX_*, CXXABI_*,
# GCC_*. With SANITIZED=1 the sanitizer runtime intercepts libc functions, so their references
# are unversioned there and only the first rule is checked.
set -eu
program=$1 library=$2 sanitized=${3:-0}
for f in "$program" "$library"; do
    [ -f "$f" ] || { echo "no such file: $f"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '%s\n' setUSB setUART setServos getServos getServo setServo setConfigServo \
    getConfigServo isNotInMotion | sort > "$tmp/expected"
nm -D --defined-only "$library" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$tmp/exported"
# Strong undefined symbols only ("U"); weak ones ("w") are optional toolchain hooks.
nm -D --undefined-only "$program" | awk '$1 == "U" {print $2}' > "$tmp/all"
[ -s "$tmp/all" ] || { echo "no undefined symbols read from $program"; exit 1; }
sed 's/@.*//' "$tmp/all" | sort -u | comm -12 - "$tmp/exported" > "$tmp/from_library"
grep -Ev '@(GLIBC|GLIBCXX|CXXABI|GCC)_' "$tmp/all" | sort -u > "$tmp/unversioned" || true
status=0
if ! cmp -s "$tmp/expected" "$tmp/from_library"; then
    echo "names imported from the library differ from the nine public operations (< expected, > actual):"
    diff "$tmp/expected" "$tmp/from_library" || true
    status=1
fi
if [ "$sanitized" != 1 ] && ! cmp -s "$tmp/expected" "$tmp/unversioned"; then
    echo "unversioned imports other than the nine public operations (< expected, > actual):"
    diff "$tmp/expected" "$tmp/unversioned" || true
    status=1
fi
[ "$status" -eq 0 ] && echo "imports: the nine public operations and runtime names only"
exit $status
