"""The motion core gives exactly the frames of the shared vectors (tests/motion/vectors.json, the
C++ and C tests' data too), and its player sends them on one timeline: through the package's
binding, with a fake device and a fake clock."""

import json
import pathlib
import signal
import threading

import pytest

import kinovex
from kinovex import _playing

DATA = pathlib.Path(__file__).resolve().parents[2] / "tests/motion"
VECTORS = json.loads((DATA / "vectors.json").read_text())
# Sequences of version 2 files with limited profiles, from a generator apart from the core.
PROFILED = json.loads((DATA / "profile_vectors.json").read_text())["sequences"]
MOVES = VECTORS["moves"]
SEQUENCES = VECTORS.get("sequences", [])
MS = 1_000_000


class FakeClock:
    """Starts at 0; a wait moves it to the time waited for; stops after `stop_after` waits."""

    def __init__(self, stop_after=None):
        self.t = 0
        self.waits = 0
        self.stop_after = stop_after
        self.stop = threading.Event()

    def now(self):
        return self.t

    def wait_until(self, due):
        if self.stop_after is not None and self.waits >= self.stop_after:
            self.stop.set()
            return
        self.waits += 1
        self.t = max(self.t, due)


class FakeDevice:
    """Reads back `start` at speed 254, the speed of the plays here, so that their end gives back
    nothing (a play ends with one more exchange when the speeds it read differ from those it
    sent); each setServos takes exchange_us[i] on the clock; `during` (frame number: function)
    runs while that frame is being sent."""

    def __init__(self, clock, start, exchange_us=(0,), speeds=None):
        self.clock, self.start, self.exchange_us = clock, list(start), list(exchange_us)
        self.speeds = list(speeds) if speeds is not None else [254] * len(start)
        self.sent = []  # (time, angles, speeds)
        self.reads = 0
        self.during = {}

    def get_servos(self, angles, speeds, count):
        self.reads += 1
        for i in range(count):
            angles[i], speeds[i] = self.start[i], self.speeds[i]

    def set_servos(self, angles, speeds, count):
        self.sent.append((self.clock.t, angles[:count], speeds[:count]))
        self.during.get(len(self.sent), lambda: None)()
        i = min(len(self.sent) - 1, len(self.exchange_us) - 1)
        self.clock.t += self.exchange_us[i] * 1000

    def at_rest(self):
        return True

    def set_limits(self, servo, minimum, maximum):
        pass


class _Recorder:
    """A Controller's place for the operations: its transport and servo count."""

    interface, max_servos = "usb", 127


@pytest.fixture
def fake(monkeypatch):
    """fake(start, exchange_us=(0,), stop_after=None): the (device, clock) every play of the
    test runs on."""
    made = []

    def make(start, exchange_us=(0,), stop_after=None):
        clock = FakeClock(stop_after)
        device = FakeDevice(clock, start, exchange_us)
        made.append((device, clock))
        return device, clock

    def session(controller, stop):
        device, clock = made[-1]
        return _playing._Session(device, controller.interface, clock.stop, clock)

    monkeypatch.setattr(_playing, "_session", session)
    return make


def _frames(case):
    targets = dict(enumerate(case["target"]))
    return _playing.plan_move(case["start"], targets, case["duration_ms"] / 1000,
                              case["easing"], case["rate"])


@pytest.mark.parametrize("case", MOVES, ids=[c["name"] for c in MOVES])
def test_frames_of_the_shared_vectors(case):
    frames = _frames(case)
    assert [{"k": k, "at_ns": f.at_ns, "angles": f.angles}
            for k, f in enumerate(frames, 1)] == case["frames"]
    assert frames[0].at_ns == min(case["period_ns"], case["duration_ms"] * MS)
    # The frame due at a time is the latest planned at or before it.
    assert [[now, sum(f.at_ns <= now for f in frames)] for now, _ in case.get("due", [])] == \
        case.get("due", [])


@pytest.mark.parametrize("case", [c for c in MOVES if "sent" in c],
                         ids=[c["name"] for c in MOVES if "sent" in c])
def test_late_exchanges_send_the_frame_then_due(case, fake):
    servos = len(case["start"])
    device, clock = fake(case["start"], case["exchange_us"])
    played = _playing.move(_Recorder(), dict(enumerate(case["target"])),
                           case["duration_ms"] / 1000, case["easing"], 254, case["rate"],
                           servos, None)
    planned = [f.angles for f in _frames(case)]
    assert [angles for _, angles, _ in device.sent] == [planned[k - 1] for k in case["sent"]]
    assert played.frames == len(case["sent"]) and not played.stopped
    assert device.reads == 1


def test_the_end_gives_back_the_speeds_read(fake):
    # The core's rule, through the binding: the servo moved goes at the move's speed, the other
    # keeps its own, and one more exchange gives the moved one its own back.
    device, clock = fake([0, 0])
    device.speeds = [20, 30]
    played = _playing.move(_Recorder(), {0: 100}, 0.1, "linear", 200, 50, 2, None)
    assert played.frames == 5
    assert [speeds for _, _, speeds in device.sent] == [[200, 30]] * 5 + [[20, 30]]
    assert device.sent[-1][1] == device.sent[-2][1] == [100, 0]


def test_tiny_rate_gives_one_frame_a_move():
    # As the C++ planner: the period is bounded, not an infinity that no integer holds.
    for rate in (1e-3, 1e-10, 1e-18, 1e-300):
        frames = _playing.plan_move([0, 100], {0: 254}, 600, "linear", rate)
        assert [(f.at_ns, f.angles) for f in frames] == [(600_000_000_000, [254, 100])], rate


def test_serial_default_period():
    # The longest "s" request for n servos and "k\n", 10 bits a byte at 9600 baud, rounded up.
    firsts = [_playing.plan_move([0] * n, {0: 254}, 1.0, interface="uart")[0].at_ns // MS
              for n in (1, 5, 31)]
    assert firsts == [13, 46, 263]
    vector = next(c for c in MOVES if c["name"].startswith("serial default for 5"))
    assert _playing.plan_move([0] * 5, {0: 254}, 1.0, interface="uart")[0].at_ns == \
        vector["period_ns"]


def _timeline(start, steps, loops, interface="usb", read_speed=254):
    """The frames of a sequence put together from single moves: step j starts when the earlier
    steps' moves and holds have passed, from where they left the servos; the servos it moves at
    its speed, the others at theirs (read_speed until a step has moved them)."""
    frames, targets, begin = [], list(start), 0
    speeds = [read_speed] * len(start)
    for _ in range(loops):
        for angles, in_ms, hold_ms, easing, speed in steps:
            goal = list(targets)
            for servo, angle in angles.items():
                goal[servo] = angle
                speeds[servo] = speed
            move = _playing.plan_move(targets, angles, in_ms / 1000, easing,
                                      interface=interface)
            frames += [(begin + f.at_ns, f.angles, list(speeds)) for f in move]
            targets, begin = goal, begin + (in_ms + hold_ms) * MS
    return frames


def _without_restore(sent, read_speeds):
    """The frames of a play, less the exchange that ends it: the last frame's targets with the
    speeds read at the start."""
    assert sent[-1][1] == sent[-2][1] and sent[-1][2] == read_speeds, sent[-2:]
    return sent[:-1]


MOTION = {
    "format": "kinovex-motion", "version": 1, "servos": 3, "speed": 180,
    "poses": {"up": {"0": 200, "1": 60}, "down": {"0": 40}},
    "sequences": {"nod": {"loop": 2, "steps": [
        {"pose": "up", "in_ms": 70, "easing": "ease-out"},
        {"pose": "down", "in_ms": 50, "hold_ms": 30},
        {"angles": {"2": 99}, "speed": 100},
        {"pose": "up", "in_ms": 45, "easing": "ease-in-out", "hold_ms": 5}]}},
}


def test_a_sequence_is_one_timeline(fake):
    motion = kinovex.Motion.loads(json.dumps(MOTION))
    device, clock = fake([127, 127, 127])
    played = _playing.play(_Recorder(), motion, None, None, None, None)
    steps = [({0: 200, 1: 60}, 70, 0, "ease-out", 180), ({0: 40}, 50, 30, "linear", 180),
             ({2: 99}, 0, 0, "linear", 100), ({0: 200, 1: 60}, 45, 5, "ease-in-out", 180)]
    sent = _without_restore(device.sent, [254] * 3)
    assert sent == _timeline([127, 127, 127], steps, 2)
    assert device.reads == 1
    assert played == kinovex.Played(len(sent), False, 'sequence "nod", loop 2 of 2, step '
                                    '4 of 4 (pose "up"), frame 3 of 3', 0.0)
    # The plan is what the play sends.
    planned = _playing.plan_sequence(motion, "nod", [127, 127, 127])
    assert [(f.at_ns, f.angles) for f in planned] == [(t, a) for t, a, _ in sent]
    assert [(f.loop, f.step) for f in planned[:3]] == [(1, 1), (1, 1), (1, 1)]


@pytest.mark.parametrize("case", SEQUENCES, ids=[c["name"] for c in SEQUENCES])
def test_sequences_of_the_shared_vectors(case, fake):
    # Played on time: exchanges take no time, so every frame of every step is sent.
    motion = kinovex.Motion.loads(json.dumps(case["file"]))
    device, clock = fake(case["start"])
    device.speeds = [7] * len(case["start"])
    _playing.play(_Recorder(), motion, case["sequence"], case.get("loop"), case["rate"], None)
    sent = _without_restore(device.sent, device.speeds)
    assert [{"at_ns": t, "angles": a} for t, a, _ in sent] == \
        [{"at_ns": f["at_ns"], "angles": f["angles"]} for f in case["frames"]]
    # The servos a frame's step moves at its speed; the others keep the one they had.
    held = list(device.speeds)
    for (_, _, speeds), frame in zip(sent, case["frames"]):
        assert frame["speed"] in speeds
        assert all(s in (frame["speed"], h) for s, h in zip(speeds, held)), (speeds, frame)
        held = speeds
    assert device.reads == 1
    planned = _playing.plan_sequence(motion, case["sequence"], case["start"], case["rate"],
                                     case.get("loop"))
    assert [{"at_ns": f.at_ns, "angles": f.angles} for f in planned] == \
        [{"at_ns": f["at_ns"], "angles": f["angles"]} for f in case["frames"]]


@pytest.mark.parametrize("case", PROFILED, ids=[c["name"] for c in PROFILED])
def test_profiled_sequences_of_the_shared_vectors(case, fake):
    motion = kinovex.Motion.loads(json.dumps(case["file"]))
    planned = _playing.plan_sequence(motion, case["sequence"], case["start"], case["rate"])
    assert [{"at_ns": f.at_ns, "angles": f.angles} for f in planned] == case["frames"]
    device, clock = fake(case["start"])
    _playing.play(_Recorder(), motion, case["sequence"], None, case["rate"], None)
    assert [{"at_ns": t, "angles": a} for t, a, _ in device.sent] == case["frames"]


def test_a_stop_between_frames_sends_nothing_more(fake):
    device, clock = fake([0, 5], stop_after=4)
    played = _playing.move(_Recorder(), {0: 100}, 0.2, "linear", 254, None, 2, None)
    assert played.stopped and played.frames == 4 == len(device.sent)
    assert played.where == "the move, after frame 4 of 10"
    assert device.sent[-1][1] == [40, 5]


def test_ctrl_c_ends_a_play_between_frames(fake):
    # SIGINT while frame 3 is sent: the play ends before frame 4, then KeyboardInterrupt is
    # raised, and Ctrl-C is Python's own again.
    device, clock = fake([0, 5])
    device.during[3] = lambda: signal.raise_signal(signal.SIGINT)
    with pytest.raises(KeyboardInterrupt):
        _playing.move(_Recorder(), {0: 100}, 0.2, "linear", 254, None, 2, None)
    assert len(device.sent) == 3
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_a_device_failure_names_the_frame(fake):
    device, clock = fake([0, 5])

    def broken():
        raise kinovex.WriteError("set_servos: the cable")

    device.during[2] = broken
    with pytest.raises(kinovex.WriteError) as raised:
        _playing.move(_Recorder(), {0: 100}, 0.2, "linear", 254, None, 2, None)
    assert str(raised.value) == "the move, frame 2 of 10: set_servos: the cable"
    assert len(device.sent) == 2
