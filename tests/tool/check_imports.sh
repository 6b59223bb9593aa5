#!/bin/sh
# usage: check_imports.sh PROGRAM [SANITIZED]
# The program's undefined dynamic symbols must be the library's nine public operations and names
# of the C and C++ runtimes (versioned GLIBC_*, GLIBCXX_*, CXXABI_*, GCC_*), plus weak references
# the toolchain adds. SANITIZED=1 also allows the sanitizer runtime's entry points.
set -eu
program=$1 sanitized=${2:-0}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '%s\n' setUSB setUART setServos getServos getServo setServo setConfigServo \
    getConfigServo isNotInMotion | sort > "$tmp/expected"
# Strong undefined symbols only ("U"); weak ones ("w") are optional toolchain hooks.
nm -D --undefined-only "$program" | awk '$1 == "U" {print $2}' > "$tmp/all"
grep -Ev '@(GLIBC|GLIBCXX|CXXABI|GCC)_' "$tmp/all" | sed 's/@.*//' | sort -u > "$tmp/unversioned" || true
if [ "$sanitized" = 1 ]; then
    grep -Ev '^__(asan|ubsan|lsan|sanitizer)_' "$tmp/unversioned" > "$tmp/actual" || true
else
    cp "$tmp/unversioned" "$tmp/actual"
fi
if ! cmp -s "$tmp/expected" "$tmp/actual"; then
    echo "imports differ from the nine public operations (< expected, > actual):"
    diff "$tmp/expected" "$tmp/actual" || true
    exit 1
fi
echo "imports: the nine public operations and runtime names only"
