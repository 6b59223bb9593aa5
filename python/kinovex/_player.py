"""Playing timed moves and sequences on a controller: the frames of a Playback, each sent when
it is due, with a stop between frames. Behind Controller.move, pose, play, capture and apply."""

import math
import numbers
import threading
import time
from typing import Any, Dict, List, Mapping, NamedTuple, Optional

from ._errors import KinovexError
from ._json import printable
from ._motion import Motion
from ._motion_file import EASINGS, MAX_DURATION_MS, MotionError, check_name
from ._planner import MAX_RATE, USB_PERIOD_NS, PlanStep, Playback, period_from_rate, \
    serial_period
from ._values import _byte


class Played(NamedTuple):
    """How a move or a sequence ended."""

    frames: int  # frames sent
    stopped: bool  # True when the stop event ended it
    where: str  # where it ended, as kinovex-motion says it
    largest_lateness: float  # seconds: how late the latest frame went out


class SystemClock:
    """Monotonic nanoseconds; a wait ends early when `stop` is set (and on KeyboardInterrupt,
    which propagates)."""

    def __init__(self, stop: Optional[threading.Event]) -> None:
        self.stop = stop

    def now(self) -> int:
        return time.monotonic_ns()

    def stopped(self) -> bool:
        return self.stop is not None and self.stop.is_set()

    def wait_until(self, due: int) -> bool:
        """False when stopped before due."""
        while True:
            if self.stopped():
                return False
            remaining = due - time.monotonic_ns()
            if remaining <= 0:
                return True
            if self.stop is not None:
                self.stop.wait(remaining / 1e9)
            else:
                time.sleep(remaining / 1e9)


def _with_place(error: KinovexError, where: str) -> KinovexError:
    return type(error)(f"{where}: {error}", error.code)


def run(playback: Playback, device: Any, clock: Any) -> Played:
    """Plays to the end, or until clock.wait_until says stop. device: get_servos(count) and
    set_servos(angles, speeds), as a Controller. A device failure raises its KinovexError,
    led by where the play was; nothing more is sent after it."""
    if clock.stopped():
        return Played(0, True, playback.stopped_where(), 0.0)
    try:
        servos = device.get_servos(playback.servos)
    except KinovexError as error:
        raise _with_place(error, playback.where()) from None
    playback.begin([s.angle for s in servos])
    playback.start(clock.now())
    while not playback.done:
        if not clock.wait_until(playback.next_due()):
            return _played(playback, True)
        now = clock.now()
        frame = playback.due(now)
        if frame is None:
            continue
        try:
            device.set_servos(frame, [playback.speed] * playback.servos)
        except KinovexError as error:
            playback.failed_frame(now)
            raise _with_place(error, playback.where()) from None
        playback.sent_frame(now, frame)
    return _played(playback, False)


def _played(playback: Playback, stopped: bool) -> Played:
    where = playback.stopped_where() if stopped else playback.where()
    late = max(playback.lateness, default=0) / 1e9
    return Played(playback.frames_sent, stopped, where, late)


# --- values, checked before anything is sent --------------------------------------------------

def _number(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    number = float(value)
    if math.isnan(number):
        raise ValueError(f"{name} must be a number, not nan")
    return number


def duration_ms(value: Any, name: str = "duration") -> int:
    """Seconds as whole milliseconds, to the nearest; 0 to 600 s."""
    seconds = _number(name, value)
    if not 0 <= seconds <= MAX_DURATION_MS / 1000:
        raise ValueError(f"{name} must be 0 to {MAX_DURATION_MS // 1000} seconds, not {value!r}")
    return int(math.floor(seconds * 1000 + 0.5))


def easing_name(value: Any) -> str:
    if value not in EASINGS or not isinstance(value, str):
        raise ValueError(f"easing must be one of {', '.join(EASINGS)}, not {value!r}")
    return value


def frame_period(rate: Any, transport: str, servos: int) -> int:
    """The frame period in ns: from rate (frames a second, above 0 and up to 1000), else 50 a
    second over USB and what 9600 baud carries for `servos` servos over serial."""
    if rate is None:
        return USB_PERIOD_NS if transport == "usb" else serial_period(servos)
    number = _number("rate", rate)
    if not 0 < number <= MAX_RATE:
        raise ValueError(f"rate must be above 0 and at most {MAX_RATE:g} frames a second, not "
                         f"{rate!r}")
    return period_from_rate(number)


def _stop_event(stop: Any) -> Optional[threading.Event]:
    if stop is not None and not callable(getattr(stop, "is_set", None)):
        raise TypeError(f"stop must be a threading.Event, not {type(stop).__name__}")
    return stop


def _motion(value: Any) -> Motion:
    if not isinstance(value, Motion):
        raise TypeError(f"motion must be a kinovex.Motion, not {type(value).__name__}")
    return value


def _servo_count(controller: Any, servos: int, origin: str) -> int:
    if servos > controller.max_servos:
        raise ValueError(f"{servos} servos: the {controller.interface} transport carries at most "
                         f"{controller.max_servos} ({origin})")
    return servos


def _label(name: str) -> str:
    return f'pose "{printable(name)}"'


# --- the operations ------------------------------------------------------------------------

def move(controller: Any, angles: Mapping[int, int], duration: Any, easing: Any, speed: Any,
         rate: Any, servos: Any, stop: Any) -> Played:
    count = _byte("servos", servos, "servos 1 to the transport's count", 255)
    if count == 0:
        raise ValueError("servos must be 1 or more")
    _servo_count(controller, count, "servos=")
    if not isinstance(angles, Mapping):
        raise TypeError(f"angles must be a mapping of servo to angle, not "
                        f"{type(angles).__name__}")
    if not angles:
        raise ValueError("angles names no servo: give {servo: angle, ...}")
    targets = []
    for servo, angle in angles.items():
        number = _byte("servo", servo, "a servo number is one byte")
        if number >= count:
            raise ValueError(f"no servo {number} of {count} (give servos=)")
        targets.append((number, _byte(f"angles[{number}]", angle, "a move's angle", 254)))
    step = PlanStep(targets, duration_ms(duration), 0, easing_name(easing),
                    _byte("speed", speed, "the controller takes 0 to 254", 254), "")
    playback = Playback([step], 1, frame_period(rate, controller.interface, count), count,
                        "the move")
    return run(playback, controller, SystemClock(_stop_event(stop)))


def pose(controller: Any, motion: Any, name: Any, duration: Any, easing: Any, rate: Any,
         stop: Any) -> Played:
    motion = _motion(motion)
    poses = motion.poses
    if name not in poses:
        raise ValueError(f'no pose {name!r} in the motion (it has {", ".join(map(repr, poses))})'
                         if poses else f"no pose {name!r}: the motion has no poses")
    count = _servo_count(controller, motion.servos, "the motion's servos")
    step = PlanStep(sorted(poses[name].items()), duration_ms(0 if duration is None else duration),
                    0, easing_name(easing), motion.speed, _label(name))
    playback = Playback([step], 1, frame_period(rate, controller.interface, count), count,
                        "the move")
    return run(playback, controller, SystemClock(_stop_event(stop)))


def play(controller: Any, motion: Any, sequence: Any, loop: Any, rate: Any, stop: Any) -> Played:
    motion = _motion(motion)
    sequences = motion.sequences
    if sequence is None:
        if len(sequences) != 1:
            names = ", ".join(f'"{printable(s)}"' for s in sequences)
            raise ValueError("the motion has no sequences" if not sequences else
                             f"the motion has {len(sequences)} sequences ({names}): name one")
        sequence = next(iter(sequences))
    elif sequence not in sequences:
        raise ValueError(f"no sequence {sequence!r} in the motion")
    chosen = sequences[sequence]
    if loop is None:
        loops = chosen.loop
    elif isinstance(loop, bool) or not isinstance(loop, int):
        raise TypeError(f"loop must be an int, not {type(loop).__name__}")
    elif not 0 <= loop <= 1000000:
        raise ValueError(f"loop must be 0 (until stopped) to 1000000, not {loop}")
    else:
        loops = loop
    count = _servo_count(controller, motion.servos, "the motion's servos")
    poses = motion.poses
    steps: List[PlanStep] = []
    for s in chosen.steps:
        angles = poses[s.pose] if s.pose is not None else s.angles
        steps.append(PlanStep(list(angles.items()), s.in_ms, s.hold_ms, s.easing,
                              motion.speed if s.speed is None else s.speed,
                              _label(s.pose) if s.pose is not None else "angles"))
    playback = Playback(steps, loops, frame_period(rate, controller.interface, count), count,
                        f'sequence "{printable(sequence)}"')
    return run(playback, controller, SystemClock(_stop_event(stop)))


def capture(controller: Any, motion: Any, name: Any) -> Dict[int, int]:
    motion = _motion(motion)
    if not isinstance(name, str):
        raise TypeError(f"a pose name must be a str, not {type(name).__name__}")
    check_name("poses", name)  # before the servos are read, not blamed on what they read
    count = _servo_count(controller, motion.servos, "the motion's servos")
    angles = {servo: s.angle for servo, s in enumerate(controller.get_servos(count))}
    try:
        motion.set_pose(name, angles)
    except MotionError as error:
        read = " ".join(f"{servo}={angle}" for servo, angle in angles.items())
        raise MotionError(error.where, f"{error.text} (the servos read {read}, which the "
                          "motion cannot hold; not changed)") from None
    return angles


def apply(controller: Any, motion: Any, stop: Any) -> Optional[Played]:
    motion = _motion(motion)
    stop = _stop_event(stop)
    count = _servo_count(controller, motion.servos, "the motion's servos")
    clock = SystemClock(stop)
    for servo, limits in motion.limits.items():
        if clock.stopped():
            return Played(0, True, f"before the limits of servo {servo}", 0.0)
        try:
            controller.set_limits(servo, limits.minimum, limits.maximum)
        except KinovexError as error:
            raise _with_place(error, f"the limits of servo {servo}") from None
    if motion.home is None:
        return None
    step = PlanStep(sorted(motion.poses[motion.home].items()), 0, 0, "linear", motion.speed,
                    "home " + _label(motion.home))
    playback = Playback([step], 1, frame_period(None, controller.interface, count), count,
                        "the move")
    return run(playback, controller, clock)
