#!/bin/sh
# usage: check_layer.sh LIBRARY_SOURCES
# The exported layer is one file, library/KinovexLib.cpp: nothing else in the library includes a
# header that declares exported functions (KinovexLib.h, exported.h), so no internal can call
# one, and nothing else takes the library lock.
set -eu
cd "$1"
status=0
sources=$(find . -name '*.cpp' -o -name '*.h' | sort)
# Any spelling the preprocessor takes: blanks around "#", angle brackets, a path before the name.
found=$(grep -lE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?(KinovexLib|exported)\.h[">]' \
    $sources | grep -vx './KinovexLib.cpp' || true)
if [ -n "$found" ]; then
    echo "include the exported declarations below the exported layer:"
    echo "$found"
    status=1
fi
found=$(grep -lE 'LibraryLock|lockLibrary' $sources |
    grep -vxE './(KinovexLib\.cpp|library_lock\.h|library_lock_(posix|win32)\.cpp)' || true)
if [ -n "$found" ]; then
    echo "take the library lock below the exported layer:"
    echo "$found"
    status=1
fi
[ "$status" -eq 0 ] && echo "only KinovexLib.cpp sees the exported declarations and takes the library lock"
exit $status
