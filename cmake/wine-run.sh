#!/bin/sh
# The emulator through which ctest and GoogleTest's discovery run the Windows test programs: Wine,
# in the prefix that WINEPREFIX names. Without one it refuses, rather than fill ~/.wine: the
# project's scripts (scripts/wine-env) give every run a temporary prefix of its own.
if [ -z "${WINEPREFIX:-}" ]; then
    echo "WINEPREFIX is not set: source scripts/wine-env and run kinovex_wine_start first" >&2
    exit 1
fi
exec wine "$@"
