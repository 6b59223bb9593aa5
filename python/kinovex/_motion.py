"""Motion: a motion file (poses, sequences, limits and a home pose), read, checked and written
whole by libkinovex-motion, the core that kinovex-motion and the panel are built on. What stays
here is argument checking and conversion."""

import ctypes
import errno
import json
import os
import stat
from typing import Any, Dict, Mapping, NamedTuple, Optional, Tuple, Union

from . import _core
from ._values import Limits, shown

#: A motion file is text for people to edit; anything larger is a mistake.
MAX_FILE_BYTES = 4 << 20


def printable(text: str) -> str:
    """text for a message on one line: control characters as \\xNN (C1 ones as their UTF-8
    bytes), as the core shows them."""
    return "".join("".join(f"\\x{b:02X}" for b in c.encode("utf-8", "surrogatepass"))
                   if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f else c for c in text)


class MotionError(ValueError):
    """A motion file that is refused (also a ValueError). `where` is the place in the file: the
    path of the value ("sequences.hello.steps[2].pose"), "line L, column C" for JSON syntax, or
    "" for the file as a whole; `text` says what is wrong there; `path` is the file's path when
    the motion was loaded from one, and leads the message then."""

    def __init__(self, where: str, text: str, path: Optional[str] = None) -> None:
        message = f"{where}: {text}" if where else text
        super().__init__(message if path is None else f"{printable(path)}: {message}")
        self.where = where
        self.text = text
        self.path = path


class Step(NamedTuple):
    """One step of a sequence, as the file gives it: a pose's name or angles of its own."""

    pose: Optional[str]
    angles: Dict[int, int]
    in_ms: int
    hold_ms: int
    easing: str
    speed: Optional[int]  # None: the file's speed


class Sequence(NamedTuple):
    """A sequence: its steps, played `loop` times (0: until stopped)."""

    loop: int
    steps: Tuple[Step, ...]


class _Handle:
    """One kinovex_motion handle, freed with the last reference to it. A Motion changes by
    putting a changed copy in place of its handle, so a play or a reader in another thread keeps
    the handle it started with (the core lets any number of readers share one)."""

    __slots__ = ("lib", "pointer")

    def __init__(self, lib: ctypes.CDLL, pointer: ctypes.c_void_p) -> None:
        self.lib, self.pointer = lib, pointer

    def __del__(self) -> None:
        self.lib.kinovex_motion_free(self.pointer)

    def copy(self) -> "_Handle":
        pointer = self.lib.kinovex_motion_copy(self.pointer)
        if not pointer:
            raise MemoryError("out of memory while copying a motion")
        return _Handle(self.lib, ctypes.c_void_p(pointer))


def _refusal(failure: _core.Failure, path: Optional[str] = None) -> Exception:
    if failure.status == _core.NO_MEMORY:
        return MemoryError(failure.message)
    return MotionError(failure.where, failure.text, path)


def _name(parent: str, name: Any) -> bytes:
    """A pose's name as the core takes it: UTF-8, which a str with a lone surrogate cannot be."""
    if not isinstance(name, str):
        raise TypeError(f"a pose name must be a str, not {type(name).__name__}")
    try:
        return name.encode("utf-8")
    except UnicodeEncodeError:
        raise MotionError(parent, "a name must be text that UTF-8 can hold (no lone "
                          "surrogate)") from None


def _file_error(message: str) -> OSError:
    """An OSError for a write the core could not make, of the errno its message ends with."""
    for code in sorted(errno.errorcode):
        reason = os.strerror(code)
        if message.endswith(reason):
            return OSError(code, message)
    return OSError(message)


class Motion:
    """A motion file: the servos' poses, sequences of poses, limits and a home pose.

    Motion(servos=5)          an empty one for a controller of 5 servos (1 to 127)
    Motion.load(path)         read and check a file (Motion.loads(text) for a string)
    motion.save(path)         write it whole: a temporary file, flushed, renamed over the old one

    A file is checked whole with the rules of kinovex-motion and the panel; the first fault
    raises MotionError (a ValueError) naming its place as they do: the path into the file
    ("sequences.hello.steps[2].pose: no pose \\"wav\\"") or, for JSON syntax, the line and
    column. See docs/motion.md for the format.

    The file's content as plain mappings, made afresh on each access (changing them changes
    nothing here; set_pose and remove_pose do):
        motion.servos       the servo count of every frame
        motion.speed        the speed byte of every frame (254 when the file gives none)
        motion.home         the home pose's name, or None
        motion.poses        {"rest": {0: 127, 1: 127}, ...}: servo number to angle
        motion.sequences    {"hello": Sequence(loop=1, steps=(Step(pose="rest", ...), ...))}
        motion.limits       {0: Limits(minimum=20, maximum=200), ...}
    """

    __slots__ = ("_handle",)

    def __init__(self, servos: int = 5) -> None:
        if isinstance(servos, bool) or not isinstance(servos, int):
            raise TypeError(f"servos must be an int, not {type(servos).__name__}")
        lib = _core.core()
        pointer, error = ctypes.c_void_p(), ctypes.c_void_p()
        # A count no C unsigned holds is refused as 0 is, with the same message.
        status = lib.kinovex_motion_new(servos if 0 <= servos <= _core.UINT_MAX else 0,
                                        ctypes.byref(pointer), ctypes.byref(error))
        if status != _core.OK:
            raise _refusal(_core.take_error(lib, error, status))
        self._handle = _Handle(lib, pointer)

    # --- reading and writing -------------------------------------------------------------

    @classmethod
    def loads(cls, text: Union[str, bytes]) -> "Motion":
        """The motion in text (a str, or UTF-8 bytes); MotionError when it is refused."""
        if isinstance(text, str):
            # A lone surrogate goes as the bytes it stands for, which the core refuses as not
            # UTF-8 at its line and column.
            text = text.encode("utf-8", "surrogatepass")
        elif not isinstance(text, (bytes, bytearray, memoryview)):
            raise TypeError(f"text must be a str or bytes, not {type(text).__name__}")
        return cls._parse(bytes(text), None)

    @classmethod
    def load(cls, path: "os.PathLike[str] | str") -> "Motion":
        """The motion file at path; MotionError (its message led by the path) when it is
        refused, OSError when it cannot be read."""
        # Opened without waiting, so that a FIFO or a device is refused instead of read for ever.
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0))
        try:
            mode = os.fstat(fd).st_mode
            if not stat.S_ISREG(mode):
                kind = "a folder" if stat.S_ISDIR(mode) else "not a regular file"
                raise MotionError("", f"{kind}, not a motion file", os.fspath(path))
            os.set_blocking(fd, True)
        except BaseException:
            os.close(fd)
            raise
        with open(fd, "rb") as file:
            data = file.read(MAX_FILE_BYTES + 1)
        return cls._parse(data, os.fspath(path))

    @classmethod
    def _parse(cls, data: bytes, path: Optional[str]) -> "Motion":
        lib = _core.core()
        pointer, error = ctypes.c_void_p(), ctypes.c_void_p()
        status = lib.kinovex_motion_parse(data, len(data), ctypes.byref(pointer),
                                          ctypes.byref(error))
        if status != _core.OK:
            raise _refusal(_core.take_error(lib, error, status), path)
        motion = cls.__new__(cls)
        motion._handle = _Handle(lib, pointer)
        return motion

    def dumps(self) -> str:
        """The text save() writes: two-space indents, keys in file order, a final newline."""
        handle = self._handle
        length = ctypes.c_size_t()
        data = handle.lib.kinovex_motion_text(handle.pointer, ctypes.byref(length))
        return ctypes.string_at(data, length.value).decode("utf-8")

    def save(self, path: "os.PathLike[str] | str") -> None:
        """Writes the file whole or not at all: a temporary file in the same folder, flushed to
        the disk, then renamed over the old one (through a symbolic link, the file it names),
        keeping the old file's permissions. On failure (OSError) the old file is untouched."""
        handle = self._handle
        error = ctypes.c_void_p()
        status = handle.lib.kinovex_motion_save(handle.pointer, os.fsencode(path),
                                                ctypes.byref(error))
        if status != _core.OK:
            failure = _core.take_error(handle.lib, error, status)
            if status == _core.NO_MEMORY:
                raise MemoryError(failure.message)
            raise _file_error(failure.message)

    # --- the content ---------------------------------------------------------------------------

    @property
    def servos(self) -> int:
        """The servo count of every frame (servos 0 to servos-1)."""
        handle = self._handle
        return handle.lib.kinovex_motion_servos(handle.pointer)

    @property
    def speed(self) -> int:
        """The speed byte of every frame a step gives none for (254 when the file gives none)."""
        handle = self._handle
        return handle.lib.kinovex_motion_speed(handle.pointer)

    @property
    def home(self) -> Optional[str]:
        """The name of the pose apply() goes to, or None."""
        handle = self._handle
        home = handle.lib.kinovex_motion_home(handle.pointer)
        return None if home is None else _core.text(home)

    @property
    def poses(self) -> Dict[str, Dict[int, int]]:
        """{name: {servo: angle}} in file order; a pose names some servos."""
        handle = self._handle
        lib, m = handle.lib, handle.pointer
        servo, angle = ctypes.c_uint(), ctypes.c_uint()
        poses = {}
        for i in range(lib.kinovex_motion_pose_count(m)):
            angles = {}
            for j in range(lib.kinovex_motion_pose_angle_count(m, i)):
                lib.kinovex_motion_pose_angle(m, i, j, ctypes.byref(servo), ctypes.byref(angle))
                angles[servo.value] = angle.value
            poses[_core.text(lib.kinovex_motion_pose_name(m, i))] = angles
        return poses

    @property
    def sequences(self) -> Dict[str, Sequence]:
        """{name: Sequence(loop, steps)} in file order; loop 0 plays until stopped."""
        handle = self._handle
        lib, m = handle.lib, handle.pointer
        servo, angle = ctypes.c_uint(), ctypes.c_uint()
        sequences = {}
        for i in range(lib.kinovex_motion_sequence_count(m)):
            steps = []
            for j in range(lib.kinovex_motion_step_count(m, i)):
                pose = lib.kinovex_motion_step_pose(m, i, j)
                angles = {}
                for k in range(lib.kinovex_motion_step_angle_count(m, i, j)):
                    lib.kinovex_motion_step_angle(m, i, j, k, ctypes.byref(servo),
                                                  ctypes.byref(angle))
                    angles[servo.value] = angle.value
                speed = lib.kinovex_motion_step_speed(m, i, j)
                steps.append(Step(None if pose is None else _core.text(pose), angles,
                                  lib.kinovex_motion_step_in_ms(m, i, j),
                                  lib.kinovex_motion_step_hold_ms(m, i, j),
                                  _core.text(lib.kinovex_motion_easing_name(
                                      lib.kinovex_motion_step_easing(m, i, j))),
                                  None if speed < 0 else speed))
            sequences[_core.text(lib.kinovex_motion_sequence_name(m, i))] = Sequence(
                lib.kinovex_motion_sequence_loop(m, i), tuple(steps))
        return sequences

    @property
    def limits(self) -> Dict[int, Limits]:
        """{servo: Limits(minimum, maximum)} in file order."""
        handle = self._handle
        lib, m = handle.lib, handle.pointer
        servo, low, high = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        limits = {}
        for i in range(lib.kinovex_motion_limit_count(m)):
            lib.kinovex_motion_limit(m, i, ctypes.byref(servo), ctypes.byref(low),
                                     ctypes.byref(high))
            limits[servo.value] = Limits(low.value, high.value)
        return limits

    @property
    def document(self) -> Dict[str, Any]:
        """A copy of the file as JSON values (dicts in file order, servo keys as strings)."""
        return json.loads(self.dumps())

    # --- changes -------------------------------------------------------------------------

    def set_pose(self, name: str, angles: Mapping[int, int]) -> None:
        """Sets pose `name` to angles ({servo: angle}): it replaces a pose of that name in its
        place, or is added last. The whole motion is checked again; on MotionError nothing
        changed."""
        encoded = _name("poses", name)
        servos, values = [], []
        for servo, angle in sorted(dict(angles).items()):
            for what, value in (("servo", servo), ("angle", angle)):
                if isinstance(value, bool) or not isinstance(value, int):
                    raise TypeError(f"a pose's {what} must be an int, not "
                                    f"{type(value).__name__}")
            if not 0 <= servo <= _core.UINT_MAX:
                raise MotionError(f"poses.{printable(name)}.{shown(servo)}", "not a servo number")
            servos.append(servo)
            # An angle no C unsigned holds is out of range as 255 is, with the same message.
            values.append(angle if 0 <= angle <= _core.UINT_MAX else 255)
        self._change(lambda lib, m, error: lib.kinovex_motion_set_pose(
            m, encoded, _core.unsigned_array(servos), _core.unsigned_array(values), len(servos),
            error))

    def remove_pose(self, name: str) -> None:
        """Removes pose `name` (KeyError when there is none). MotionError, with nothing changed,
        when home or a sequence's step names it."""
        try:
            encoded = _name("poses", name)
        except (TypeError, MotionError):  # no pose can have that name
            raise KeyError(name) from None
        status = self._change(lambda lib, m, error: lib.kinovex_motion_remove_pose(
            m, encoded, error), missing_ok=True)
        if status == _core.NOT_FOUND:
            raise KeyError(name)

    def _change(self, change, missing_ok: bool = False) -> int:
        """Makes a change to a copy of the handle and puts the copy in place when it is taken."""
        changed = self._handle.copy()
        error = ctypes.c_void_p()
        status = change(changed.lib, changed.pointer, ctypes.byref(error))
        if status == _core.OK:
            self._handle = changed
        elif not (missing_ok and status == _core.NOT_FOUND):
            raise _refusal(_core.take_error(changed.lib, error, status))
        elif error.value:
            changed.lib.kinovex_motion_error_free(error)
        return status

    # --- copies, pickling ---------------------------------------------------------------------

    def __copy__(self) -> "Motion":
        motion = Motion.__new__(Motion)
        motion._handle = self._handle.copy()
        return motion

    def __deepcopy__(self, memo: dict) -> "Motion":
        return self.__copy__()

    def __reduce__(self):
        return (Motion.loads, (self.dumps(),))

    def __repr__(self) -> str:
        return (f"Motion(servos={self.servos}, poses={list(self.poses)!r}, "
                f"sequences={list(self.sequences)!r})")
