"""The planner gives exactly the frames of the shared vectors (tests/motion/vectors.json, the C++
tests' data too), and the player sends them on one timeline; no device, a fake clock."""

import json
import pathlib

import pytest

import kinovex
from kinovex import _planner, _player

VECTORS = json.loads((pathlib.Path(__file__).resolve().parents[2] / "tests/motion/vectors.json")
                     .read_text())
MOVES = VECTORS["moves"]
SEQUENCES = VECTORS.get("sequences", [])


class FakeClock:
    """Starts at 0; a wait moves it to the time waited for; stops after `stop_after` waits."""

    def __init__(self, stop_after=None):
        self.t = 0
        self.waits = 0
        self.stop_after = stop_after

    def now(self):
        return self.t

    def stopped(self):
        return self.stop_after is not None and self.waits >= self.stop_after

    def wait_until(self, due):
        if self.stopped():
            return False
        self.waits += 1
        self.t = max(self.t, due)
        return True


class FakeDevice:
    """Reads back `start`; each setServos takes exchange_us[i] on the clock."""

    def __init__(self, clock, start, exchange_us=(0,)):
        self.clock, self.start, self.exchange_us = clock, list(start), list(exchange_us)
        self.sent = []  # (time, angles, speeds)
        self.reads = 0

    def get_servos(self, count):
        self.reads += 1
        return [kinovex.Servo(a, 0) for a in self.start[:count]]

    def set_servos(self, angles, speeds):
        self.sent.append((self.clock.t, list(angles), list(speeds)))
        i = min(len(self.sent) - 1, len(self.exchange_us) - 1)
        self.clock.t += self.exchange_us[i] * 1000


def _move(case):
    return _planner.Move(case["start"], case["target"], case["duration_ms"], case["easing"],
                         _planner.period_from_rate(case["rate"]))


@pytest.mark.parametrize("case", MOVES, ids=[c["name"] for c in MOVES])
def test_frames_of_the_shared_vectors(case):
    move = _move(case)
    assert _planner.period_from_rate(case["rate"]) == case["period_ns"]
    assert [{"k": k, "at_ns": move.due_at(k), "angles": move.frame(k)}
            for k in range(1, move.frame_count + 1)] == case["frames"]
    assert [[now, move.due_frame(now)] for now, _ in case.get("due", [])] == case.get("due", [])


@pytest.mark.parametrize("case", [c for c in MOVES if "sent" in c],
                         ids=[c["name"] for c in MOVES if "sent" in c])
def test_late_exchanges_send_the_frame_then_due(case):
    servos = len(case["start"])
    targets = [(i, a) for i, a in enumerate(case["target"])]
    step = _planner.PlanStep(targets, case["duration_ms"], 0, case["easing"], 254, "")
    playback = _planner.Playback([step], 1, case["period_ns"], servos, "the move")
    clock = FakeClock()
    device = FakeDevice(clock, case["start"], case["exchange_us"])
    played = _player.run(playback, device, clock)
    move = _move(case)
    sent_k = [move.due_frame(t) for t, _, _ in device.sent]
    assert sent_k == case["sent"]
    assert [angles for _, angles, _ in device.sent] == [move.frame(k) for k in case["sent"]]
    assert played.frames == len(case["sent"]) and not played.stopped
    assert device.reads == 1


def test_tiny_rate_gives_one_frame_a_move():
    # As the C++ planner: the period is bounded, not an infinity that no integer holds.
    assert _planner.period_from_rate(0.001) == 1_000_000_000_000
    for rate in (1e-3, 1e-10, 1e-18, 1e-300):
        period = _planner.period_from_rate(rate)
        assert 600_000_000_000 <= period <= 10**18, rate
        move = _planner.Move([0, 100], [254, 100], 600_000, "linear", period)
        assert move.frame_count == 1 and move.due_at(1) == 600_000_000_000, rate
        assert move.frame(1) == [254, 100], rate


def test_serial_default_period():
    # The longest "s" request for n servos and "k\n", 10 bits a byte at 9600 baud, rounded up.
    assert [_planner.serial_period(n) // 1_000_000 for n in (1, 5, 31)] == [13, 46, 263]
    vector = next(c for c in MOVES if c["name"].startswith("serial default for 5"))
    assert _planner.serial_period(5) == vector["period_ns"]


def _timeline(start, steps, loops, period):
    """The frames of a sequence put together from single moves: step j starts when the earlier
    steps' moves and holds have passed, from where they left the servos."""
    frames, targets, begin = [], list(start), 0
    for _ in range(loops):
        for angles, in_ms, hold_ms, easing, speed in steps:
            goal = list(targets)
            for servo, angle in angles.items():
                goal[servo] = angle
            move = _planner.Move(targets, goal, in_ms, easing, period)
            frames += [(begin + move.due_at(k), move.frame(k), [speed] * len(start))
                       for k in range(1, move.frame_count + 1)]
            targets, begin = goal, begin + (in_ms + hold_ms) * 1_000_000
    return frames


MOTION = {
    "format": "kinovex-motion", "version": 1, "servos": 3, "speed": 180,
    "poses": {"up": {"0": 200, "1": 60}, "down": {"0": 40}},
    "sequences": {"nod": {"loop": 2, "steps": [
        {"pose": "up", "in_ms": 70, "easing": "ease-out"},
        {"pose": "down", "in_ms": 50, "hold_ms": 30},
        {"angles": {"2": 99}, "speed": 100},
        {"pose": "up", "in_ms": 45, "easing": "ease-in-out", "hold_ms": 5}]}},
}


class _Recorder:
    """A Controller's place for _player.play: its transport and servo count, a fake device."""

    interface, max_servos = "usb", 127

    def __init__(self, device):
        self.device = device

    def get_servos(self, count):
        return self.device.get_servos(count)

    def set_servos(self, angles, speeds):
        self.device.set_servos(angles, speeds)


def test_a_sequence_is_one_timeline(monkeypatch):
    motion = kinovex.Motion.loads(json.dumps(MOTION))
    clock = FakeClock()
    monkeypatch.setattr(_player, "SystemClock", lambda stop: clock)
    device = FakeDevice(clock, [127, 127, 127])
    played = _player.play(_Recorder(device), motion, None, None, None, None)
    period = _planner.USB_PERIOD_NS
    steps = [({0: 200, 1: 60}, 70, 0, "ease-out", 180), ({0: 40}, 50, 30, "linear", 180),
             ({2: 99}, 0, 0, "linear", 100), ({0: 200, 1: 60}, 45, 5, "ease-in-out", 180)]
    assert device.sent == _timeline([127, 127, 127], steps, 2, period)
    assert device.reads == 1
    assert played == kinovex.Played(len(device.sent), False, 'sequence "nod", loop 2 of 2, step '
                                    '4 of 4 (pose "up"), frame 3 of 3', 0.0)


@pytest.mark.parametrize("case", SEQUENCES, ids=[c["name"] for c in SEQUENCES])
def test_sequences_of_the_shared_vectors(case, monkeypatch):
    # Played on time: exchanges take no time, so every frame of every step is sent.
    motion = kinovex.Motion.loads(json.dumps(case["file"]))
    assert _planner.period_from_rate(case["rate"]) == case["period_ns"]
    clock = FakeClock()
    monkeypatch.setattr(_player, "SystemClock", lambda stop: clock)
    device = FakeDevice(clock, case["start"])
    _player.play(_Recorder(device), motion, case["sequence"], case.get("loop"), case["rate"],
                 None)
    assert [{"at_ns": t, "angles": a, "speed": s[0]} for t, a, s in device.sent] == \
        case["frames"]
    assert all(len(set(s)) == 1 for _, _, s in device.sent) and device.reads == 1


def test_a_stop_between_frames_sends_nothing_more():
    step = _planner.PlanStep([(0, 100)], 200, 0, "linear", 254, "")
    playback = _planner.Playback([step], 1, _planner.USB_PERIOD_NS, 2, "the move")
    clock = FakeClock(stop_after=4)
    device = FakeDevice(clock, [0, 5])
    played = _player.run(playback, device, clock)
    assert played.stopped and played.frames == 4 == len(device.sent)
    assert played.where == "the move, after frame 4 of 10"
    assert device.sent[-1][1] == [40, 5]
