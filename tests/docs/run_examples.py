#!/usr/bin/python3
"""Runs the shell examples of the README and the docs pages that are marked runnable.

A block is runnable when the line before it (blank lines aside) is an HTML comment:

    <!-- runnable -->                      run the block with bash -e; it must exit 0
    <!-- runnable serves URL -->           the block is one command that serves: start it, wait
                                           until URL answers 200, stop it with SIGINT; it must then
                                           exit 0
    <!-- runnable windows -->              as "runnable", but only with --tag windows (it needs the
                                           Windows build)

The block is the indented (four blanks) or fenced code block that follows. It runs as written,
from the project's root: a folder of links to the source tree's entries, with "build" leading to
the build under test. Each block gets a TMPDIR of its own and a time limit.

    run_examples.py --source DIR --build DIR [--tag native|windows] FILE...

Prints one line per block and ends with "examples: N passed, M failed".
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

MARKER = re.compile(r"^(?P<indent> *)<!--\s*runnable(?P<args>(\s+\S+)*)\s*-->\s*$")
LIMIT_S = 60
SERVE_READY_S = 30
SERVE_STOP_S = 10


class Block:
    def __init__(self, path, line, kind, url, text):
        self.path, self.line, self.kind, self.url, self.text = path, line, kind, url, text

    def where(self):
        return f"{self.path}:{self.line}"


def blocks_of(path, shown):
    """The runnable blocks of one Markdown file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = MARKER.match(lines[i])
        if not m:
            i += 1
            continue
        words = m.group("args").split()
        kind, url = "run", None
        if words[:1] == ["serves"] and len(words) == 2:
            kind, url = "serves", words[1]
        elif words == ["windows"]:
            kind = "windows"
        elif words:
            raise SystemExit(f"{shown}:{i + 1}: unknown marker {lines[i]!r}")
        # Inside a list item the marker and its block are indented alike.
        indent = m.group("indent")
        i += 1
        while i < len(lines) and lines[i].strip() == "":
            i += 1
        start = i + 1
        body = []
        if i < len(lines) and lines[i].startswith((indent + "```", indent + "~~~")):
            fence = lines[i][len(indent):len(indent) + 3]
            i += 1
            while i < len(lines) and not lines[i].startswith(indent + fence):
                body.append(lines[i][len(indent):])
                i += 1
            i += 1
            start += 1
        else:
            code = indent + "    "
            while i < len(lines) and (lines[i].startswith(code) or lines[i].strip() == ""):
                body.append(lines[i][len(code):])
                i += 1
        text = "\n".join(body).strip("\n")
        if not text:
            raise SystemExit(f"{shown}:{start}: a runnable marker without a code block after it")
        found.append(Block(shown, start, kind, url, text + "\n"))
    return found


def make_root(source, build, work):
    """A folder that looks like the project's root, its build/ being the build under test."""
    root = os.path.join(work, "root")
    os.mkdir(root)
    for entry in os.listdir(source):
        if entry != "build":
            os.symlink(os.path.join(source, entry), os.path.join(root, entry))
    os.symlink(build, os.path.join(root, "build"))
    return root


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as reply:
            return reply.status == 200
    except (urllib.error.URLError, OSError):
        return False


def port_free(url):
    """Whether the URL's port on loopback can be bound now, as the panel binds it (connections
    of an earlier run in TIME_WAIT do not count)."""
    parsed = urllib.parse.urlsplit(url)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((parsed.hostname, parsed.port or 80))
            return True
        except OSError:
            return False


def run_block(block, root, tmp):
    env = dict(os.environ, TMPDIR=tmp)
    log = os.path.join(tmp, "output")
    with open(log, "wb") as out:
        if block.kind != "serves":
            try:
                rc = subprocess.run(["bash", "-e", "-c", block.text], cwd=root, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                    timeout=LIMIT_S, start_new_session=True).returncode
            except subprocess.TimeoutExpired:
                return False, f"still running after {LIMIT_S} s", log
            return rc == 0, f"exit status {rc}", log
        # Another program on this machine may hold the example's port for a while (a panel
        # started by hand, another checkout's tests): wait for it rather than fail at once.
        deadline = time.monotonic() + SERVE_READY_S
        while not port_free(block.url):
            if time.monotonic() > deadline:
                return False, f"the port of {block.url} stayed in use by another program", log
            time.sleep(0.5)
        child = subprocess.Popen(["bash", "-c", block.text], cwd=root, env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                 start_new_session=True)
        try:
            deadline = time.monotonic() + SERVE_READY_S
            ready = False
            while time.monotonic() < deadline and child.poll() is None:
                if answers(block.url):
                    ready = True
                    break
                time.sleep(0.1)
            if child.poll() is not None:
                return False, f"ended with status {child.returncode} before {block.url} answered", log
            os.killpg(child.pid, signal.SIGINT)
            rc = child.wait(timeout=SERVE_STOP_S)
            if not ready:
                return False, f"{block.url} did not answer within {SERVE_READY_S} s", log
            return rc == 0, f"served {block.url}, exit status {rc} after SIGINT", log
        except subprocess.TimeoutExpired:
            return False, f"did not stop within {SERVE_STOP_S} s of SIGINT", log
        finally:
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--tag", choices=["native", "windows"], default="native")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    build = os.path.realpath(args.build)

    blocks = []
    for name in args.files:
        path = name if os.path.isabs(name) else os.path.join(source, name)
        blocks += blocks_of(path, os.path.relpath(path, source))
    wanted = [b for b in blocks if (b.kind == "windows") == (args.tag == "windows")]
    if not wanted:
        print(f"no runnable {args.tag} example in {' '.join(args.files)}")
        return 1

    # Short: umockdev's socket paths under TMPDIR must stay within 108 bytes.
    work = tempfile.mkdtemp(prefix="kvx-doc.", dir="/tmp")
    passed = failed = 0
    try:
        root = make_root(source, build, work)
        for n, block in enumerate(wanted):
            tmp = os.path.join(work, str(n))
            os.mkdir(tmp)
            began = time.monotonic()
            ok, what, log = run_block(block, root, tmp)
            took = time.monotonic() - began
            first = block.text.split("\n")[0]
            print(f"{'ok  ' if ok else 'FAIL'} {block.where()} ({took:.1f} s, {what}): {first}")
            if ok:
                passed += 1
            else:
                failed += 1
                with open(log, encoding="utf-8", errors="replace") as f:
                    print("    " + f.read()[-3000:].replace("\n", "\n    "))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"examples: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
