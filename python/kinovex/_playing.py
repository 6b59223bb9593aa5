"""Controller.move, pose, play, capture and apply: their arguments checked and converted, then
played by libkinovex-motion's player on the controller.

The player reaches the controller through a device of callbacks into this package, so that each
of its operations takes the package's lock and selects the controller's transport, as every other
call does: other threads' calls go in between frames. Over USB the device keeps the controller
open for the length of the play (_open_usb.py), falling back to the public operations. The core
waits for the frames' due times with the interpreter let go, so other threads run while a
sequence plays.

Stops: the core asks the stop callback before the first read, before every frame and at least
every 10 ms while it waits. The callback says stop once the caller's threading.Event is set or
Ctrl-C was pressed. Ctrl-C during a play on the main thread is caught by a SIGINT handler that
only notes it; once the play has ended between frames, KeyboardInterrupt is raised as before.
"""

import ctypes
import math
import numbers
import signal
import threading
from typing import Any, Dict, List, Mapping, NamedTuple, Optional

from . import _core
from ._errors import KinovexError
from ._motion import Motion, MotionError, _name, _refusal, printable
from ._open_usb import OpenUsbDevice
from ._values import _byte, shown

MAX_DURATION_S = 600
MAX_RATE = 1000
MAX_LOOP = 1000000


class Played(NamedTuple):
    """How a move or a sequence ended."""

    frames: int  # frames sent
    stopped: bool  # True when the stop event ended it
    where: str  # where it ended, as kinovex-motion says it
    largest_lateness: float  # seconds: how late the latest frame went out
    skipped: int = 0  # frames planned but replaced by a later one because they were late


def easings() -> List[str]:
    """The easing names, from the core's own list."""
    lib = _core.core()
    names, i = [], 0
    while True:
        name = lib.kinovex_motion_easing_name(i)
        if name is None:
            return names
        names.append(_core.text(name))
        i += 1


# --- values, checked before anything is sent --------------------------------------------------

def _number(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if isinstance(value, float) and math.isnan(value):
        raise ValueError(f"{name} must be a number, not nan")
    return value


def duration_ms(value: Any, name: str = "duration") -> int:
    """Seconds as whole milliseconds, to the nearest; 0 to 600 s."""
    seconds = _number(name, value)
    # Compared before any conversion: an int of any size, a Fraction or a Decimal compares exactly.
    if not 0 <= seconds <= MAX_DURATION_S:
        raise ValueError(f"{name} must be 0 to {MAX_DURATION_S} seconds, not {shown(value)}")
    return int(math.floor(float(seconds) * 1000 + 0.5))


def easing_number(value: Any) -> int:
    names = easings()
    if not isinstance(value, str) or value not in names:
        raise ValueError(f"easing must be one of {', '.join(names)}, not {value!r}")
    return names.index(value)


def _wait_options(session: "_Session", wait: Any, wait_timeout: Any) -> None:
    """wait=True: after the last frame, until the controller reports its servos at rest, for at
    most wait_timeout seconds (still moving then: KinovexError)."""
    if not isinstance(wait, bool):
        raise TypeError(f"wait must be True or False, not {type(wait).__name__}")
    timeout_ms = duration_ms(wait_timeout, "wait_timeout")
    if wait:
        session.set("wait", 1, timeout_ms)


def rate_value(rate: Any) -> Optional[float]:
    """Frames a second, above 0 and up to 1000, as the core takes it; None: the transport's."""
    if rate is None:
        return None
    number = _number("rate", rate)
    if not 0 < number <= MAX_RATE:
        raise ValueError(f"rate must be above 0 and at most {MAX_RATE} frames a second, not "
                         f"{shown(rate)}")
    return float(number)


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


# --- the binding ------------------------------------------------------------------------------

class _ControllerDevice:
    """What the player does on a controller, each operation one library call of the Controller
    (under the package's lock, its transport selected), raising its KinovexError on failure."""

    def __init__(self, controller: Any) -> None:
        self.c = controller

    def get_servos(self, angles: Any, speeds: Any, count: int) -> None:
        c = self.c
        c._call("get_servos", c._lib.getServos, angles, speeds, count)

    def set_servos(self, angles: Any, speeds: Any, count: int) -> None:
        c = self.c
        c._call("set_servos", c._lib.setServos, angles, speeds, count)

    def at_rest(self) -> bool:
        return self.c.at_rest()

    def set_limits(self, servo: int, minimum: int, maximum: int) -> None:
        self.c.set_limits(servo, minimum, maximum)


class _Session:
    """One play: the device and stop callbacks, the options and the outcome, and what a callback
    caught (a KinovexError of the controller, a KeyboardInterrupt) for the caller to raise.

    device: get_servos(angles, speeds, count) filling the two byte pointers, set_servos(angles,
    speeds, count), at_rest() and set_limits(servo, minimum, maximum), raising KinovexError on
    failure (a _ControllerDevice, or a test's). clock: None for the core's steady clock, or
    now() in ns and wait_until(ns) (a test's fake clock)."""

    def __init__(self, device: Any, transport: str, stop: Optional[threading.Event],
                 clock: Any = None) -> None:
        self.lib = _core.core()
        self.adapter = device
        self.stop = stop
        self.interrupted = False
        self.caught: Optional[BaseException] = None
        self.options = ctypes.c_void_p(self.lib.kinovex_motion_options_new())
        self.outcome = ctypes.c_void_p(self.lib.kinovex_motion_outcome_new())
        if not self.options or not self.outcome:
            self.close()
            raise MemoryError("out of memory while preparing a play")
        self.set("transport", _core.USB if transport == "usb" else _core.SERIAL)
        # The callbacks live as long as the session: the core calls them only during its call.
        self._stop_function = _core.STOP_FUNCTION(self._stop_requested)
        self.set("stop_callback", self._stop_function, None)
        self.device = _core.Device(ctypes.sizeof(_core.Device), None,
                                   _core.GET_SERVOS_FUNCTION(self._get_servos),
                                   _core.SET_SERVOS_FUNCTION(self._set_servos),
                                   _core.AT_REST_FUNCTION(self._at_rest),
                                   _core.SET_LIMITS_FUNCTION(self._set_limits))
        self._clock_functions = None
        if clock is not None:
            self._clock_functions = (_core.NOW_FUNCTION(lambda context: clock.now()),
                                     _core.WAIT_FUNCTION(
                                         lambda context, due: self._wait(clock, due)))
            self.set("clock", *self._clock_functions, None)

    def set(self, option: str, *values: Any) -> None:
        status = getattr(self.lib, f"kinovex_motion_options_set_{option}")(self.options, *values)
        if status != _core.OK:  # the values were checked here first
            raise ValueError(f"the motion library refused the {option} option")

    def close(self) -> None:
        # A device that holds the controller open lets it go (also on Ctrl-C, a stop, an error).
        close_device = getattr(self.adapter, "close", None)
        try:
            if close_device is not None:
                self.adapter = None
                close_device()
        finally:
            self.lib.kinovex_motion_options_free(self.options)
            self.lib.kinovex_motion_outcome_free(self.outcome)
            self.options = self.outcome = ctypes.c_void_p()

    # The callbacks, on the playing thread. Nothing may leave them as an exception (ctypes
    # would print it and go on), so what they catch is kept and raised once the core returns.

    def _stop_requested(self, context: Any) -> int:
        try:
            return int(self.interrupted or (self.stop is not None and bool(self.stop.is_set())))
        except BaseException as error:  # noqa: B902 - a signal handler's exception, say
            self._catch(error)
            return 1

    def _device_call(self, call) -> int:
        if self.caught is not None:
            return 3
        try:
            call()
            return 0
        except KinovexError as error:
            self._catch(error)
            return error.code or 3
        except BaseException as error:  # noqa: B902
            self._catch(error)
            return 3

    def _catch(self, error: BaseException) -> None:
        if isinstance(error, KeyboardInterrupt):
            self.interrupted = True
        if self.caught is None:
            self.caught = error

    def _get_servos(self, context: Any, angles: Any, speeds: Any, count: int) -> int:
        return self._device_call(lambda: self.adapter.get_servos(angles, speeds, count))

    def _set_servos(self, context: Any, angles: Any, speeds: Any, count: int) -> int:
        return self._device_call(lambda: self.adapter.set_servos(angles, speeds, count))

    def _at_rest(self, context: Any, at_rest: Any) -> int:
        def read() -> None:
            at_rest[0] = int(self.adapter.at_rest())
        return self._device_call(read)

    def _set_limits(self, context: Any, servo: int, minimum: int, maximum: int) -> int:
        return self._device_call(lambda: self.adapter.set_limits(servo, minimum, maximum))

    def _wait(self, clock: Any, due: int) -> None:
        try:
            clock.wait_until(due)
        except BaseException as error:  # noqa: B902
            self._catch(error)

    # --- a play ---------------------------------------------------------------------------

    def run(self, call, place_errors: bool = True) -> Played:
        """Runs call(device, options, outcome, error) of the core with Ctrl-C noted, not raised,
        while it plays on the main thread; returns how it ended, or raises what ended it."""
        handler = None
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            handler = signal.signal(signal.SIGINT, self._note_interrupt)
        error = ctypes.c_void_p()
        try:
            status = call(ctypes.byref(self.device), self.options, self.outcome,
                          ctypes.byref(error))
        finally:
            if handler is not None:
                signal.signal(signal.SIGINT, handler)
        failure = _core.take_error(self.lib, error, status) if status not in (
            _core.OK, _core.STOPPED) else None
        if self.caught is not None and (failure is None or status == _core.DEVICE_FAILED):
            caught, self.caught = self.caught, None
            if isinstance(caught, KinovexError) and failure is not None:
                if not place_errors:
                    raise caught
                raise type(caught)(f"{failure.where}: {caught}", caught.code) from None
            raise caught
        if self.interrupted:
            raise KeyboardInterrupt
        if failure is not None:
            if status == _core.DEVICE_FAILED:
                raise KinovexError(failure.message, failure.device_code)
            raise _refusal(failure)
        lib, outcome = self.lib, self.outcome
        return Played(lib.kinovex_motion_outcome_frames(outcome),
                      bool(lib.kinovex_motion_outcome_stopped(outcome)),
                      _core.text(lib.kinovex_motion_outcome_where(outcome)),
                      lib.kinovex_motion_outcome_largest_lateness_ns(outcome) / 1e9,
                      lib.kinovex_motion_outcome_skipped_frames(outcome))

    def _note_interrupt(self, signum: int, frame: Any) -> None:
        self.interrupted = True


def _session(controller: Any, stop: Any) -> _Session:
    device = _ControllerDevice(controller)
    if controller.interface == "usb":
        device = OpenUsbDevice(controller, device)
    return _Session(device, controller.interface, _stop_event(stop))


class _Closing:
    """with _Closing(session): the session's handles freed at the end."""

    def __init__(self, session: _Session) -> None:
        self.session = session

    def __enter__(self) -> _Session:
        return self.session

    def __exit__(self, *exc_info: object) -> None:
        self.session.close()


# --- the operations ------------------------------------------------------------------------

def move(controller: Any, angles: Mapping[int, int], duration: Any, easing: Any, speed: Any,
         rate: Any, servos: Any, stop: Any, wait: Any = False, wait_timeout: Any = 10) -> Played:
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
    ms = duration_ms(duration)
    easing_value = easing_number(easing)
    speed_value = _byte("speed", speed, "the controller takes 0 to 254", 254)
    rate_number = rate_value(rate)
    with _Closing(_session(controller, stop)) as session:
        session.set("servos", count)
        session.set("duration_ms", ms)
        session.set("easing", easing_value)
        session.set("speed", speed_value)
        if rate_number is not None:
            session.set("rate", rate_number)
        _wait_options(session, wait, wait_timeout)
        move_servos = _core.unsigned_array(s for s, _ in targets)
        move_angles = _core.unsigned_array(a for _, a in targets)
        return session.run(lambda device, options, outcome, error: session.lib
                           .kinovex_motion_play_move(device, move_servos, move_angles,
                                                     len(targets), options, outcome, error))


def pose(controller: Any, motion: Any, name: Any, duration: Any, easing: Any, rate: Any,
         stop: Any, wait: Any = False, wait_timeout: Any = 10) -> Played:
    motion = _motion(motion)
    handle = motion._handle
    poses = motion.poses
    if name not in poses:
        raise ValueError(f'no pose {name!r} in the motion (it has {", ".join(map(repr, poses))})'
                         if poses else f"no pose {name!r}: the motion has no poses")
    _servo_count(controller, motion.servos, "the motion's servos")
    ms = duration_ms(0 if duration is None else duration)
    easing_value = easing_number(easing)
    rate_number = rate_value(rate)
    encoded = name.encode("utf-8")
    with _Closing(_session(controller, stop)) as session:
        session.set("duration_ms", ms)
        session.set("easing", easing_value)
        if rate_number is not None:
            session.set("rate", rate_number)
        _wait_options(session, wait, wait_timeout)
        return session.run(lambda device, options, outcome, error: session.lib
                           .kinovex_motion_play_pose(handle.pointer, encoded, device, options,
                                                     outcome, error))


def play(controller: Any, motion: Any, sequence: Any, loop: Any, rate: Any, stop: Any,
         wait: Any = False, wait_timeout: Any = 10) -> Played:
    motion = _motion(motion)
    handle = motion._handle
    sequences = motion.sequences
    if sequence is None:
        if len(sequences) != 1:
            names = ", ".join(f'"{printable(s)}"' for s in sequences)
            raise ValueError("the motion has no sequences" if not sequences else
                             f"the motion has {len(sequences)} sequences ({names}): name one")
        sequence = next(iter(sequences))
    elif sequence not in sequences:
        raise ValueError(f"no sequence {sequence!r} in the motion")
    if loop is not None:
        if isinstance(loop, bool) or not isinstance(loop, int):
            raise TypeError(f"loop must be an int, not {type(loop).__name__}")
        if not 0 <= loop <= MAX_LOOP:
            raise ValueError(f"loop must be 0 (until stopped) to {MAX_LOOP}, not {shown(loop)}")
    _servo_count(controller, motion.servos, "the motion's servos")
    rate_number = rate_value(rate)
    encoded = sequence.encode("utf-8")
    with _Closing(_session(controller, stop)) as session:
        if loop is not None:
            session.set("loop", loop)
        if rate_number is not None:
            session.set("rate", rate_number)
        _wait_options(session, wait, wait_timeout)
        return session.run(lambda device, options, outcome, error: session.lib
                           .kinovex_motion_play_sequence(handle.pointer, encoded, device, options,
                                                         outcome, error))


def capture(controller: Any, motion: Any, name: Any) -> Dict[int, int]:
    motion = _motion(motion)
    encoded = _name("poses", name)
    count = _servo_count(controller, motion.servos, "the motion's servos")
    read = (ctypes.c_ubyte * count)()
    changed = motion._handle.copy()
    with _Closing(_session(controller, None)) as session:
        session.run(lambda device, options, outcome, error: session.lib.kinovex_motion_capture(
            changed.pointer, encoded, device, options, read, error), place_errors=False)
    motion._handle = changed
    return {servo: read[servo] for servo in range(count)}


def apply(controller: Any, motion: Any, stop: Any, duration: Any = None, wait: Any = False,
          wait_timeout: Any = 10) -> Optional[Played]:
    motion = _motion(motion)
    handle = motion._handle
    _servo_count(controller, motion.servos, "the motion's servos")
    ms = None if duration is None else duration_ms(duration)
    with _Closing(_session(controller, stop)) as session:
        if ms is not None:
            session.set("duration_ms", ms)
        _wait_options(session, wait, wait_timeout)
        played = session.run(lambda device, options, outcome, error: session.lib
                             .kinovex_motion_apply(handle.pointer, device, options, outcome,
                                                   error))
    # No home to go to (no home pose, and no servo with a home value of its own): nothing moved.
    if not played.stopped and played.frames == 0:
        return None
    return played


# --- plans: the frames a play sends when every frame is on time (for the tests) ----------------

class Frame(NamedTuple):
    """One planned frame: when it is due from the start, the angles of every servo of the frame,
    and the loop and step (from 1) it belongs to."""

    at_ns: int
    angles: List[int]
    loop: int
    step: int


def _planned(call, options: Mapping[str, Any], interface: str) -> List[Frame]:
    lib = _core.core()
    with _Closing(_Session(None, interface, None)) as session:
        for option, value in options.items():
            if value is not None:
                session.set(option, value)
        frames, error = ctypes.c_void_p(), ctypes.c_void_p()
        status = call(lib, session.options, ctypes.byref(frames), ctypes.byref(error))
    if status != _core.OK:
        raise _refusal(_core.take_error(lib, error, status))
    try:
        servos = lib.kinovex_motion_frames_servos(frames)
        return [Frame(lib.kinovex_motion_frame_time_ns(frames, i),
                      lib.kinovex_motion_frame_angles(frames, i)[:servos],
                      lib.kinovex_motion_frame_loop(frames, i),
                      lib.kinovex_motion_frame_step(frames, i))
                for i in range(lib.kinovex_motion_frames_count(frames))]
    finally:
        lib.kinovex_motion_frames_free(frames)


def plan_move(start: List[int], angles: Mapping[int, int], duration: float = 0.0,
              easing: str = "linear", rate: Optional[float] = None,
              interface: str = "usb") -> List[Frame]:
    """The frames of move(angles, ...) from servos standing at start."""
    first = (ctypes.c_ubyte * len(start))(*start)
    servos = _core.unsigned_array(angles)
    values = _core.unsigned_array(angles.values())
    return _planned(lambda lib, options, frames, error: lib.kinovex_motion_plan_move(
        first, len(start), servos, values, len(angles), options, frames, error),
        {"servos": len(start), "duration_ms": duration_ms(duration),
         "easing": easing_number(easing), "rate": rate_value(rate)}, interface)


def plan_sequence(motion: Motion, sequence: str, start: List[int], rate: Optional[float] = None,
                  loop: Optional[int] = None, interface: str = "usb") -> List[Frame]:
    """The frames of play(motion, sequence, ...) from servos standing at start."""
    first = (ctypes.c_ubyte * len(start))(*start)
    handle = motion._handle
    return _planned(lambda lib, options, frames, error: lib.kinovex_motion_plan_sequence(
        handle.pointer, sequence.encode("utf-8"), first, len(start), options, frames, error),
        {"servos": len(start), "rate": rate_value(rate), "loop": loop}, interface)


__all__ = ["Played", "MotionError", "move", "pose", "play", "capture", "apply"]
