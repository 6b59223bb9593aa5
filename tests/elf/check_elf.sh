#!/usr/bin/env bash
# Reads ELF files the way hardening checkers do, with readelf from binutils.
#
#   check_elf.sh runpath PATH...              every RUNPATH and RPATH entry of every ELF file
#                                             (PATH: a file, or a folder searched for ELF files
#                                             outside CMakeFiles/) is an absolute folder or starts
#                                             with $ORIGIN: an empty entry means the current folder
#   check_elf.sh hardening [--fortify|--no-fortify] FILE...
#                                             programs are PIE; every file has full RELRO (a
#                                             GNU_RELRO segment and BIND_NOW), calls the stack
#                                             protector, uses fortified libc calls where it uses
#                                             fortifiable ones, and (x86-64) starts its functions
#                                             with the CET landing pad endbr64
#
# Prints one line per finding and exits 1 when there is any; 2 on a usage error.
set -euo pipefail

problems=0
problem() {
    echo "$1: $2"
    problems=$((problems + 1))
}

is_elf() {
    [ -f "$1" ] && [ ! -L "$1" ] && [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]
}

elf_files() {
    local p
    for p in "$@"; do
        if [ -d "$p" ]; then
            find "$p" -path '*/CMakeFiles' -prune -o -type f -print | while read -r f; do
                if is_elf "$f"; then echo "$f"; fi
            done
        elif is_elf "$p"; then
            echo "$p"
        else
            echo "$p: not an ELF file" >&2
            exit 2
        fi
    done
}

check_runpath() {
    local file=$1 line value entry
    while read -r line; do
        value=${line#*\[}
        value=${value%\]*}
        # Split on ':' keeping empty fields, including a trailing one.
        local rest=$value:
        while [ -n "$rest" ]; do
            entry=${rest%%:*}
            rest=${rest#*:}
            case $entry in
            /*) ;;
            '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
            '') problem "$file" "empty run-path entry in [$value]: the current folder" ;;
            *) problem "$file" "relative run-path entry '$entry' in [$value]" ;;
            esac
        done
    done < <(readelf -dW "$file" | grep -E '\((RUNPATH|RPATH)\)' || true)
}

# libc functions that _FORTIFY_SOURCE replaces with a checked variant (__<name>_chk).
fortifiable='memcpy|mempcpy|memmove|memset|stpcpy|stpncpy|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|read|pread|pread64|recv|recvfrom|fgets|fread|getcwd|realpath|readlink|ptsname_r|ttyname_r|poll|ppoll|wcscpy|wmemcpy|wmemset'

check_hardening() {
    local file=$1 fortify=$2 header dynamic program symbols notes
    header=$(readelf -hlW "$file")
    dynamic=$(readelf -dW "$file")
    symbols=$(readelf --dyn-syms -W "$file" | awk '{print $8}' | sed 's/@.*//')
    program=0
    if grep -q 'Requesting program interpreter' <<<"$header"; then program=1; fi

    if [ "$program" = 1 ] && ! grep -qE 'Type:[[:space:]]+DYN' <<<"$header"; then
        problem "$file" "program is not position-independent (PIE)"
    fi
    grep -q 'GNU_RELRO' <<<"$header" || problem "$file" "no GNU_RELRO segment"
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
        problem "$file" "no BIND_NOW: relocations stay writable (partial RELRO)"
    grep -qx '__stack_chk_fail' <<<"$symbols" || problem "$file" "no stack protector (__stack_chk_fail)"
    if [ "$fortify" = 1 ] && ! grep -qE '^__.*_chk$' <<<"$symbols"; then
        local plain
        plain=$(grep -xE "$fortifiable" <<<"$symbols" | tr '\n' ' ' || true)
        [ -z "$plain" ] || problem "$file" "not fortified: calls only unchecked $plain"
    fi
    if [ "$(uname -m)" = x86_64 ]; then
        check_cet "$file" "$program"
    fi
}

# Control-flow protection: our functions begin with endbr64, the landing pad of indirect branch
# tracking: a program's main, and every function a library exports. (The file as a whole is
# marked for CET only when the C library's start files are too, which is up to the system.)
check_cet() {
    local file=$1 program=$2 wanted missing
    if [ "$program" = 1 ]; then
        wanted=main
    else
        wanted=$(nm -D --defined-only "$file" | awk '$2 == "T" {print $3}')
    fi
    missing=$(objdump -d --no-show-raw-insn "$file" | awk -v wanted="$wanted" '
        BEGIN { n = split(wanted, w, "\n"); for (i = 1; i <= n; i++) want[w[i]] = 1 }
        /^[0-9a-f]+ <.*>:$/ {
            name = substr($2, 2, length($2) - 3)
            getline
            if (name in want) { seen[name] = 1; if ($0 !~ /endbr64/) bad[name] = 1 }
        }
        END {
            for (n in want) if (!(n in seen) || (n in bad)) printf "%s ", n
        }')
    [ -z "$missing" ] ||
        problem "$file" "no control-flow protection (endbr64) at the start of: $missing"
}

mode=${1:-}
shift || true
case $mode in
runpath)
    [ $# -gt 0 ] || exit 2
    files=$(elf_files "$@")
    [ -n "$files" ] || { echo "no ELF files in $*" >&2; exit 2; }
    count=0
    while read -r f; do
        check_runpath "$f"
        count=$((count + 1))
    done <<<"$files"
    echo "run paths of $count ELF files checked"
    ;;
hardening)
    fortify=1
    case ${1:-} in
    --fortify) shift ;;
    --no-fortify)
        fortify=0
        shift
        ;;
    esac
    [ $# -gt 0 ] || exit 2
    for f in "$@"; do
        is_elf "$f" || { echo "$f: not an ELF file" >&2; exit 2; }
        check_hardening "$f" "$fortify"
    done
    echo "hardening of $# ELF files checked"
    ;;
*)
    echo "usage: $0 runpath PATH... | hardening [--fortify|--no-fortify] FILE..." >&2
    exit 2
    ;;
esac
[ "$problems" = 0 ]
