"""Controller: one servo controller on USB or on a serial port, over the C library."""

import ctypes
import os
import threading
import time
from typing import (TYPE_CHECKING, Any, Callable, Dict, List, Mapping, Optional,
                    Sequence)

from . import _facts, _library, _playing
from ._errors import error_for
from ._values import Limits, Servo, _byte

if TYPE_CHECKING:
    from ._motion import Motion

#: The environment variable the library reads on every USB operation for the serial pattern.
SERIAL_VARIABLE = "KINOVEX_USB_SERIAL"

#: Most servos one all-servo call carries, per transport.
MAX_SERVOS = {"usb": _facts.MAX_SERVOS_USB, "uart": _facts.MAX_SERVOS_UART}

_INTERFACES = {"usb": "usb", "uart": "uart", "serial": "uart"}


#: The serial ports the library maps: index 0 to 15, \\.\COM1 to \\.\COM16.
SERIAL_PORTS = _facts.SERIAL_PORTS


def _servo(value: Any) -> int:
    return _byte("servo", value, "a servo number is one byte")


class Controller:
    """One Kinovex servo controller, reached over USB or a serial port.

    Controller()                       the USB controller (the first one found)
    Controller("usb", serial="A1*")    the USB controller whose serial number matches the
                                       shell-style pattern ("*", "?", "[...]"); with serial=None
                                       the value of KINOVEX_USB_SERIAL when the object is made
    Controller("uart", port=0)         serial port index 0, \\\\.\\COM1: on Linux the path in
                                       KINOVEX_COM1, else /dev/ttyS0 (index n: KINOVEX_COM<n+1>);
                                       ports 0 to 15, others raise ValueError here

    Making a Controller opens nothing: every method opens the device, does one exchange and
    closes it again, as the C library does. A move, pose, play, capture or apply over USB keeps
    the controller open for its length instead (one bus walk, not one a frame). Failures raise KinovexError subclasses, with the
    library's result code in .code. Values outside 0 to 255, non-integers and too many servos
    raise ValueError or TypeError before anything is sent.

    Any number of Controller objects may be used from any threads: one process-wide lock
    serialises the library calls, and each call selects its own controller's transport and serial
    pattern inside it.
    """

    __slots__ = ("_interface", "_port", "_serial", "_lib", "_answered", "_servos_answered")

    def __init__(self, interface: str = "usb", *, port: Optional[int] = None,
                 serial: Optional[str] = None) -> None:
        try:
            self._interface = _INTERFACES[interface]
        except (KeyError, TypeError):
            raise ValueError(f"interface must be 'usb' or 'uart', not {interface!r}") from None
        if self._interface == "usb":
            if port is not None:
                raise ValueError("port= applies to 'uart' controllers only")
            if serial is not None and not isinstance(serial, str):
                raise TypeError(f"serial must be a str pattern, not {type(serial).__name__}")
            if serial is not None:
                _check_pattern(serial)
            self._serial = os.environ.get(SERIAL_VARIABLE) if serial is None else serial
            self._serial = self._serial or None  # empty: no pattern, as in the library
            self._port = 0
        else:
            if serial is not None:
                raise ValueError("serial= applies to 'usb' controllers only")
            self._port = _byte("port", 0 if port is None else port,
                               "\\\\.\\COM1 to \\\\.\\COM16, KINOVEX_COM1 to KINOVEX_COM16",
                               SERIAL_PORTS - 1)
            self._serial = None
        self._lib = _library.library()
        # Whether the controller answered a call of this object, and for which servo numbers:
        # a failure of only an unknown servo number is more likely the number than the cable.
        self._answered = False
        self._servos_answered: set = set()

    @property
    def interface(self) -> str:
        """'usb' or 'uart'."""
        return self._interface

    @property
    def port(self) -> Optional[int]:
        """The serial port index of a 'uart' controller; None for USB."""
        return self._port if self._interface == "uart" else None

    @property
    def serial(self) -> Optional[str]:
        """The serial-number pattern of a USB controller; None when any controller will do."""
        return self._serial

    @property
    def max_servos(self) -> int:
        """Most servos set_servos and get_servos carry in one call: 127 on USB, 31 on serial."""
        return MAX_SERVOS[self._interface]

    def __repr__(self) -> str:
        if self._interface == "uart":
            return f"Controller('uart', port={self._port})"
        if self._serial is not None:
            return f"Controller('usb', serial={self._serial!r})"
        return "Controller('usb')"

    # --- the seven operations --------------------------------------------------------------

    def set_servo(self, servo: int, angle: int, speed: int) -> None:
        """Moves servo `servo` (from 0) to `angle` at `speed` (0 to 254 each).

        RangeError when the angle or speed is 255; OpenError, WriteError when the controller
        cannot be reached or does not take the command.
        """
        args = (_servo(servo), _byte("angle", angle), _byte("speed", speed))
        self._call("set_servo", self._lib.setServo, *args, servo=args[0])

    def get_servo(self, servo: int) -> Servo:
        """The target angle and speed of servo `servo`, as Servo(angle, speed)."""
        angle, speed = ctypes.c_uint8(), ctypes.c_uint8()
        number = _servo(servo)
        self._call("get_servo", self._lib.getServo, number, ctypes.byref(angle),
                   ctypes.byref(speed), servo=number)
        return Servo(angle.value, speed.value)

    def set_servos(self, angles: Sequence[int], speeds: Sequence[int]) -> None:
        """Sets servos 0, 1, ... at once: angles[i] and speeds[i] for servo i.

        Both sequences must be equally long, at most max_servos. RangeError at the first 255,
        with nothing sent.
        """
        angles, speeds = list(angles), list(speeds)
        if len(angles) != len(speeds):
            raise ValueError(f"{len(angles)} angles but {len(speeds)} speeds: give one of each "
                             "per servo")
        count = self._count(len(angles))
        angle_bytes = (ctypes.c_uint8 * max(count, 1))(
            *[_byte(f"angles[{i}]", v) for i, v in enumerate(angles)])
        speed_bytes = (ctypes.c_uint8 * max(count, 1))(
            *[_byte(f"speeds[{i}]", v) for i, v in enumerate(speeds)])
        self._call("set_servos", self._lib.setServos, angle_bytes, speed_bytes, count)

    def get_servos(self, count: int = 5) -> List[Servo]:
        """Servos 0 to count-1 (at most max_servos), as a list of Servo(angle, speed).

        Over serial the controller answers for all its servos and the reply is read as `count`
        angles followed by `count` speeds: give the number of servos it has (5 by default), or
        the speeds come back wrong. Over USB any count up to the controller's works.
        """
        count = self._count(count)
        angles = (ctypes.c_uint8 * max(count, 1))()
        speeds = (ctypes.c_uint8 * max(count, 1))()
        self._call("get_servos", self._lib.getServos, angles, speeds, count)
        return [Servo(angles[i], speeds[i]) for i in range(count)]

    def set_limits(self, servo: int, minimum: int, maximum: int) -> None:
        """Sets the angle limits of servo `servo` (0 to 254 each; RangeError for 255)."""
        args = (_servo(servo), _byte("minimum", minimum), _byte("maximum", maximum))
        self._call("set_limits", self._lib.setConfigServo, *args, servo=args[0],
                   limits=args[1:])

    def get_limits(self, servo: int) -> Limits:
        """The angle limits of servo `servo`, as Limits(minimum, maximum)."""
        minimum, maximum = ctypes.c_uint8(), ctypes.c_uint8()
        number = _servo(servo)
        self._call("get_limits", self._lib.getConfigServo, number, ctypes.byref(minimum),
                   ctypes.byref(maximum), servo=number)
        return Limits(minimum.value, maximum.value)

    def at_rest(self) -> bool:
        """True when no servo is moving.

        A serial reply that begins with neither "1" nor "0" counts as moving.
        """
        flag = ctypes.c_uint8(0)
        self._call("at_rest", self._lib.isNotInMotion, ctypes.byref(flag))
        return flag.value != 0

    def wait_until_at_rest(self, timeout: float = 10.0, interval: float = 0.05) -> None:
        """Polls at_rest() every `interval` seconds until it is True.

        Raises TimeoutError when the servos still move after `timeout` seconds (the last poll
        is made at the deadline), and the KinovexError of a poll that fails.
        """
        deadline = time.monotonic() + timeout
        while not self.at_rest():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"{self!r}: servos still moving after {timeout} s")
            time.sleep(min(interval, remaining))

    # --- timed moves, poses and sequences ------------------------------------------------------

    def move(self, angles: Mapping[int, int], duration: float = 0.0, easing: str = "linear",
             speed: int = 254, rate: Optional[float] = None, *, servos: int = 5,
             stop: Optional[threading.Event] = None, wait: bool = False,
             wait_timeout: float = 10.0) -> "_playing.Played":
        """Moves the servos in `angles` ({servo: angle}, angles 0 to 254) together, arriving
        after `duration` seconds (to the nearest millisecond, up to 600), as kinovex-motion
        move does. Returns when the last frame is sent.

        The controller is read once (get_servos of `servos` servos, 5 by default, as the command
        line does); then a frame (one set_servos of all `servos` servos, the others keeping
        their targets, every speed `speed`) goes out `rate` times a second (default 50 over USB,
        what 9600 baud carries over serial), each due on a fixed schedule from the start: a late
        frame is replaced by the one due, and the last frame is the targets exactly. easing:
        "linear", "ease-in", "ease-out" or "ease-in-out" (cubic).

        Setting `stop` (a threading.Event) or KeyboardInterrupt ends the move between frames:
        the servos hold the last frame sent. `wait=True` returns only once the controller
        reports its servos at rest (at_rest), within `wait_timeout` seconds (still moving then:
        KinovexError). Returns Played(frames, stopped, where, largest_lateness, skipped), skipped
        being the frames replaced by a later one because they were late. A device failure raises
        its KinovexError, saying where the move was; nothing more is sent after it.
        """
        return _playing.move(self, angles, duration, easing, speed, rate, servos, stop, wait,
                             wait_timeout)

    def pose(self, motion: "Motion", name: str, duration: Optional[float] = None, *,
             easing: str = "linear", rate: Optional[float] = None,
             stop: Optional[threading.Event] = None, wait: bool = False,
             wait_timeout: float = 10.0) -> "_playing.Played":
        """Goes to pose `name` of `motion` in `duration` seconds (None: at once, in one frame),
        as move() does, with the motion's servo count and speed. The servos the pose does not
        name keep their targets."""
        return _playing.pose(self, motion, name, duration, easing, rate, stop, wait, wait_timeout)

    def play(self, motion: "Motion", sequence: Optional[str] = None, loop: Optional[int] = None,
             stop: Optional[threading.Event] = None, *,
             rate: Optional[float] = None, wait: bool = False,
             wait_timeout: float = 10.0) -> "_playing.Played":
        """Plays sequence `sequence` of `motion` (None: its only one) `loop` times (None: as the
        motion says; 0: until stopped), as kinovex-motion play does: the controller is read
        once, then every step moves from where the last one left the servos, on one timeline
        from the start (a late frame never shifts the steps after it). `stop` and
        KeyboardInterrupt end it between frames, and `wait` waits for rest, as in move()."""
        return _playing.play(self, motion, sequence, loop, rate, stop, wait, wait_timeout)

    def capture(self, motion: "Motion", name: str) -> Dict[int, int]:
        """Reads the servos' targets (get_servos of the motion's servo count) into pose `name`
        of `motion`, replacing a pose of that name in its place or adding it last; returns the
        pose. MotionError, with `motion` unchanged, when a target is outside the motion's
        limits (or 255). `motion.save(path)` writes it."""
        return _playing.capture(self, motion, name)

    def apply(self, motion: "Motion", duration: Optional[float] = None, *,
              stop: Optional[threading.Event] = None, wait: bool = False,
              wait_timeout: float = 10.0) -> Optional["_playing.Played"]:
        """Writes the motion's limits (set_limits, in file order), then goes to its home pose in
        `duration` seconds (None: 2, never at once unless asked with 0), as kinovex-motion apply
        does; `wait` waits for rest, as in move(). Returns how the move home ended, None when
        the motion has no home (no home pose, and no servo with a home value of its own)."""
        return _playing.apply(self, motion, stop, duration, wait, wait_timeout)

    # --- plumbing -------------------------------------------------------------------------------

    def _count(self, count: Any) -> int:
        count = _byte("count", count, "a count is one byte")
        if count > self.max_servos:
            raise ValueError(f"{count} servos: the {self._interface} transport carries at most "
                             f"{self.max_servos} in one call")
        return count

    def _call(self, operation: str, function: Callable[..., int], *args: Any,
              servo: Optional[int] = None, limits: Optional[Sequence[int]] = None) -> None:
        """Calls one library operation with this controller selected; raises on failure.
        servo: the servo number the operation is for; limits: the (minimum, maximum) it sets."""
        with _library.lock:
            if self._interface == "uart":
                self._lib.setUART(self._port)
                code = function(*args)
            else:
                self._lib.setUSB()
                saved = os.environ.get(SERIAL_VARIABLE)
                _set_serial(self._serial)
                try:
                    code = function(*args)
                finally:
                    _set_serial(saved)
        self._check(operation, code, servo, limits)

    def _check(self, operation: str, code: int, servo: Optional[int] = None,
               limits: Optional[Sequence[int]] = None) -> None:
        """Notes an answer of the controller to one operation; raises its failure."""
        if code == 0:
            self._answered = True
            if servo is not None:
                self._servos_answered.add(servo)
            return
        raise error_for(code, f"{operation}: {self._explain(code, servo, limits)}")

    def _explain(self, code: int, servo: Optional[int] = None,
                 limits: Optional[Sequence[int]] = None) -> str:
        """What went wrong, and what to check."""
        if self._interface == "usb":
            where = "the USB controller"
            if self._serial is not None:
                where += f" with a serial number matching {self._serial!r}"
            unreachable = (f"{where} was not found: {_facts.ADVICE_USB_UNREACHABLE}; "
                           "`python3 -m kinovex list` shows what is plugged in")
            link = _facts.ADVICE_USB_LINK
        else:
            name = f"KINOVEX_COM{self._port + 1}"
            path = os.environ.get(name)
            if path is None:
                path, origin = f"/dev/ttyS{self._port}", f"used while {name} is unset"
            elif path:
                origin = f"from {name}"
            else:
                path, origin = "no path", f"{name} is set but empty"
            where = f"the controller on serial port {self._port} ({path})"
            unreachable = (f"serial port {self._port} ({path}; {origin}) did not open: "
                           f"{_facts.ADVICE_SERIAL_UNREACHABLE}")
            link = _facts.ADVICE_SERIAL_LINK
        if code in (2, 3) and limits is not None and limits[0] > limits[1]:
            link = (f"the controller does not take a minimum above the maximum "
                    f"({limits[0]} > {limits[1]}); else {link}")
        elif (code in (2, 3) and servo is not None and self._answered
              and servo not in self._servos_answered):
            # Controllers answer nothing for a servo they do not have, just as on a bad line.
            link = (f"it answered other calls, so servo {servo} may be outside the controller's "
                    f"range (its servos are numbered from 0); else {link}")
        texts = {
            1: unreachable,
            2: f"no valid reply from {where}: {link}",
            3: f"{where} did not take the command: {link}",
            4: "255 is not a valid angle, speed, minimum or maximum (0 to 254); nothing was sent",
            5: "the library had no valid transport selected; nothing was sent",
        }
        return texts.get(code, f"failed with result code {code}")


def _check_pattern(serial: str) -> None:
    """A pattern the environment can carry: every call would fail on it otherwise."""
    if "\0" in serial:
        raise ValueError(f"serial must not contain a null byte, not {serial!r}: the pattern "
                         f"travels in the environment variable {SERIAL_VARIABLE}")
    try:
        os.fsencode(serial)
    except UnicodeEncodeError as error:
        raise ValueError(f"serial {serial!r} cannot be put in the environment variable "
                         f"{SERIAL_VARIABLE}: {error.reason}") from None


def _set_serial(pattern: Optional[str]) -> None:
    if pattern is None:
        os.environ.pop(SERIAL_VARIABLE, None)
    else:
        os.environ[SERIAL_VARIABLE] = pattern
