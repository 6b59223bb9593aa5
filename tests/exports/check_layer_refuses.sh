#!/bin/sh
# usage: check_layer_refuses.sh LIBRARY_SOURCES CHECK_LAYER
# check_layer.sh passes the library as it is and refuses each way round the exported layer planted
# in a copy of it: the exported declarations included under other spellings, the lock taken below.
set -u
sources=$1 check=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
cp -R "$sources" "$dir/library"
sh "$check" "$dir/library" >/dev/null || { echo "the library as it is was refused"; status=1; }
for plant in \
    'serial/planted.cpp|#include "../exported.h"' \
    'usb/planted.cpp|#include <KinovexLib.h>' \
    'planted.h|  #  include "KinovexLib.h"' \
    'serial/planted.cpp|#include"exported.h"' \
    'usb/planted.cpp|void f() { kinovex::LibraryLock lock; }'; do
    rm -rf "$dir/library"
    cp -R "$sources" "$dir/library"
    file=${plant%%|*} line=${plant#*|}
    printf '%s\n' "$line" >"$dir/library/$file"
    if sh "$check" "$dir/library" >/dev/null; then
        echo "not refused: $line in $file"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "every planted way round the exported layer was refused"
exit "$status"
