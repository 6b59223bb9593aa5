#!/usr/bin/python3
"""The control panel's figures: GET /api/servos under 50 concurrent clients while the controller
answers and while it is silent, how often the read-back state refreshes over each transport, the
memory that 64 uploads of costly documents at once take, the device requests of a panel nobody
looks at, and its memory through a long playback.
Starts each panel under the simulator, runs bench_panel_client against it, and writes the table
between the panel markers of docs/performance.md.

usage: panel_bench.py BUILD_DIR DOC [SECONDS]"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "panel"))

build, doc = os.path.abspath(sys.argv[1]), sys.argv[2]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
os.environ["KINOVEX_BUILD_DIR"] = build
from panel_harness import Panel  # noqa: E402
import machine  # noqa: E402

CLIENT = os.path.join(build, "bench", "bench_panel_client")
CLIENTS = 50

# name, transport, simulator options
SCENARIOS = [
    ("USB, controller answering", "usb", []),
    ("serial, controller answering (no pacing)", "serial", []),
    ("serial at 9600 baud (`--pace`)", "serial", ["--pace"]),
    ("serial, controller silent", "serial", ["--silent"]),
]

results = []
with tempfile.TemporaryDirectory() as tmp:
    for name, transport, sim_args in SCENARIOS:
        panel = Panel(transport, tmp, sim_args=sim_args)
        try:
            out = subprocess.run([CLIENT, str(panel.port), str(CLIENTS), str(seconds)],
                                 capture_output=True, text=True, check=True, timeout=120).stdout
        finally:
            panel.stop()
            panel.close()
        figures = json.loads(out)
        print(name, figures)
        results.append((name, sim_args, figures))


def refusal_times(panel, idle, tries=50):
    """With `idle` connections open (the first 64 served, the rest refused), the times in ms from
    connecting to the first bytes of the 503 for `tries` more connections."""
    held, times = [], []
    try:
        for _ in range(idle):
            held.append(socket.create_connection(("127.0.0.1", panel.port)))
        for _ in range(tries):
            start = time.monotonic()
            with socket.create_connection(("127.0.0.1", panel.port), timeout=10) as s:
                answer = s.recv(12)
            times.append((time.monotonic() - start) * 1000)
            assert answer == b"HTTP/1.1 503", answer
    finally:
        for s in held:
            s.close()
    return sorted(times)


REFUSALS = [100, 400]
with tempfile.TemporaryDirectory() as tmp:
    panel = Panel("usb", tmp)
    try:
        refusals = [(idle, refusal_times(panel, idle)) for idle in REFUSALS]
    finally:
        panel.stop()
        panel.close()


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError("no " + key)


def upload(port, host, body, statuses):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(("PUT /api/motion/file HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                   "Content-Length: %d\r\nConnection: close\r\n\r\n" % (host, len(body))).encode() + body)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    statuses.append(reply[9:12].decode())


def memory_under_uploads(tmp, body, uploads=64):
    """RSS in KiB of a fresh panel before, at its peak and after `uploads` PUT /api/motion/file of
    `body` sent at once, and the statuses they got."""
    panel = Panel("usb", tmp)
    try:
        pid = panel.panel_pid()
        before = status_kib(pid, "VmRSS")
        statuses = []
        threads = [threading.Thread(target=upload, args=(panel.port, panel.host, body, statuses))
                   for _ in range(uploads)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return before, status_kib(pid, "VmHWM"), status_kib(pid, "VmRSS"), statuses
    finally:
        panel.stop()
        panel.close()


HEAD = b'{"format":"kinovex-motion","version":1,"servos":5,"poses":{"a":{"0":'
# Each just under the route's 256 KiB; each is refused.
UPLOADS = [
    ("256 KiB of `[`", b"[" * (256 * 1024 - 1)),
    ("a pose angle that is an array of 120,000 zeros",
     HEAD + b"[" + b",".join([b"0"] * 120000) + b"]}}}"),
    ("a pose of 27,000 keys that are no servo numbers",
     HEAD[:-4] + b",".join(b'"%x":0' % i for i in range(27000)) + b"}}}"),
]
with tempfile.TemporaryDirectory() as tmp:
    memory = [(name, memory_under_uploads(tmp, body)) for name, body in UPLOADS]
    # The deepest text kinovex-motion reads, checked by it.
    deep = os.path.join(tmp, "deep.json")
    with open(deep, "w") as f:
        f.write("[" * (4 * 1024 * 1024 - 1))
    # GNU time's %M, in KiB: a child of this process would count this process's pages too.
    check_peak = int(subprocess.run(
        ["/usr/bin/time", "-f", "%M", os.path.join(build, "motion", "kinovex-motion"), "check",
         deep], capture_output=True, text=True).stderr.split()[-1])


# A minute at 50 frames a second: 100 steps of 600 ms, two servos moving of five.
MINUTE = {"format": "kinovex-motion", "version": 1, "servos": 5, "sequences": {"minute": {
    "steps": [{"angles": {"0": 20 + (i * 37) % 200, "1": 20 + (i * 11) % 200}, "in_ms": 600}
              for i in range(100)]}}}


def plan_times(tries=50):
    """Milliseconds from sending POST /api/motion/plan for MINUTE to its whole answer, on one
    keep-alive connection; and the frames it held."""
    with tempfile.TemporaryDirectory() as tmp:
        panel = Panel("usb", tmp)
        try:
            assert panel.put("/api/motion/file", MINUTE)[0] == 200
            conn = panel.connection()
            times, frames = [], 0
            for _ in range(tries):
                start = time.monotonic()
                status, data, _ = panel.request("POST", "/api/motion/plan", {
                    "sequence": "minute", "from": [127] * 5}, connection=conn)
                times.append((time.monotonic() - start) * 1000)
                assert status == 200, data
                frames = len(data["frames"])
            conn.close()
        finally:
            panel.stop()
            panel.close()
    return sorted(times), frames


plans, plan_frames = plan_times()


def requests_logged(panel):
    """The exchanges the simulator logged: a serial request line, or a USB transfer."""
    with open(panel.log) as f:
        return sum(1 for line in f if line.startswith("rx ") or " bRequest=" in line)


def idle_and_long_play(play_s=60.0, idle_s=10.0):
    """The device requests of a panel that nobody has asked anything for `idle_s` seconds (after
    the harness's own start-up requests have had their 5 s of reads), and its RSS in KiB 5 s into
    a sequence looping until stopped and after `play_s` seconds of it, with the frames sent."""
    with tempfile.TemporaryDirectory() as tmp:
        panel = Panel("usb", tmp)
        try:
            time.sleep(6)
            before = requests_logged(panel)
            time.sleep(idle_s)
            idle = requests_logged(panel) - before
            doc = dict(MINUTE, sequences={"loop": dict(MINUTE["sequences"]["minute"], loop=0)})
            assert panel.put("/api/motion/file", doc)[0] == 200
            assert panel.request("POST", "/api/motion/play", {"sequence": "loop"})[0] == 200
            pid = panel.panel_pid()
            time.sleep(5)
            early, sent = status_kib(pid, "VmRSS"), requests_logged(panel)
            time.sleep(play_s - 5)
            late, sent = status_kib(pid, "VmRSS"), requests_logged(panel) - sent
            # A play that never started would leave the figure flat for nothing.
            assert sent > (play_s - 5) * 40, "the sequence did not play: %d exchanges" % sent
            panel.request("POST", "/api/motion/stop", {})
        finally:
            panel.stop()
            panel.close()
    return idle, idle_s, early, late, sent, play_s


quiet = idle_and_long_play()


def status_note(figures):
    return ", ".join("%s × %s" % (count, status) for status, count in sorted(figures["statuses"].items()))


rows = []
for name, sim_args, f in results:
    met = f["p99_ms"] <= 5
    rows.append("| `GET /api/servos`, %d concurrent clients every 10 ms, %s | median %.2f ms, p99 %.2f ms, p99.9 %.2f ms; first answer on a new connection, all %d connecting at once: p99 %.2f ms | goal p99 ≤ 5 ms: %s; %d requests in %.0f s (%s) |"
                % (CLIENTS, name, f["median_ms"], f["p99_ms"], f["p99_9_ms"], CLIENTS, f["first_ms"],
                   "met" if met else "NOT met",
                   f["requests"], seconds, status_note(f)))
for name, sim_args, f in results:
    if "--silent" in sim_args:
        continue
    note = ""
    if name.startswith("USB"):
        note = "goal ≥ 10 Hz: " + ("met" if f["refresh_hz"] >= 10 else "NOT met")
    rows.append("| Read-back refresh of 5 servos, %s, while the clients above are served | %.1f Hz | %s |"
                % (name, f["refresh_hz"], note))

for idle, times in refusals:
    rows.append("| The 503 for a connection beyond the 64, with %d connections open | median %.2f ms, slowest of %d %.2f ms | goal ≤ 50 ms: %s |"
                % (idle, times[len(times) // 2], len(times), times[-1],
                   "met" if times[-1] <= 50 else "NOT met"))

for name, (before, peak, after, statuses) in memory:
    rows.append("| 64 uploads at once of %s (`PUT /api/motion/file`) | peak RSS %.1f MB, %.1f MB after (%.1f MB before) | goal: a few tens of MB: %s; %s |"
                % (name, peak / 1024, after / 1024, before / 1024,
                   "met" if peak <= 64 * 1024 else "NOT met",
                   ", ".join("%d × %s" % (statuses.count(s), s) for s in sorted(set(statuses)))))
rows.append("| `kinovex-motion check` of 4 MiB of `[` | peak RSS %.1f MB | refused where the 11th level opens |"
            % (check_peak / 1024))
rows.append("| `POST /api/motion/plan` of a 60 s sequence at 50 frames a second (%d frames of 5 servos), answer read and decoded by the client | median %.2f ms, slowest of %d %.2f ms | goal < 50 ms: %s |"
            % (plan_frames, plans[len(plans) // 2], len(plans), plans[-1],
               "met" if plans[-1] < 50 else "NOT met"))

requests, idle_s, early, late, sent, play_s = quiet
rows.append("| Device requests of a panel that no one asks anything, over %.0f s (USB) | %d | goal 0: the worker reads only while someone looks: %s |"
            % (idle_s, requests, "met" if requests == 0 else "NOT met"))
rows.append("| RSS of the panel through a sequence looping until stopped (USB, 50 frames a second) | %.1f MB 5 s in, %.1f MB after %.0f s (%d exchanges in between) | goal flat (no record kept per frame): %s |"
            % (early / 1024, late / 1024, play_s, sent, "met" if late - early <= 512 else "NOT met"))

table = ["| Figure | Measured | Note |", "|---|---|---|"] + rows
table.append("")
table.append("Machine: " + machine.describe())
block = "<!-- panel:begin -->\n" + "\n".join(table) + "\n<!-- panel:end -->"

with open(doc) as f:
    text = f.read()
text, n = re.subn(r"<!-- panel:begin -->.*?<!-- panel:end -->", lambda m: block, text, flags=re.S)
if n == 0:
    sys.exit("no panel markers in " + doc)
with open(doc, "w") as f:
    f.write(text)
print("\n".join(table))
