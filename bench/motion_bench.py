#!/usr/bin/python3
"""Timed moves through the motion player against the simulator: frame rate and lateness.

    motion_bench.py BUILD_DIR DOC

bench/bench_motion runs 2 s moves of 5 servos under kinovex-sim: over USB at 50 frames a second
(the controller kept open, as kinovex-motion plays),
over the serial line paced at 9600 baud at its default rate, and over the serial line as fast as
it allows (every frame late, so each goes as soon as the one before is acknowledged). Writes the
table between the motion markers of DOC. Lateness is how long after its due time each frame's
setServos began, pooled over all runs. The line's use is the wire time of the frames sent over the
time they took, from the first frame's start to the last frame's answer. A figure past a physical
limit (more frames than planned, more than the line carries) stops the script: it is a fault of
the measurement, never a result.

Then the same 2 s sequence of 5 servos over USB is played RUNS times by kinovex-motion and by
Python's Controller.play (both on libkinovex-motion's player, Python through its binding): the
frames the simulator received from each, run by run, and each run's p99 lateness as the player
reports it (the median of the runs' p99 on each side).
"""
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python",
                                "tests"))
import sim_log  # noqa: E402

build, doc = sys.argv[1], sys.argv[2]
SIM = os.path.join(build, "sim", "kinovex-sim")
BENCH = os.path.join(build, "bench", "bench_motion")
MOTION = os.path.join(build, "motion", "kinovex-motion")
PYTHON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python")
RUNS = int(os.environ.get("MOTION_BENCH_RUNS", "10"))
SERVOS, MS = 5, 2000


def within(figure, value, limit):
    if value > limit:
        sys.exit(f"motion_bench: {figure} is {value:.6g}, past its physical limit {limit:.6g}: "
                 "the measurement is wrong")


def run(transport, rate, sim_options=()):
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log")
        sim = "usb" if transport.startswith("usb") else "serial"
        done = subprocess.run([SIM, sim, "--log", log, *sim_options, "--", BENCH, transport,
                               str(SERVOS), str(MS), repr(rate), str(RUNS)],
                              capture_output=True, text=True, timeout=600, check=True)
        requests = [l for l in open(log).read().splitlines() if l.startswith("rx s")]
    runs = [json.loads(line) for line in done.stdout.splitlines()]
    for r in runs:
        within(f"{transport} frames sent at rate {rate:g}", r["sent"], r["planned"])
    lateness = sorted(x / 1000 for r in runs for x in r["lateness_us"])
    result = {
        "fps": statistics.median(r["sent"] / (MS / 1000) for r in runs),
        # Frames over the time they took: what the line carried while they were on it.
        "busy_fps": statistics.median(r["sent"] / (r["span_us"] / 1e6) for r in runs),
        "sent": min(r["sent"] for r in runs), "planned": runs[0]["planned"],
        "median": lateness[len(lateness) // 2],
        "p99": lateness[min(len(lateness) - 1, int(0.99 * len(lateness)))],
        "p99_9": lateness[min(len(lateness) - 1, int(0.999 * len(lateness)))],
        "largest": lateness[-1], "frames": len(lateness),
    }
    if requests:
        # The wire time of the frames sent: each request and "k\n", ten bits a byte at 9600 baud.
        sizes = [len(r[3:].replace("\\n", "\n")) + 2 for r in requests]
        result["wire_fps"] = 9600 / 10 / statistics.mean(sizes)
    return result


# 2 s of 5 servos sweeping and back to where they started (the simulator's 127), so that run
# after run begins from the same targets.
SEQUENCE = {
    "format": "kinovex-motion", "version": 1, "servos": SERVOS,
    "poses": {"a": {str(i): (10 if i % 2 else 240) for i in range(SERVOS)},
              "b": {str(i): (240 if i % 2 else 10) for i in range(SERVOS)},
              "start": {str(i): 127 for i in range(SERVOS)}},
    "sequences": {"sweep": {"steps": [{"pose": "a", "in_ms": 700, "easing": "ease-in-out"},
                                      {"pose": "b", "in_ms": 700, "easing": "ease-in-out"},
                                      {"pose": "start", "in_ms": 600}]}},
}

# Controller.play RUNS times, printing each run's frames and its p99 lateness (read from the
# player's outcome before the binding frees it).
PY_PLAY = """
import json, sys, kinovex
from kinovex import _core, _playing
lib = _core.core()
p99 = []
close = _playing._Session.close
def keep(session):
    if session.outcome:
        p99.append(lib.kinovex_motion_outcome_p99_lateness_ns(session.outcome))
    close(session)
_playing._Session.close = keep
c, m = kinovex.Controller("usb"), kinovex.Motion.load(sys.argv[1])
for _ in range(int(sys.argv[2])):
    played = c.play(m)
    print(json.dumps({"frames": played.frames, "p99_ms": p99[-1] / 1e6}))
"""


def python_against_the_program():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sweep.json")
        with open(path, "w") as f:
            json.dump(SEQUENCE, f)
        logs = {side: os.path.join(tmp, side + ".log") for side in ("program", "python")}
        loop = f'for i in $(seq {RUNS}); do "$0" --verbose play "$1" || exit 1; done'
        program = subprocess.run([SIM, "usb", "--log", logs["program"], "--", "sh", "-c", loop,
                                  MOTION, path], capture_output=True, text=True, timeout=600,
                                 check=True)
        env = dict(os.environ, PYTHONPATH=PYTHON,
                   KINOVEX_LIBRARY=os.path.join(build, "library", "libkinovexWin.so"))
        python = subprocess.run([SIM, "usb", "--log", logs["python"], "--", sys.executable, "-c",
                                 PY_PLAY, path, str(RUNS)], capture_output=True, text=True,
                                timeout=600, check=True, env=env)
        frames = {side: [a for _, a, _ in sim_log.read(pathlib.Path(log), "usb").frames]
                  for side, log in logs.items()}
    program_p99 = [float(x) for x in re.findall(r"p99 ([0-9.]+) ms", program.stdout)]
    runs = [json.loads(line) for line in python.stdout.splitlines()]
    planned = len(frames["program"]) // RUNS
    same = sum(frames["program"][i * planned:(i + 1) * planned] ==
               frames["python"][i * planned:(i + 1) * planned] for i in range(RUNS))
    return {"planned": planned, "same_runs": same, "identical": frames["program"] ==
            frames["python"], "program_p99": statistics.median(program_p99),
            "python_p99": statistics.median(r["p99_ms"] for r in runs),
            "python_frames": sum(r["frames"] for r in runs), "program_frames": len(frames["program"])}


def lateness(s):
    return (f"median {s['median']:.2f} ms, p99 {s['p99']:.2f} ms, p99.9 {s['p99_9']:.2f} ms, "
            f"largest {s['largest']:.2f} ms")


load = os.getloadavg()[0]
# As kinovex-motion plays over USB: the controller kept open for the move.
usb = run("usb-session", 50)
serial = run("uart", 1000 / 46, ["--pace"])
line = run("uart", 1000, ["--pace"])
both = python_against_the_program()

usb_met = usb["fps"] >= 49 and usb["p99"] <= 2
share = line["busy_fps"] / line["wire_fps"]
within("the serial line's use", share, 1)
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
    f"{line['busy_fps']:.2f} frames a second over the time they took = {100 * share:.1f} % of the "
    f"wire limit {line['wire_fps']:.2f} for these frames | goal ≥ 95 %: "
    f"{'met' if share >= 0.95 else 'NOT met'} |",
    f"| Python `Controller.play` of a 2 s sequence of 5 servos, USB, against `kinovex-motion play` "
    f"of the same file | same frames in {both['same_runs']} of {RUNS} runs ({both['planned']} a "
    f"run); p99 lateness {both['python_p99']:.2f} ms against {both['program_p99']:.2f} ms (the "
    f"median of the runs' p99) | goal the same frames and p99 within 0.5 ms: "
    f"{'met' if both['identical'] and abs(both['python_p99'] - both['program_p99']) <= 0.5 else 'NOT met'} |",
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
