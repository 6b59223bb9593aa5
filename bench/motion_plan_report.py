#!/usr/bin/python3
"""Writes the figures of bench/bench_motion_plan (Google Benchmark's JSON) between the
motion-plan markers of docs/performance.md: a 10,000-step version 2 sequence checked, timed and
planned into frames in the motion core.

    motion_plan_report.py RESULT_JSON DOC
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402

result, doc = sys.argv[1], sys.argv[2]
figures = {b["name"]: b for b in json.load(open(result))["benchmarks"]}
rows = ["| Figure | Each step on its curve | Smooth |", "|---|---|---|"]
what = {
    "Check": "the file read and checked whole (`parseMotion`), {kib} KiB and {kib1} KiB",
    "TimeSteps": "every step timed from the controller's read, before the first frame "
                 "(`Playback::plan`)",
    "Frames": "every frame computed (`Playback` stepped at its due times), {frames} and "
              "{frames1} frames",
}
for name, text in what.items():
    a, b = figures[f"{name}/0"], figures[f"{name}/1"]
    text = text.format(kib=round(a.get("bytes", 0) / 1024), kib1=round(b.get("bytes", 0) / 1024),
                       frames=f"{a.get('frames', 0):,.0f}", frames1=f"{b.get('frames', 0):,.0f}")
    rows.append(f"| {text} | {a['real_time']:.2f} ms | {b['real_time']:.2f} ms |")
rows += ["", f"Machine: {machine.describe()}, load average {os.getloadavg()[0]:.1f} at the end; "
         "Google Benchmark's mean time of an iteration"]
block = "<!-- motion-plan:begin -->\n" + "\n".join(rows) + "\n<!-- motion-plan:end -->"
text = open(doc).read()
text, n = re.subn(r"<!-- motion-plan:begin -->.*?<!-- motion-plan:end -->", lambda m: block, text,
                  flags=re.S)
if n != 1:
    sys.exit("no motion-plan markers in " + doc)
open(doc, "w").write(text)
print("\n".join(rows))
