#!/bin/sh
# usage: check_help_version.sh PROGRAM NAME VERSION
# Every program answers --help and -h with its usage text on standard output, and --version with
# the one line "NAME VERSION"; each exits 0 and writes nothing to standard error.
set -u
program=$1 name=$2 version=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
fail() {
    echo "$name: $*"
    status=1
}
for option in --help -h --version; do
    "$program" "$option" >"$dir/$option.out" 2>"$dir/$option.err" </dev/null
    rc=$?
    [ "$rc" -eq 0 ] || fail "$option: exit status $rc, expected 0"
    [ -s "$dir/$option.err" ] && fail "$option wrote to standard error: $(head -c 200 "$dir/$option.err")"
done
[ -s "$dir/--help.out" ] || fail "--help printed nothing on standard output"
cmp -s "$dir/--help.out" "$dir/-h.out" || fail "-h and --help print different texts"
printf '%s %s\n' "$name" "$version" >"$dir/expected"
cmp -s "$dir/--version.out" "$dir/expected" ||
    fail "--version printed \"$(cat "$dir/--version.out")\", expected \"$name $version\""
[ "$status" -eq 0 ] && echo "$name: --help, -h and --version as expected"
exit "$status"
