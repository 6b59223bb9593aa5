#!/usr/bin/python3
"""USB frames side by side: a client that keeps the controller open with libusb 0.1 and does
nothing else (bench/bench_usb_raw), the motion player with the controller kept open
(bench/bench_motion usb-session, as kinovex-motion plays) and the player on the public operations
alone (bench/bench_motion usb: a whole discovery and one transfer a frame), playing the same move.

    usb_frames_bench.py BUILD_DIR DOC

Each runs RUNS moves of 5 servos over MS ms at 50 frames a second under kinovex-sim usb with
--log-times, in ROUNDS rounds taking turns, once with the machine as it is and once with all but
one core busy (loops started and ended here, by pid). Figures, pooled over the runs:
- the time of one setServos (one transfer for the raw client) as the host sees it;
- the frames' lateness on the host;
- the device-view jitter: the intervals between frames as the simulator logged them, p99 of
  |interval - period| (goal: the player within 1.5 x the raw client).
Then one file naming two USB controllers (one simulator with two serial numbers) is played RUNS
times as kinovex-motion plays it (bench/bench_controllers), kept open and on the public
operations: the skew between the controllers'
frames of a period and between their last frames, from the simulator's log, and the lateness of
each controller's frames. Writes the tables between the usb-frames markers of DOC.
"""
import bisect
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402

build, doc = sys.argv[1], sys.argv[2]
SIM = os.path.join(build, "sim", "kinovex-sim")
BENCH = os.path.join(build, "bench")
RUNS = int(os.environ.get("USB_FRAMES_RUNS", "2"))
ROUNDS = int(os.environ.get("USB_FRAMES_ROUNDS", "6"))
SERVOS, MS, RATE = 5, 4000, 50
PERIOD_MS = 1000 / RATE
BUSY = (os.cpu_count() or 2) - 1
GOAL = 1.5

# name, column heading, command under the simulator
CLIENTS = [
    ("raw", "Raw client (libusb 0.1, opened once)",
     [os.path.join(BENCH, "bench_usb_raw"), str(SERVOS), str(MS), str(RATE), str(RUNS)]),
    ("session", "Player, controller kept open",
     [os.path.join(BENCH, "bench_motion"), "usb-session", str(SERVOS), str(MS), str(RATE),
      str(RUNS)]),
    ("public", "Player, public operations",
     [os.path.join(BENCH, "bench_motion"), "usb", str(SERVOS), str(MS), str(RATE), str(RUNS)]),
]
# name, column heading, the device bench_controllers plays each controller on
PAIRS = [("session", "Controllers kept open", "session"),
         ("public", "Public operations", "public")]


def wrong(message):
    sys.exit(f"usb_frames_bench: {message}: the measurement is wrong")


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def transfers(path):
    """(time in seconds, serial number, request) of every transfer that succeeded."""
    found = []
    for line in open(path):
        if " error " in line or "bRequest=" not in line:
            continue
        serial = re.search(r'serial="([^"]*)"', line)
        request = int(re.search(r"bRequest=0x([0-9a-f]{2})", line).group(1), 16)
        found.append((float(line.split(" ", 1)[0]), serial.group(1) if serial else "", request))
    return found


def sent_bytes(path):
    """What each all-servo setting carried, in order."""
    return [line.split(" out: ", 1)[1].split(" -> ")[0] for line in open(path)
            if "bRequest=0x73" in line and " out: " in line and " error " not in line]


def within(shorter, longer):
    """Whether shorter is longer with some items left out, the order kept."""
    rest = iter(longer)
    return all(item in rest for item in shorter)


def plays(log, serial, sent):
    """The frames of each play on one controller: each play begins with its one read ('g'),
    then its frames, then perhaps the restore of the speeds, which is no frame of it."""
    runs = []
    for at, who, request in transfers(log):
        if who != serial:
            continue
        if request == ord("g"):
            runs.append([])
        elif request == ord("s") and runs:
            runs[-1].append(at)
    if len(runs) != len(sent) or any(len(r) < n for r, n in zip(runs, sent)):
        wrong(f"{len(runs)} plays of {[len(r) for r in runs]} frames logged for {sent} sent")
    return [r[:n] for r, n in zip(runs, sent)]


def busy_cores(count):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]


def single(command, busy):
    """One round of a client: its runs' JSON lines, the frames' intervals on the device and the
    bytes they carried."""
    loops = busy_cores(BUSY) if busy else []
    try:
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "log")
            done = subprocess.run([SIM, "usb", "--log", log, "--log-times", "--", *command],
                                  capture_output=True, text=True, timeout=600)
            if done.returncode != 0:
                sys.exit(f"usb_frames_bench: {command[0]} exited {done.returncode}: {done.stderr}")
            runs = [json.loads(line) for line in done.stdout.splitlines()]
            frames = plays(log, "KVX0001", [r["sent"] for r in runs])
            carried = sent_bytes(log)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    jitter = [abs(1000 * (b - a) - PERIOD_MS) for run in frames for a, b in zip(run, run[1:])]
    return runs, jitter, carried


def figures(runs, jitter):
    cost = [x / 1000 for r in runs for x in r["cost_us"]]
    late = [x / 1000 for r in runs for x in r["lateness_us"]]
    for r in runs:
        if r["sent"] > r["planned"]:
            wrong(f"{r['sent']} frames sent of {r['planned']} planned")
    return {"cost_median": percentile(cost, 0.5), "cost_p99": percentile(cost, 0.99),
            "late_median": percentile(late, 0.5), "late_p99": percentile(late, 0.99),
            "jitter_p99": percentile(jitter, 0.99), "jitter_largest": max(jitter),
            "frames": sum(r["sent"] for r in runs), "planned": sum(r["planned"] for r in runs)}


def sweep(up):
    return {str(i): (240 if (i % 2 == 0) == up else 10) for i in range(SERVOS)}


# Every servo of both controllers sweeps across most of its range and back to the simulator's
# 127, so that each play begins from the same targets.
TWO = {
    "format": "kinovex-motion", "version": 2,
    "controllers": {"arm": {"transport": "usb", "usb_serial": "A1", "servos": SERVOS},
                    "hand": {"transport": "usb", "usb_serial": "B2", "servos": SERVOS}},
    "servos": {f"{c}{i}": {"channel": i, "controller": c} for c in ("arm", "hand")
               for i in range(SERVOS)},
    "poses": {"a": {f"{c}{i}": (240 if (i % 2 == 0) == (c == "arm") else 10)
                    for c in ("arm", "hand") for i in range(SERVOS)},
              "b": {f"{c}{i}": (10 if (i % 2 == 0) == (c == "arm") else 240)
                    for c in ("arm", "hand") for i in range(SERVOS)},
              "start": {f"{c}{i}": 127 for c in ("arm", "hand") for i in range(SERVOS)}},
    "sequences": {"sweep": {"steps": [{"pose": "a", "in_ms": 1400, "easing": "ease-in-out"},
                                      {"pose": "b", "in_ms": 1400, "easing": "ease-in-out"},
                                      {"pose": "start", "in_ms": 1200}]}},
}


def two_controllers(device):
    with tempfile.TemporaryDirectory() as tmp:
        path, log = os.path.join(tmp, "two.json"), os.path.join(tmp, "log")
        with open(path, "w") as f:
            json.dump(TWO, f)
        done = subprocess.run([SIM, "usb", "--serial-number", "A1", "--serial-number", "B2",
                               "--log", log, "--log-times", "--",
                               os.path.join(BENCH, "bench_controllers"), device, path,
                               str(RUNS * ROUNDS)], capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            sys.exit(f"usb_frames_bench: bench_controllers exited {done.returncode}: "
                     f"{done.stderr}")
        runs = [json.loads(line)["controllers"] for line in done.stdout.splitlines()]
        arm = plays(log, "A1", [r[0]["sent"] for r in runs])
        hand = plays(log, "B2", [r[1]["sent"] for r in runs])
    skews, last = [], []
    for first, second in zip(arm, hand):
        # Each of the second controller's frames against the first's of the same period: the
        # latest one before it (a frame replaced on one of them leaves the other's unpaired).
        for at in second:
            k = bisect.bisect_right(first, at) - 1
            if k < 0 or at - first[k] >= PERIOD_MS / 1000:
                wrong("a frame of the second controller before the first's of its period")
            skews.append(1000 * (at - first[k]))
        last.append(1000 * (second[-1] - first[-1]))
    late = [[x / 1000 for r in runs for x in r[c]["lateness_us"]] for c in (0, 1)]
    return {"skew_median": percentile(skews, 0.5), "skew_p99": percentile(skews, 0.99),
            "last_median": percentile(last, 0.5), "last_largest": max(last, key=abs),
            "late": [(percentile(x, 0.5), percentile(x, 0.99), max(x)) for x in late],
            "skipped": [sum(r[c]["skipped"] for r in runs) for c in (0, 1)],
            "frames": sum(len(r) for r in arm), "runs": len(runs),
            "cost_p99": percentile([x / 1000 for r in runs for x in r[0]["cost_us"]], 0.99)}


here = os.path.dirname(os.path.abspath(__file__))
commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                        cwd=here).stdout.strip()
if subprocess.run(["git", "diff", "--quiet", "HEAD", "--", ".", ":!docs/performance.md"],
                  cwd=os.path.join(here, "..")).returncode != 0:
    commit += " with uncommitted changes"
day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
load_start = os.getloadavg()[0]
single_runs = {(name, busy): ([], []) for name, _, _ in CLIENTS for busy in (False, True)}
round_p99 = {key: [] for key in single_runs}
for busy in (False, True):
    for _ in range(ROUNDS):
        raw = None
        for name, _, command in CLIENTS:
            runs, jitter, carried = single(command, busy)
            # The same frames in every column: the raw client sends each one, late or not; the
            # player replaces one that is late by the one then due.
            raw = carried if raw is None else raw
            if not within(carried, raw):
                wrong(f"{name} sent frames the raw client did not")
            single_runs[(name, busy)][0].extend(runs)
            single_runs[(name, busy)][1].extend(jitter)
            round_p99[(name, busy)].append(percentile(jitter, 0.99))
ones = {key: figures(*value) for key, value in single_runs.items()}
pairs = {name: two_controllers(device) for name, _, device in PAIRS}
load_end = os.getloadavg()[0]


def ms(x):
    return f"{x:.2f} ms"


def jitter(name, busy):
    """The pooled p99, against the raw client's, and the spread of the rounds' own p99."""
    raw = ones[("raw", busy)]["jitter_p99"]
    mine = ones[(name, busy)]["jitter_p99"]
    rounds = round_p99[(name, busy)]
    spread = f"rounds {min(rounds):.2f} to {max(rounds):.2f}"
    if name == "raw":
        return f"{ms(mine)} ({spread})"
    return f"{ms(mine)} ({mine / raw:.2f} × raw; {spread})"


def goal(busy):
    raw = ones[("raw", busy)]["jitter_p99"]
    verdicts = [f"{heading.split(',')[-1].strip()}: "
                f"{'met' if ones[(name, busy)]['jitter_p99'] <= GOAL * raw else 'NOT met'}"
                for name, heading, _ in CLIENTS if name != "raw"]
    return f"goal the player within {GOAL} × raw: " + "; ".join(verdicts)


columns = [name for name, _, _ in CLIENTS]
rows = [
    "| Figure (5 servos, 50 frames a second) | " +
    " | ".join(heading for _, heading, _ in CLIENTS) + " | Note |",
    "|---|" + "---|" * len(CLIENTS) + "---|",
    "| One `setServos` as the host sees it, idle: median / p99 | " + " | ".join(
        f"{ms(ones[(n, False)]['cost_median'])} / {ms(ones[(n, False)]['cost_p99'])}"
        for n in columns) + " | the raw client's is its one transfer |",
    f"| One `setServos` with {BUSY} busy cores: median / p99 | " + " | ".join(
        f"{ms(ones[(n, True)]['cost_median'])} / {ms(ones[(n, True)]['cost_p99'])}"
        for n in columns) + " | |",
    "| Frames' lateness on the host, idle: median / p99 | " + " | ".join(
        f"{ms(ones[(n, False)]['late_median'])} / {ms(ones[(n, False)]['late_p99'])}"
        for n in columns) + " | |",
    f"| Device-view jitter, p99 of \\|interval − {PERIOD_MS:.0f} ms\\| between frames as the "
    "simulator received them, idle | " + " | ".join(
        jitter(n, False) for n in columns) + f" | {goal(False)} |",
    f"| The same with {BUSY} busy cores | " + " | ".join(
        jitter(n, True) for n in columns) + f" | {goal(True)} |",
    f"| Largest \\|interval − {PERIOD_MS:.0f} ms\\|, idle / with {BUSY} busy cores | " +
    " | ".join(f"{ms(ones[(n, False)]['jitter_largest'])} / "
               f"{ms(ones[(n, True)]['jitter_largest'])}" for n in columns) + " | |",
    "",
    "| Figure (two USB controllers of 5 servos, 50 frames a second) | " +
    " | ".join(heading for _, heading, _ in PAIRS) + " | Note |",
    "|---|" + "---|" * len(PAIRS) + "---|",
    "| Skew of a period's frames, the second controller's arrival after the first's: median / "
    "p99 | " + " | ".join(f"{ms(pairs[n]['skew_median'])} / {ms(pairs[n]['skew_p99'])}"
                          for n, _, _ in PAIRS) +
    " | goal p99 at most one exchange (the p99 of the first controller's `setServos`): " +
    "; ".join(f"{heading.lower()}: {ms(pairs[n]['cost_p99'])}, "
              f"{'met' if pairs[n]['skew_p99'] <= pairs[n]['cost_p99'] else 'NOT met'}"
              for n, heading, _ in PAIRS) + " |",
    "| Skew of the last frames of a play: median / largest | " + " | ".join(
        f"{ms(pairs[n]['last_median'])} / {ms(pairs[n]['last_largest'])}" for n, _, _ in PAIRS) +
    " | |",
    "| Lateness of the first controller's frames: median / p99 / largest | " + " | ".join(
        " / ".join(ms(x) for x in pairs[n]["late"][0]) for n, _, _ in PAIRS) + " | |",
    "| Lateness of the second controller's frames: median / p99 / largest | " + " | ".join(
        " / ".join(ms(x) for x in pairs[n]["late"][1]) for n, _, _ in PAIRS) +
    " | its frame follows the first's exchange |",
    "| Frames skipped (replaced by a later one), first / second controller | " + " | ".join(
        f"{pairs[n]['skipped'][0]} / {pairs[n]['skipped'][1]}" for n, _, _ in PAIRS) + " | |",
    "",
    f"Measured on {day} at commit {commit} by `scripts/bench usbframes` (which may be apart from "
    f"the run dated at the top). Machine: {machine.describe()}, load average {load_start:.1f} at the start and "
    f"{load_end:.1f} at the end; one controller: {ROUNDS} rounds of {RUNS} runs of each, "
    f"{ones[('raw', False)]['frames']} frames a column and load, pooled (the rounds' own p99 "
    "beside); two controllers: "
    f"{pairs[PAIRS[0][0]]['runs']} plays, {pairs[PAIRS[0][0]]['frames']} frames a controller",
]
block = "<!-- usb-frames:begin -->\n" + "\n".join(rows) + "\n<!-- usb-frames:end -->"
text = open(doc).read()
text, n = re.subn(r"<!-- usb-frames:begin -->.*?<!-- usb-frames:end -->", lambda m: block, text,
                  flags=re.S)
if n != 1:
    sys.exit("no usb-frames markers in " + doc)
open(doc, "w").write(text)
print("\n".join(rows))
