#!/usr/bin/python3
"""Writes vectors.json: the planner's test vectors, shared by every front end's tests.

The expected frames are computed here, apart from the C++ planner, with the arithmetic that
docs/motion.md fixes. Run it again only when a case is added:
    /usr/bin/python3 tests/motion/make_vectors.py > tests/motion/vectors.json
"""
import json
import math
import re
import sys

MS = 1_000_000


def period_from_rate(rate):
    return int(math.floor(1e9 / rate + 0.5))


def ease(name, p):
    if name == "linear":
        return p
    if name == "ease-in":
        return p * p * p
    if name == "ease-out":
        q = 1.0 - p
        return 1.0 - q * q * q
    if name == "ease-in-out":
        if p < 0.5:
            return 4.0 * p * p * p
        q = 2.0 - 2.0 * p
        return 1.0 - q * q * q / 2.0
    raise ValueError(name)


class Move:
    def __init__(self, start, target, duration_ms, easing, period):
        self.start, self.target, self.easing, self.period = start, target, easing, period
        self.d = duration_ms * MS
        self.n = 1 if self.d == 0 else (self.d + period - 1) // period

    def due_at(self, k):
        return min(k * self.period, self.d)

    def due(self, now):
        return self.n if now >= self.d else now // self.period

    def frame(self, k):
        if k >= self.n:
            return list(self.target)
        e = ease(self.easing, self.due_at(k) / self.d)
        out = []
        for s, t in zip(self.start, self.target):
            dist = abs(t - s)
            m = min(max(int(math.floor(dist * e + 0.5)), 0), dist)
            out.append(s + m if t >= s else s - m)
        return out

    def play(self, exchange_us):
        clock, sent, order, i = 0, 0, [], 0
        while sent < self.n:
            clock = max(clock, self.due_at(sent + 1))
            k = self.due(clock)
            order.append(k)
            clock += exchange_us[min(i, len(exchange_us) - 1)] * 1000
            i += 1
            sent = k
        return order


def move_case(name, start, target, duration_ms, easing, rate, due=(), exchange_us=None):
    period = period_from_rate(rate)
    m = Move(start, target, duration_ms, easing, period)
    case = {
        "name": name,
        "start": start,
        "target": target,
        "duration_ms": duration_ms,
        "easing": easing,
        "rate": rate,
        "period_ns": period,
        "frames": [{"k": k, "at_ns": m.due_at(k), "angles": m.frame(k)}
                   for k in range(1, m.n + 1)],
    }
    if due:
        case["due"] = [[now, m.due(now)] for now in due]
    if exchange_us is not None:
        case["exchange_us"] = exchange_us
        case["sent"] = m.play(exchange_us)
    return case


SERIAL_5 = 1000 / 46  # the serial default for 5 servos: 46 ms a frame

MOVES = [
    move_case("one servo of several, linear, 50 fps", [10, 127, 90], [10, 200, 90], 500,
              "linear", 50, due=[0, 19_999_999, 20_000_000, 250_000_000, 499_999_999,
                                 500_000_000, 900_000_000]),
    move_case("0 ms is one frame of the targets", [0, 50, 254], [254, 50, 0], 0, "ease-in-out",
              50, due=[0, 1, 1_000_000]),
    move_case("target equal to the start", [100, 100], [100, 100], 200, "ease-in", 50),
    move_case("ease-in up the whole range", [0, 254], [254, 0], 300, "ease-in", 50),
    move_case("ease-out down", [254, 30], [0, 31], 300, "ease-out", 50),
    move_case("ease-in-out, odd distances", [20, 7, 200], [220, 100, 199], 400, "ease-in-out",
              50),
    move_case("duration not a whole number of frames", [0], [100], 250, "linear", 50,
              due=[239_999_999, 240_000_000, 249_999_999, 250_000_000]),
    move_case("shorter than one frame", [40], [60], 7, "linear", 50, due=[0, 6_999_999,
                                                                           7_000_000]),
    move_case("a half rounds away from the start", [0, 1], [1, 0], 40, "linear", 50),
    move_case("serial default for 5 servos (46 ms)", [127, 127, 127, 127, 127],
              [0, 254, 127, 60, 200], 500, "linear", SERIAL_5),
    move_case("an odd rate (7 fps)", [0, 254], [254, 0], 1000, "ease-in-out", 7),
    move_case("1000 fps", [100], [110], 10, "ease-out", 1000),
    move_case("a late exchange skips frames", [0, 50], [100, 50], 200, "linear", 50,
              exchange_us=[5000, 5000, 45000, 5000]),
    move_case("an exchange late past the end sends the targets", [0], [200], 200, "ease-in", 50,
              exchange_us=[1000, 300000]),
    move_case("every exchange slower than the period", [10, 20, 30], [110, 120, 130], 300,
              "linear", 50, exchange_us=[33000]),
    move_case("on time: every frame is sent", [0], [10], 100, "linear", 50, exchange_us=[2000]),
]


def sequence_case(name, motion, sequence, start, rate, loop=None):
    """Every frame of a sequence played on time: the timeline of docs/motion.md."""
    period = period_from_rate(rate)
    seq = motion["sequences"][sequence]
    loops = seq.get("loop", 1) if loop is None else loop
    targets, t, frames = list(start), 0, []
    for _ in range(loops):
        for step in seq["steps"]:
            angles = motion["poses"][step["pose"]] if "pose" in step else step["angles"]
            goal = list(targets)
            for servo, angle in angles.items():
                goal[int(servo)] = angle
            m = Move(targets, goal, step.get("in_ms", 0), step.get("easing", "linear"), period)
            speed = step.get("speed", motion.get("speed", 254))
            for k in range(1, m.n + 1):
                frames.append({"at_ns": t + m.due_at(k), "angles": m.frame(k), "speed": speed})
            targets = goal
            t += (step.get("in_ms", 0) + step.get("hold_ms", 0)) * MS
    case = {"name": name, "file": motion, "sequence": sequence}
    if loop is not None:
        case["loop"] = loop
    case.update({"start": start, "rate": rate, "period_ns": period, "frames": frames})
    return case


ISSUE_EXAMPLE = {
    "format": "kinovex-motion", "version": 1, "servos": 5, "speed": 254,
    "limits": {"0": {"min": 20, "max": 200}},
    "home": "rest",
    "poses": {"rest": {"0": 127, "1": 127}, "wave": {"0": 200}},
    "sequences": {"hello": {"loop": 1, "steps": [
        {"pose": "rest", "in_ms": 500},
        {"pose": "wave", "in_ms": 300, "easing": "ease-in-out", "hold_ms": 200},
        {"angles": {"0": 50}, "in_ms": 300, "speed": 200}]}},
}
LOOPED = {
    "format": "kinovex-motion", "version": 1, "servos": 3, "speed": 100,
    "poses": {"a": {"0": 10, "2": 240}, "b": {"0": 240}},
    "sequences": {"swing": {"loop": 2, "steps": [
        {"pose": "a", "in_ms": 130, "easing": "ease-out", "hold_ms": 50},
        {"pose": "b", "in_ms": 0, "hold_ms": 20, "speed": 254},
        {"angles": {"1": 0, "2": 5}, "in_ms": 95, "easing": "ease-in"}]}},
}

SEQUENCES = [
    sequence_case("the issue's example file, 50 fps", ISSUE_EXAMPLE, "hello", [90, 30, 127, 0, 254],
                  50),
    sequence_case("two loops, a 0 ms step, holds and speeds", LOOPED, "swing", [127, 127, 127],
                  50),
    sequence_case("--loop 3 at the serial rate of 3 servos", LOOPED, "swing", [0, 0, 0],
                  1000 / 30, loop=3),
]


def main():
    doc = {
        "about": "Planner test vectors: see docs/motion.md. Times in ns from the move's (or the "
                 "sequence's) start.",
        "moves": MOVES,
        "sequences": SEQUENCES,
    }
    # One line per frame and per list of numbers: the file stays readable and diffable.
    text = json.dumps(doc, indent=1)
    text = re.sub(r"\[[-0-9,\s]*\]", lambda m: re.sub(r"\s+", "", m.group(0)).replace(",", ", "),
                  text)
    text = re.sub(r"\{\s*(\"(?:k|at_ns)\"[^{}]*?)\s*\}", lambda m: "{" + re.sub(r"\s+", " ", m.group(1)) + "}",
                  text)
    sys.stdout.write(text + "\n")


if __name__ == "__main__":
    main()
