#!/usr/bin/env bash
# Installs a build tree into a temporary prefix under umask 000, as a careless or permissive
# installing user would, and checks what lands on disk: no world-writable file or folder, run
# paths of only absolute or $ORIGIN-relative folders, and the hardening of the installed programs
# and library.
#
#   check_install.sh BUILD_DIR [--fortify|--no-fortify]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/kinovex-install-umask.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

(umask 000 && cmake --install "$build" --prefix "$prefix" >"$work/install.log") ||
    { cat "$work/install.log" >&2; exit 1; }

status=0
writable=$(find "$prefix" -perm -0002 ! -type l -printf '%M %p\n')
if [ -n "$writable" ]; then
    echo "world-writable after an install under umask 000:"
    echo "$writable"
    status=1
fi
"$here/check_elf.sh" runpath "$prefix" || status=1
mapfile -t shipped < <(find "$prefix/bin" -type f; find "$prefix" -type f -name 'lib*.so.*.*')
"$here/check_elf.sh" hardening "$@" "${shipped[@]}" || status=1
exit "$status"
