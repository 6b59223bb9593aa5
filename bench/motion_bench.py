#!/usr/bin/python3
"""Timed moves through the motion player against the simulator: frame rate and lateness.

    motion_bench.py BUILD_DIR DOC

bench/bench_motion runs 2 s moves of 5 servos under kinovex-sim: over USB at 50 frames a second,
over the serial line paced at 9600 baud at its default rate, and over the serial line as fast as
it allows (every frame late, so each goes as soon as the one before is acknowledged). Writes the
table between the motion markers of DOC. Lateness is how long after its due time each frame's
setServos began, pooled over all runs.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402

build, doc = sys.argv[1], sys.argv[2]
SIM = os.path.join(build, "sim", "kinovex-sim")
BENCH = os.path.join(build, "bench", "bench_motion")
RUNS = int(os.environ.get("MOTION_BENCH_RUNS", "10"))
SERVOS, MS = 5, 2000


def run(transport, rate, sim_options=()):
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log")
        sim = "usb" if transport == "usb" else "serial"
        done = subprocess.run([SIM, sim, "--log", log, *sim_options, "--", BENCH, transport,
                               str(SERVOS), str(MS), repr(rate), str(RUNS)],
                              capture_output=True, text=True, timeout=600, check=True)
        requests = [l for l in open(log).read().splitlines() if l.startswith("rx s")]
    runs = [json.loads(line) for line in done.stdout.splitlines()]
    lateness = sorted(x / 1000 for r in runs for x in r["lateness_us"])
    result = {
        "fps": statistics.median(r["sent"] / (MS / 1000) for r in runs),
        "sent": min(r["sent"] for r in runs), "planned": runs[0]["planned"],
        "median": lateness[len(lateness) // 2],
        "p99": lateness[min(len(lateness) - 1, int(0.99 * len(lateness)))],
        "largest": lateness[-1], "frames": len(lateness),
    }
    if requests:
        # The wire time of the frames sent: each request and "k\n", ten bits a byte at 9600 baud.
        sizes = [len(r[3:].replace("\\n", "\n")) + 2 for r in requests]
        result["wire_fps"] = 9600 / 10 / statistics.mean(sizes)
    return result


def lateness(s):
    return f"median {s['median']:.2f} ms, p99 {s['p99']:.2f} ms, largest {s['largest']:.2f} ms"


load = os.getloadavg()[0]
usb = run("usb", 50)
serial = run("uart", 1000 / 46, ["--pace"])
line = run("uart", 1000, ["--pace"])

usb_met = usb["fps"] >= 49 and usb["p99"] <= 2
share = line["fps"] / line["wire_fps"]
rows = [
    "| Figure | Measured | Note |",
    "|---|---|---|",
    f"| 2 s move of 5 servos, USB, 50 frames a second | {usb['fps']:.2f} frames a second "
    f"({usb['sent']} of {usb['planned']} sent); lateness {lateness(usb)} | goal ≥ 49 frames a "
    f"second and p99 ≤ 2 ms: {'met' if usb_met else 'NOT met'} |",
    f"| 2 s move of 5 servos, serial at 9600 baud (`--pace`), default rate 21.74 (46 ms) | "
    f"{serial['fps']:.2f} frames a second ({serial['sent']} of {serial['planned']} sent); "
    f"lateness {lateness(serial)} | every planned frame sent: "
    f"{'yes' if serial['sent'] == serial['planned'] else 'no'} |",
    f"| 2 s move of 5 servos, serial at 9600 baud, as fast as the line allows (rate 1000) | "
    f"{line['fps']:.2f} frames a second = {100 * share:.1f} % of the wire limit "
    f"{line['wire_fps']:.2f} for these frames | goal ≥ 95 %: {'met' if share >= 0.95 else 'NOT met'} |",
    "",
    f"Machine: {machine.describe()}, load average {load:.1f} at the start; {RUNS} runs of each: "
    f"the median run's rate, the lateness of all {usb['frames']} (USB) and {serial['frames']} "
    "(serial) frames together",
]
block = "<!-- motion:begin -->\n" + "\n".join(rows) + "\n<!-- motion:end -->"
text = open(doc).read()
text, n = re.subn(r"<!-- motion:begin -->.*?<!-- motion:end -->", lambda m: block, text, flags=re.S)
if n != 1:
    sys.exit("no motion markers in " + doc)
open(doc, "w").write(text)
print("\n".join(rows))
