"""Timed moves: which frames a move sends, and when. Pure arithmetic, no clock and no device.

Every rounding and every order of operations here is the one the C++ planner uses (and that
tests/motion/vectors.json records), so both front ends send the same frames: integer
nanoseconds for times, IEEE doubles multiplied left to right for the easing curves.
"""

import math
from typing import List, NamedTuple, Optional, Sequence

MS = 1_000_000  # nanoseconds
USB_PERIOD_NS = 20 * MS  # 50 frames a second
MAX_RATE = 1000.0
# 31 years: far beyond the longest move; the C++ planner's bound, so both give the same period.
MAX_PERIOD_NS = 10**18


def period_from_rate(rate: float) -> int:
    """The frame period in ns for a rate in frames a second (0 < rate <= 1000), to the nearest
    ns (halves up: not round(), which rounds halves to even). A rate so small that the period
    passes MAX_PERIOD_NS (1e9 / 1e-300 is infinite) gives that: one frame a move."""
    period = 1e9 / rate + 0.5
    return math.floor(period) if period < MAX_PERIOD_NS else MAX_PERIOD_NS


def serial_period(servos: int) -> int:
    """What a 9600-baud line carries: the longest all-servo request for `servos` servos and its
    two-byte acknowledgement, ten bits a byte, rounded up to whole milliseconds."""
    return ((8 * servos + 4) * 10 * 1000 + 9599) // 9600 * MS


def ease(easing: str, p: float) -> float:
    """The eased progress for a progress p in [0, 1] (cubic curves)."""
    if easing == "linear":
        return p
    if easing == "ease-in":
        return p * p * p
    if easing == "ease-out":
        q = 1.0 - p
        return 1.0 - q * q * q
    if easing == "ease-in-out":
        if p < 0.5:
            return 4.0 * p * p * p
        q = 2.0 - 2.0 * p
        return 1.0 - q * q * q / 2.0
    raise ValueError(f"no easing {easing!r}")


class Move:
    """One timed move of every servo of a frame from start to target (a servo that is not part
    of the move has its target equal to its start)."""

    def __init__(self, start: Sequence[int], target: Sequence[int], duration_ms: int,
                 easing: str, period_ns: int) -> None:
        self.start = list(start)
        self.target = list(target)
        self.easing = easing
        self.duration = duration_ms * MS
        self.period = max(period_ns, 1)
        self.frame_count = 1 if self.duration == 0 else (
            (self.duration + self.period - 1) // self.period)

    def due_at(self, k: int) -> int:
        """When frame k (1 to frame_count) is due, in ns from the move's start."""
        return min(k * self.period, self.duration)

    def due_frame(self, now: int) -> int:
        """The latest frame due at now (0 when none is yet): a late frame is replaced by it."""
        if now >= self.duration:
            return self.frame_count
        return now // self.period

    def frame(self, k: int) -> List[int]:
        """The angles of frame k; the last frame is the targets exactly."""
        if k >= self.frame_count:
            return list(self.target)
        e = ease(self.easing, float(self.due_at(k)) / float(self.duration))
        angles = []
        for start, target in zip(self.start, self.target):
            distance = abs(target - start)
            step = min(max(int(math.floor(float(distance) * e + 0.5)), 0), distance)
            angles.append(start + step if target >= start else start - step)
        return angles


class PlanStep(NamedTuple):
    """One timed move of a play: the servos that move (the others keep their targets), how, and
    how long to wait after arriving."""

    angles: Sequence[tuple]  # (servo, angle)
    in_ms: int
    hold_ms: int
    easing: str
    speed: int
    label: str  # for messages: 'pose "wave"', "angles", ""


class Playback:
    """A move or a sequence being played, one frame at a time, on one timeline from its start,
    so that a late frame never stretches the rest. loops 0 plays until stopped."""

    def __init__(self, steps: Sequence[PlanStep], loops: int, period_ns: int, servos: int,
                 what: str) -> None:
        self.steps = list(steps)
        self.loops = loops
        self.period = period_ns
        self.servos = servos
        self.what = what
        self.targets = [0] * servos
        self.move: Optional[Move] = None
        self.step_index = 0
        self.loop = 1
        self.sent = 0  # frames of the current move sent
        self.t0 = 0
        self.offset = 0  # the current step's start, from t0
        self.begun = False
        self.done = not self.steps
        self.frames_sent = 0
        self.lateness: List[int] = []

    def begin(self, targets: Sequence[int]) -> None:
        """The one read of the controller: where every servo is headed."""
        self.targets = list(targets)
        self.begun = True

    def start(self, now: int) -> None:
        """The timeline starts at now (ns), once the read has returned."""
        self.t0 = now
        self.offset = 0
        if not self.done and self.begun:
            self._start_step()

    def _start_step(self) -> None:
        goal = list(self.targets)
        for servo, angle in self.steps[self.step_index].angles:
            if servo < len(goal):
                goal[servo] = angle
        step = self.steps[self.step_index]
        self.move = Move(self.targets, goal, step.in_ms, step.easing, self.period)
        self.sent = 0

    def next_due(self) -> int:
        """When the next frame is due (ns on the clock of start()); only while not done."""
        if self.move is None:
            return self.t0
        return self.t0 + self.offset + self.move.due_at(self.sent + 1)

    def due(self, now: int) -> Optional[List[int]]:
        """The frame to send at now, if one is due: the latest, so a late frame is replaced."""
        if self.done or self.move is None:
            return None
        k = self.move.due_frame(now - self.t0 - self.offset)
        return self.move.frame(k) if k > self.sent else None

    @property
    def speed(self) -> int:
        return self.steps[self.step_index].speed

    def sent_frame(self, now: int, angles: List[int]) -> None:
        """The frame that due(now) gave was sent; moves on to what follows it."""
        assert self.move is not None
        k = self.move.due_frame(now - self.t0 - self.offset)
        self.lateness.append(now - (self.t0 + self.offset + self.move.due_at(k)))
        self.frames_sent += 1
        self.sent = k
        self.targets = angles
        if k < self.move.frame_count:
            return
        # Arrived: the hold is only time on the timeline; the next step starts after it.
        self.offset += self.move.duration + self.steps[self.step_index].hold_ms * MS
        self.step_index += 1
        if self.step_index == len(self.steps):
            self.step_index = 0
            if self.loops != 0 and self.loop >= self.loops:
                self.step_index = len(self.steps) - 1
                self.done = True
                return
            self.loop += 1
        self._start_step()

    def failed_frame(self, now: int) -> None:
        """The frame that due(now) gave could not be sent: nothing more is."""
        if self.move is not None:
            self.sent = self.move.due_frame(now - self.t0 - self.offset)
        self.done = True

    def _place(self) -> str:
        text = self.what
        if len(self.steps) > 1 or self.loops != 1:
            text += f", loop {self.loop}"
            if self.loops != 0:
                text += f" of {self.loops}"
            text += f", step {self.step_index + 1} of {len(self.steps)}"
        if self.steps and self.steps[self.step_index].label:
            text += f" ({self.steps[self.step_index].label})"
        return text

    def where(self) -> str:
        """Where the play is: after a failure the frame that failed, else the last one sent."""
        if not self.begun or self.move is None:
            return f"{self.what}, reading the servos"
        return f"{self._place()}, frame {self.sent} of {self.move.frame_count}"

    def stopped_where(self) -> str:
        """Where a stop left the play."""
        if not self.begun or self.move is None or self.sent == 0:
            where = self.what if not self.begun or self.move is None else self._place()
            return f"{where}, before its first frame"
        return f"{self._place()}, after frame {self.sent} of {self.move.frame_count}"
