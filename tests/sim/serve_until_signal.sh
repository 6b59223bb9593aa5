#!/bin/sh
# kinovex-sim serial without a command prints the pty path, serves, and ends cleanly on SIGTERM.
set -eu
sim=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$sim" serial > "$dir/out" &
pid=$!
i=0
while [ ! -s "$dir/out" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
path=$(head -n 1 "$dir/out")
case "$path" in /dev/pts/*) ;; *) echo "no pty path: '$path'"; kill "$pid"; exit 1 ;; esac
[ -c "$path" ] || { echo "$path is no terminal"; kill "$pid"; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status after SIGTERM"; exit 1; }
echo served
