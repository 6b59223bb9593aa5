#!/usr/bin/python3
"""Turns the JSON of the three benchmark programs into the table of docs/performance.md.
usage: report.py RESULTS_DIR DOC"""
import json
import os
import re
import sys

import machine as machine_line

results, doc = sys.argv[1], sys.argv[2]
bench = {}
for name in ("serial", "usb", "process"):
    with open(os.path.join(results, name + ".json")) as f:
        for b in json.load(f)["benchmarks"]:
            bench[b["name"].split("/")[0]] = b


def ms(name):
    b = bench[name]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale, b["cpu_time"] * scale


set_us = ms("BM_SetServoUart")[0] * 1000
get_us = ms("BM_GetServosUart")[0] * 1000
drv_wall, drv_cpu = ms("BM_Wait200msDriver")
busy_wall, busy_cpu = ms("BM_Wait200msBusyPoll")
paced = ms("BM_PacedSetServo")[0]
raw = ms("BM_PacedRawClient")[0]
wire = bench["BM_PacedSetServo"]["wire_ms"]
own = max(0.0, raw - wire)
usb_set = ms("BM_UsbSetServo")[0]
usb_get = ms("BM_UsbGetServos")[0]
tool = ms("BM_KinovexCommandSetOne")[0]
py = ms("BM_PyserialSetOne")[0]
drv_share = 100 * drv_cpu / drv_wall
busy_share = 100 * busy_cpu / busy_wall
limit = 1.05 * wire + own

rows = [
    ("Host overhead of one serial exchange, `setServo_uart`, unpaced pty peer", f"{set_us:.0f} µs", ""),
    ("Host overhead of one serial exchange, `getServos_uart` (5 servos), unpaced pty peer", f"{get_us:.0f} µs", ""),
    ("CPU while waiting 200 ms for a reply, library (sleeps in poll)", f"{drv_share:.3f} % of {drv_wall:.0f} ms",
     "goal ≤ 1 %: " + ("met" if drv_share <= 1 else "NOT met")),
    ("CPU while waiting 200 ms for a reply, busy-polling reference", f"{busy_share:.1f} % of {busy_wall:.0f} ms", "comparison only"),
    ("Paced exchange at 9600 baud, `setServo_uart` (12 + 2 bytes)", f"{paced:.2f} ms = {paced / wire:.3f} × wire limit {wire:.2f} ms",
     f"goal ≤ 1.05 × wire + controller's own time {own:.2f} ms = {limit:.2f} ms: " + ("met" if paced <= limit else "NOT met")),
    ("One USB operation, real libusb 0.1 on the emulated controller, `setServo`", f"{usb_set:.2f} ms", ""),
    ("One USB operation, real libusb 0.1 on the emulated controller, `getServos` (5)", f"{usb_get:.2f} ms", ""),
    ("`KinovexCommand uart setOne 2 120 10`, whole process", f"{tool:.2f} ms", ""),
    ("Python 3 + pyserial, the same exchange, whole process", f"{py:.2f} ms", f"ratio {py / tool:.1f} × KinovexCommand"),
]
# The Python package (bench/python_overhead.py): what it adds to one getServo.
python = {}
for mode in ("uart", "usb", "null-uart", "null-usb", "fork-wait", "frame-cost", "usb-play"):
    path = os.path.join(results, f"python_{mode}.json")
    if os.path.exists(path):
        with open(path) as f:
            python[mode] = json.load(f)
for mode, where in (("uart", "serial"), ("usb", "USB")):
    if mode in python:
        p = python[mode]
        rows.append((f"Python `Controller.get_servo` on top of bare ctypes `getServo`, {where} simulator",
                     f"{p['added_us']:.1f} µs (quartiles {p['added_q1_us']:.0f} to {p['added_q3_us']:.0f} µs; "
                     f"{p['package_us']:.0f} against {p['bare_us']:.0f} µs a call)",
                     "goal ≤ 30 µs: " + ("met" if p["added_us"] <= 30 else "NOT met") if mode == "uart"
                     else "the emulated operation's own spread hides the difference: see the next row"))
if "null-uart" in python and "null-usb" in python:
    rows.append(("Python package's own work per call, the device call replaced by one that returns at once, serial / USB",
                 f"{python['null-uart']['added_us']:.1f} µs / {python['null-usb']['added_us']:.1f} µs",
                 "goal ≤ 30 µs: " + ("met" if max(python["null-uart"]["added_us"], python["null-usb"]["added_us"]) <= 30
                                     else "NOT met")))
if "fork-wait" in python:
    p = python["fork-wait"]
    rows.append((f"Python: `os.fork()` and a call waiting for the package's lock, {p['busy_threads']} threads each "
                 f"making {p['busy_call_ms']} ms calls in a loop",
                 f"fork median {p['fork_median_ms']:.1f} ms, largest {p['fork_max_ms']:.1f} ms; call median "
                 f"{p['call_median_ms']:.1f} ms, largest {p['call_max_ms']:.1f} ms ({p['forks']} of each)",
                 f"it waits for the {p['busy_threads']} turns before it ({p['busy_threads'] * p['busy_call_ms']} ms); "
                 f"goal ≤ twice that: "
                 + ("met" if max(p["fork_max_ms"], p["call_max_ms"]) <= 2 * p["busy_threads"] * p["busy_call_ms"]
                    else "NOT met")))
if "frame-cost" in python:
    p = python["frame-cost"]
    rows.append(("Python binding's own work per frame of a play (the package's device: callbacks, lock, transport; "
                 "against a device of C functions), a clock that jumps to each due time",
                 f"{p['binding_us']:.1f} µs ({p['package_us']:.1f} against {p['c_us']:.1f} µs a frame; "
                 f"{p['frames']} frames, {p['rounds']} plays each)",
                 "a 50-frames-a-second play has 20,000 µs a frame"))
if "usb-play" in python:
    p = python["usb-play"]
    kept, public = p["kept_open"], p["public"]
    rows.append(("Python play over USB, 50 frames a second, the controller kept open (libkinovex-ext) / through the "
                 "library's operations: a frame's call (median), the frames' p99 lateness (median of the plays'), "
                 "the device-view jitter (p99 of \\|interval − 20 ms\\|)",
                 f"{kept['frame_median_ms']:.2f} / {public['frame_median_ms']:.2f} ms a frame; lateness p99 "
                 f"{kept['p99_lateness_median_ms']:.2f} / {public['p99_lateness_median_ms']:.2f} ms; jitter p99 "
                 f"{kept.get('device_jitter_p99_ms', float('nan')):.2f} / "
                 f"{public.get('device_jitter_p99_ms', float('nan')):.2f} ms "
                 f"({p['rounds']} plays of {p['frames']} frames each)",
                 f"a frame's call {public['frame_median_ms'] / kept['frame_median_ms']:.1f} × shorter kept open"))
table = ["| Figure | Measured | Note |", "|---|---|---|"]
table += [f"| {a} | {b} | {c} |" for a, b, c in rows]

machine = machine_line.describe()

text = "\n".join(table)
print(text)
print("\nMachine: " + machine)
with open(doc) as f:
    body = f.read()
body, n = re.subn(r"(<!-- figures:begin -->\n).*?(<!-- figures:end -->)",
                  lambda m: m.group(1) + text + "\n\nMachine: " + machine + "\n" + m.group(2),
                  body, flags=re.S)
if n != 1:
    sys.exit(doc + ": no figures:begin/figures:end markers")
with open(doc, "w") as f:
    f.write(body)
