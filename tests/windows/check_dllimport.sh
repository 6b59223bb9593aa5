#!/bin/sh
# usage: check_dllimport.sh NM OBJECT
# The consumer's object file, compiled with the public header, reaches each of the five variables
# through its import pointer (__imp_NAME): the header marks them __declspec(dllimport), which MSVC
# needs to link a consumer at all. An unmarked variable shows as a plain undefined NAME instead.
set -eu
nm=$1 object=$2
status=0
for name in usedInterface used_comport Cport comports baudr; do
    if ! "$nm" -u "$object" | grep -qx "[[:space:]]*U __imp_$name"; then
        echo "$name: not imported through __imp_$name (no dllimport in the header?)"
        status=1
    fi
    if "$nm" -u "$object" | grep -qx "[[:space:]]*U $name"; then
        echo "$name: referenced directly"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "the five variables are imported through their __imp_ pointers"
exit $status
