#!/bin/sh
# The emulator through which ctest and GoogleTest's discovery run the Windows test programs: Wine,
# in the prefix that WINEPREFIX names. Without one it refuses, rather than fill ~/.wine: the
# project's scripts (scripts/wine-env) give every run a temporary prefix of its own.
if [ -z "${WINEPREFIX:-}" ]; then
    echo "WINEPREFIX is not set: source scripts/wine-env and run kinovex_wine_start first" >&2
    exit 1
fi
# When this run is the one that starts Wine's services, they inherit its standard output and
# error and live on with the server. Through ctest's pipe the reader would then wait for them for
# ever, so the program writes into files, which keep nobody waiting, and they are copied out.
out=$(mktemp "${TMPDIR:-/tmp}/kinovex-wine-run.XXXXXX") || exit 1
err=$(mktemp "${TMPDIR:-/tmp}/kinovex-wine-run.XXXXXX") || exit 1
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
wine "$@" >"$out" 2>"$err" </dev/null
status=$?
cat "$out"
cat "$err" >&2
exit $status
