#!/usr/bin/python3
"""Writes the figures of bench/bench_motion_c (Google Benchmark's JSON) between the motion-c
markers of docs/performance.md: planning a 1,000-step sequence through libkinovex-motion's C
interface (goal under 10 ms), and loading the file that holds it.

    motion_c_report.py RESULT_JSON DOC
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402

result, doc = sys.argv[1], sys.argv[2]
figures = {b["name"]: b for b in json.load(open(result))["benchmarks"]}
plan, load = figures["PlanThousandSteps"], figures["LoadThousandSteps"]
plan_ms = plan["real_time"]  # the benchmark reports milliseconds
rows = [
    "| Figure | Measured | Note |",
    "|---|---|---|",
    f"| frames of a 1,000-step sequence of 5 servos (400 ms steps, 50 a second): "
    f"`kinovex_motion_plan_sequence` | {plan_ms:.2f} ms for {plan['frames']:.0f} frames "
    f"({1e6 * plan_ms / plan['frames']:.0f} ns a frame) | goal under 10 ms: "
    f"{'met' if plan_ms < 10 else 'NOT met'} |",
    f"| the same file read and checked whole: `kinovex_motion_parse` | {load['real_time']:.2f} ms "
    f"for {load['bytes'] / 1024:.0f} KiB | |",
    "",
    f"Machine: {machine.describe()}, load average {os.getloadavg()[0]:.1f} at the end; "
    "Google Benchmark's mean time of an iteration",
]
block = "<!-- motion-c:begin -->\n" + "\n".join(rows) + "\n<!-- motion-c:end -->"
text = open(doc).read()
text, n = re.subn(r"<!-- motion-c:begin -->.*?<!-- motion-c:end -->", lambda m: block, text,
                  flags=re.S)
if n != 1:
    sys.exit("no motion-c markers in " + doc)
open(doc, "w").write(text)
print("\n".join(rows))
