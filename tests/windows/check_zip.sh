#!/bin/sh
# usage: check_zip.sh ZIP
# The Windows zip holds exactly the DLL, its import library, its .def file, the public header with
# the two headers it includes, the same four for libkinovex-ext (DLL, import library, .def,
# kinovex_ext.h) and for libkinovex-motion (kinovex_motion.h), KinovexCommand.exe,
# kinovex-panel.exe, kinovex-motion.exe with wave.json, motion_play.c and README-windows.txt, in
# one folder named like the zip; the README with CR LF line ends.
set -eu
zip=$1
[ -f "$zip" ] || { echo "no such file: $zip"; exit 1; }
top=$(basename "$zip" .zip)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake -E tar tf "$zip" | grep -v '/$' | sort > "$tmp/actual"
printf "$top/%s\n" libkinovexWin.dll libkinovexWin.dll.a kinovexWin.def KinovexLib.h \
    kinovex_types.h kinovex_version.h libkinovex-ext.dll libkinovex-ext.dll.a kinovex-ext.def \
    kinovex_ext.h libkinovex-motion.dll libkinovex-motion.dll.a kinovex-motion.def \
    kinovex_motion.h KinovexCommand.exe kinovex-panel.exe kinovex-motion.exe wave.json \
    motion_play.c README-windows.txt | sort > "$tmp/expected"
if ! cmp -s "$tmp/expected" "$tmp/actual"; then
    echo "zip contents differ (< expected, > actual):"
    diff "$tmp/expected" "$tmp/actual" || true
    exit 1
fi
# Read on Windows, in Notepad too: every line of the README ends in CR LF.
(cd "$tmp" && cmake -E tar xf "$OLDPWD/$zip" "$top/README-windows.txt")
if tr -d '\r' <"$tmp/$top/README-windows.txt" | cmp -s - "$tmp/$top/README-windows.txt" ||
    [ "$(grep -c "$(printf '\r')\$" "$tmp/$top/README-windows.txt")" != \
        "$(wc -l <"$tmp/$top/README-windows.txt")" ]; then
    echo "zip: README-windows.txt does not end every line in CR LF"
    exit 1
fi
echo "zip: $(basename "$zip") holds the twenty files; the README's lines end in CR LF"
