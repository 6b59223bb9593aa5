#!/usr/bin/python3
"""Every relative link of the README and the docs pages leads to a file of the tree, and a link
with #anchor to a heading of that page (as GitHub makes anchors from headings).

    check_links.py --source DIR FILE...

Prints each broken link as "FILE:LINE: TARGET: why" and ends with "links: N checked, M broken".
"""

import argparse
import os
import re
import sys

FENCE = re.compile(r"^\s*```")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
INLINE = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s*\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(path):
    """(number, line) of every line outside fenced code blocks, inline code removed."""
    inside = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                inside = not inside
                continue
            if not inside:
                yield number, re.sub(r"`[^`]*`", "", line)


def anchors(path):
    """The anchors GitHub gives the page's headings: lower case, punctuation dropped, blanks as
    hyphens, and -1, -2, ... after a heading's second and later namesakes."""
    seen = {}
    out = set()
    inside = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                inside = not inside
                continue
            m = None if inside else HEADING.match(line)
            if not m:
                continue
            text = re.sub(r"[`*_]{1,2}([^`*_]+)[`*_]{1,2}", r"\1", m.group(1))
            text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
            slug = re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            out.add(slug if n == 0 else f"{slug}-{n}")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    root = os.path.realpath(args.source)
    checked = broken = 0
    for name in args.files:
        page = os.path.join(root, name)
        for number, line in prose_lines(page):
            targets = INLINE.findall(line)
            m = REFERENCE.match(line)
            if m:
                targets.append(m.group(1))
            for target in targets:
                if EXTERNAL.match(target):
                    continue
                checked += 1
                path, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                why = None
                if not os.path.realpath(dest).startswith(root + os.sep):
                    why = "outside the tree"
                elif not os.path.exists(dest):
                    why = "no such file"
                elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
                    why = f"no heading for #{anchor} in {os.path.relpath(dest, root)}"
                if why:
                    broken += 1
                    print(f"{name}:{number}: {target}: {why}")
    print(f"links: {checked} checked, {broken} broken")
    return 1 if broken or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
