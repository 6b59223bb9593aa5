#!/usr/bin/python3
"""Writes profile_vectors.json: moves and sequences with limits, and the frames they must give.

Made apart from the C++ planner and in another way: every time and distance here is an exact
fraction (the square roots of the least times are taken to 40 digits and only ever rounded up to
whole milliseconds), and each profile is written as the integral of its speed, phase by phase.
A frame whose exact value lies within 1e-7 of a rounding half is refused, so the doubles of any
front end that follows docs/motion.md round every frame as the exact value does. Run it again
only when a case is added:
    /usr/bin/python3 tests/motion/make_profile_vectors.py > tests/motion/profile_vectors.json
"""
import decimal
import json
import math
import re
import sys
from fractions import Fraction as F

NS = 10 ** 9
decimal.getcontext().prec = 40


def sqrt_up(x):
    """An upper bound of sqrt(x), within 1e-30, as a fraction."""
    root = decimal.Decimal(x.numerator) / decimal.Decimal(x.denominator)
    root = root.sqrt()
    return F(root) + F(1, 10 ** 30)


def period_of(rate):
    return int(math.floor(1e9 / rate + 0.5))


def least(curve, d, v, a, smooth=False):
    """The least time of one servo (seconds, exact or an upper bound within 1e-30); None: the
    curve cannot keep the acceleration limit."""
    if d == 0:
        return F(0)
    if smooth:
        t = F(0)
        if v:
            t = 2 * d / v
        if a:
            t = max(t, sqrt_up(6 * d / a))
        return t
    eased = {"linear": (1, 0), "ease-in": (3, 0), "ease-out": (3, 0), "ease-in-out": (3, 12)}
    if curve in eased:
        speed_share, accel_share = eased[curve]
        if a and not accel_share:
            return None
        t = speed_share * d / v if v else F(0)
        return max(t, sqrt_up(accel_share * d / a)) if a else t
    a = a / 2 if (a and curve == "s-curve") else a
    if v and a:
        return d / v + v / a if d >= v * v / a else 2 * sqrt_up(d / a)
    if v:
        return d / v
    if a:
        return 2 * sqrt_up(d / a)
    return F(0)


def whole_ms(t):
    return max(0, math.ceil(t * 1000 - F(1, 10 ** 6)))


def ramp_distance(curve, cruise, ramp, tau):
    """Distance after tau of a ramp from rest to cruise: the integral of its speed."""
    if curve == "trapezoid":  # speed cruise * tau / ramp
        return cruise * tau * tau / (2 * ramp)
    # s-curve: speed cruise * 2u^2 to half way, then cruise * (1 - 2(1 - u)^2), u = tau / ramp
    u = tau / ramp
    if u <= F(1, 2):
        return cruise * ramp * 2 * u ** 3 / 3
    return cruise * ramp * (F(1, 12) + (u - F(1, 2)) + (2 * (1 - u) ** 3 - F(1, 4)) / 3)


def profile_travel(curve, d, seconds, vmax, t):
    if t >= seconds:
        return F(d)
    # The gentlest shape: ramps as long as the speed limit lets them be.
    ramp = seconds / 2
    if vmax and 2 * d / seconds > vmax:
        ramp = max(F(0), seconds - d / vmax)
    cruise = d / (seconds - ramp)
    if ramp == 0:
        return min(F(d), cruise * t)
    if t < ramp:
        return ramp_distance(curve, cruise, ramp, t)
    if t <= seconds - ramp:
        return cruise * ramp / 2 + cruise * (t - ramp)
    return d - ramp_distance(curve, cruise, ramp, seconds - t)


def hermite(d, seconds, v0, v1, t):
    if t >= seconds:
        return F(d)
    s = t / seconds
    return (2 * s ** 3 - 3 * s ** 2 + 1) * 0 + (s ** 3 - 2 * s ** 2 + s) * seconds * v0 \
        + (-2 * s ** 3 + 3 * s ** 2) * d + (s ** 3 - s ** 2) * seconds * v1


def rounded(x, d):
    frac = x - math.floor(x)
    if abs(frac - F(1, 2)) < F(1, 10 ** 7) and frac != F(1, 2):
        raise SystemExit(f"a frame lies within 1e-7 of a half ({float(x)}): change the case")
    return min(max(math.floor(x + F(1, 2)), 0), d)


def frames_of(start, target, ms, period, travel):
    """travel(i, d, t) is servo i's distance at t seconds."""
    dur = ms * 10 ** 6
    n = 1 if dur == 0 else -(-dur // period)
    out = []
    for k in range(1, n + 1):
        at = min(k * period, dur)
        angles = []
        for i, (s, g) in enumerate(zip(start, target)):
            d = abs(g - s)
            m = d if k == n else rounded(travel(i, d, F(at, NS)), d)
            angles.append(s + m if g >= s else s - m)
        out.append({"at_ns": at, "angles": angles})
    return out


def move_time(start, target, curve, in_ms, limits, smooth=False):
    need, slowest = 0, None
    for i, (s, g) in enumerate(zip(start, target)):
        v, a = (F(x) for x in limits[i]) if i < len(limits) else (F(0), F(0))
        if s == g or not (v or a):
            continue
        t = least(curve, abs(g - s), v, a, smooth)
        if t is None:
            return None, ("cannot", i)
        if whole_ms(t) > need:
            need, slowest = whole_ms(t), i
    if in_ms is not None and in_ms < need:
        return None, ("short", slowest, need)
    return (in_ms if in_ms is not None else need), None


def move_case(name, start, target, curve, in_ms, limits, rate=50):
    period = period_of(rate)
    ms, fault = move_time(start, target, curve, in_ms, limits)
    assert fault is None, name
    seconds = F(ms, 1000)
    if curve in ("trapezoid", "s-curve"):
        def travel(i, d, t):
            v = F(limits[i][0]) if i < len(limits) else F(0)
            return profile_travel(curve, d, seconds, v, t)
    elif curve == "ease-in-out":
        # The easing keeps its shape; the limits set only its time.
        def travel(i, d, t):
            p = t / seconds
            return d * (4 * p ** 3 if p < F(1, 2) else 1 - (2 - 2 * p) ** 3 / 2)
    else:
        raise SystemExit("the other easings jump in speed: their moves are in vectors.json")
    return {"name": name, "start": start, "target": target, "easing": curve, "in_ms": in_ms,
            "limits": limits, "rate": rate, "period_ns": period, "duration_ms": ms,
            "frames": frames_of(start, target, ms, period, travel)}


MOVES = [
    move_case("trapezoid at its speed limit, the other servo on its own gentlest shape",
              [0, 100], [200, 120], "trapezoid", None, [[100, 200]]),
    move_case("trapezoid without cruise: the acceleration limit sets a time of a square root",
              [30], [90], "trapezoid", None, [[0, 200]]),
    move_case("s-curve at both limits (half the mean acceleration of a trapezoid)",
              [10], [250], "s-curve", None, [[120, 300]]),
    move_case("s-curve that never cruises", [200, 50], [130, 51], "s-curve", None,
              [[500, 150], [10, 10]]),
    move_case("the slowest of three servos sets the time; one goes down", [20, 254, 127],
              [220, 0, 140], "trapezoid", None, [[90, 400], [300, 150], [5, 0]]),
    move_case("a time longer than the least: the ramps as long as the speed limit allows",
              [0], [150], "trapezoid", 4000, [[60, 100]]),
    move_case("a time given and no limits: a triangle of speed", [0, 254], [254, 0], "trapezoid",
              400, []),
    move_case("an s-curve in a time given, without limits", [40], [200], "s-curve", 700, []),
    move_case("the serial rate of 5 servos, 46 ms a frame", [127, 127], [10, 240], "s-curve",
              None, [[200, 400], [200, 400]], 1000 / 46),
    move_case("ease-in-out in the least time its peak speed and acceleration allow", [0, 200],
              [180, 20], "ease-in-out", None, [[400, 900], [150, 0]]),
]


def refusal(name, start, target, curve, in_ms, limits):
    ms, fault = move_time(start, target, curve, in_ms, limits)
    assert fault is not None, name
    case = {"name": name, "start": start, "target": target, "easing": curve, "in_ms": in_ms,
            "limits": limits, "fault": fault[0], "servo": fault[1]}
    if fault[0] == "short":
        case["needs_ms"] = fault[2]
    return case


REFUSALS = [
    refusal("a time shorter than the limits allow", [0, 0], [127, 254], "trapezoid", 500,
            [[254, 508], [127, 254]]),
    refusal("an s-curve needs longer than a trapezoid", [0], [100], "s-curve", 1000, [[0, 400]]),
    refusal("linear cannot keep an acceleration limit", [0], [10], "linear", 500, [[0, 100]]),
    refusal("nor can ease-out", [50], [10], "ease-out", None, [[1000, 100]]),
]


def sequence_case(name, motion, sequence, start, rate):
    """Every frame of a version 2 sequence played on time, from the file's own units."""
    period = period_of(rate)
    servos = motion["servos"]
    by_name, table = {}, {}
    for servo_name, s in servos.items():
        a, b = (F(str(x)) for x in s.get("range", [0, 254]))
        per_raw = abs(b - a) / 254
        to_raw = (lambda a, b: lambda v: min(max(math.floor((F(str(v)) - a) * 254 / (b - a)
                                                            + F(1, 2)), 0), 254))(a, b)
        by_name[servo_name] = (s["channel"], to_raw)
        table[s["channel"]] = (F(str(s.get("max_speed", 0))) / per_raw,
                               F(str(s.get("max_accel", 0))) / per_raw)
    limits = [[table[i][0], table[i][1]] if i in table else [0, 0] for i in range(len(start))]
    seq = motion["sequences"][sequence]
    smooth = seq.get("smooth", False)
    loops = seq.get("loop", 1)
    default = motion.get("easing", "trapezoid")
    targets, t, frames = list(start), 0, []
    for _ in range(loops):
        # The loop's poses and times first: a smooth curve's speed at a pose needs the next step.
        points, times = [list(targets)], []
        for step in seq["steps"]:
            named = motion["poses"][step["pose"]] if "pose" in step else step["angles"]
            goal = list(points[-1])
            for servo_name, value in named.items():
                channel, to_raw = by_name[servo_name]
                goal[channel] = to_raw(value)
            curve = step.get("easing", default)
            if smooth and "in_ms" in step:
                ms = step["in_ms"]
            else:
                ms, fault = move_time(points[-1], goal, "trapezoid" if smooth else curve,
                                      step.get("in_ms"), limits, smooth)
                assert fault is None, (name, fault)
            points.append(goal)
            times.append(ms)
        speeds = [[F(0)] * len(start) for _ in points]
        for j in range(1, len(points) - 1):
            if not smooth or seq["steps"][j - 1].get("hold_ms", 0) or not times[j - 1] \
                    or not times[j]:
                continue
            for i in range(len(start)):
                before = F(points[j][i] - points[j - 1][i]) / F(times[j - 1], 1000)
                after = F(points[j + 1][i] - points[j][i]) / F(times[j], 1000)
                if before * after > 0:
                    speeds[j][i] = 2 * before * after / (before + after)
        for j, step in enumerate(seq["steps"]):
            curve = step.get("easing", default)
            seconds = F(times[j], 1000)
            frm, to = points[j], points[j + 1]

            def travel(i, d, at, j=j, frm=frm, to=to, curve=curve, seconds=seconds):
                if smooth:
                    sign = 1 if to[i] >= frm[i] else -1
                    return hermite(d, seconds, max(F(0), sign * speeds[j][i]),
                                   max(F(0), sign * speeds[j + 1][i]), at)
                return profile_travel(curve, d, seconds, limits[i][0], at)

            for f in frames_of(frm, to, times[j], period, travel):
                frames.append({"at_ns": t + f["at_ns"], "angles": f["angles"]})
            t += (times[j] + step.get("hold_ms", 0)) * 10 ** 6
        targets = points[-1]
    return {"name": name, "file": motion, "sequence": sequence, "start": start, "rate": rate,
            "period_ns": period, "frames": frames}


ARM = {
    "format": "kinovex-motion", "version": 2,
    "servos": {
        "base": {"channel": 0, "unit": "deg", "range": [0, 180], "min": 10, "max": 170,
                 "max_speed": 90, "max_accel": 180},
        "elbow": {"channel": 1, "unit": "deg", "range": [180, 0], "max_speed": 120,
                  "max_accel": 400},
        "wrist": {"channel": 2, "unit": "us", "range": [500, 2500], "max_speed": 1500.5},
    },
    "poses": {"out": {"base": 40.5, "elbow": 30, "wrist": 900}, "in": {"base": 150, "elbow": 95}},
    "sequences": {
        "reach": {"steps": [{"pose": "out"}, {"pose": "in", "easing": "s-curve", "hold_ms": 100},
                            {"angles": {"wrist": 2100.25}, "in_ms": 1500}]},
        "wave": {"loop": 2, "smooth": True, "steps": [
            {"angles": {"base": 60}}, {"angles": {"base": 90}, "in_ms": 1000},
            {"angles": {"base": 120, "elbow": 60}, "in_ms": 2000},
            {"angles": {"base": 90}, "in_ms": 1500, "hold_ms": 200}]},
    },
}

SEQUENCES = [
    sequence_case("version 2 in degrees and microseconds, limits set the times", ARM, "reach",
                  [127, 127, 127], 50),
    sequence_case("a smooth sequence through its poses, two loops", ARM, "wave", [100, 20, 200],
                  50),
]


def main():
    doc = {
        "about": "Profile test vectors: see docs/motion.md (profiles, the smooth curve). Limits "
                 "are [max_speed, max_accel] in raw units a second (squared), 0 for none; times "
                 "in ns from the move's (or the sequence's) start; duration_ms null: the least "
                 "the limits allow. Made by make_profile_vectors.py.",
        "moves": MOVES,
        "refusals": REFUSALS,
        "sequences": SEQUENCES,
    }
    text = json.dumps(doc, indent=1, default=float)
    text = re.sub(r"\[[-0-9.,\s]*\]", lambda m: re.sub(r"\s+", "", m.group(0)).replace(",", ", "),
                  text)
    text = re.sub(r"\{\s*(\"at_ns\"[^{}]*?)\s*\}",
                  lambda m: "{" + re.sub(r"\s+", " ", m.group(1)) + "}", text)
    sys.stdout.write(text + "\n")


if __name__ == "__main__":
    main()
