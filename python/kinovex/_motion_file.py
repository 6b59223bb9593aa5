"""The motion file's rules: a JSON document checked whole, with the first fault named by its place.

The rules, their order and their messages are those of the C++ front ends (kinovex-motion and
the panel), so that a file is refused alike everywhere, at the same place. Two walks: the first
goes through every value in file order and checks what can be checked where it stands (its type,
its range, the keys of its object); the second checks what depends on other parts, in a fixed
order: limits, home, poses, sequences.
"""

from typing import Any, Dict, List, NamedTuple, Optional, Tuple

from ._json import NegativeInt, index_path, join_path, printable

FORMAT_NAME = "kinovex-motion"
FORMAT_VERSION = 1
MAX_SERVOS = 127  # the USB transport's count; serial carries 31
MAX_LOOP = 1000000
MAX_DURATION_MS = 600000
MAX_ANGLE = 254
DEFAULT_SPEED = 254
EASINGS = ("linear", "ease-in", "ease-out", "ease-in-out")

NOT_INTEGER = "must be an integer"
NOT_STRING = "must be a string"
NOT_OBJECT = "must be an object"
NOT_ARRAY = "must be an array"
UNKNOWN_KEY = "unknown key"
MISSING = "missing"


class MotionError(ValueError):
    """A motion file that is refused (also a ValueError). `where` is the place in the file: the
    path of the value ("sequences.hello.steps[1].pose"), "line L, column C" for JSON syntax, or
    "" for the file as a whole; `text` says what is wrong there; `path` is the file's path when
    the motion was loaded from one, and leads the message then."""

    def __init__(self, where: str, text: str, path: Optional[str] = None) -> None:
        message = f"{where}: {text}" if where else text
        super().__init__(message if path is None else f"{printable(path)}: {message}")
        self.where = where
        self.text = text
        self.path = path


#: One servo's angle, in the order of the file.
ServoAngles = List[Tuple[int, int]]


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


class Checked(NamedTuple):
    servos: int
    speed: int
    limits: List[Tuple[int, int, int]]  # (servo, min, max) in file order
    home: Optional[str]
    poses: List[Tuple[str, ServoAngles]]
    sequences: List[Tuple[str, int, List[Tuple[Optional[str], ServoAngles, int, int, str,
                                                Optional[int]]]]]


def _range(low: int, high: int) -> str:
    return f"must be from {low} to {high}"


def _name_text(name: str) -> str:
    return f'"{printable(name)}"'


def _servo_key(key: str) -> Optional[int]:
    """A servo key: a decimal number without leading zeros, small enough to be a servo."""
    if not key or len(key) > 3 or any(c not in "0123456789" for c in key) or (
            len(key) > 1 and key[0] == "0"):
        return None
    value = int(key)
    return value if value < MAX_SERVOS else None


def _is_integer(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


class _Refused(Exception):
    pass


class _Checker:
    def __init__(self) -> None:
        self.servos = 0
        self.speed = DEFAULT_SPEED
        self.limits: List[Tuple[int, int, int]] = []
        self.limit_paths: List[str] = []
        self.home: Optional[str] = None
        self.poses: List[Tuple[str, ServoAngles]] = []
        self.pose_paths: List[str] = []
        self.sequences: list = []
        self.sequence_paths: List[str] = []

    @staticmethod
    def fail(path: str, text: str) -> _Refused:
        return _Refused(path, text)

    def integer(self, path: str, value: Any, low: int, high: int) -> int:
        if not _is_integer(value):
            raise self.fail(path, NOT_INTEGER)
        if isinstance(value, NegativeInt) or not low <= value <= high:
            raise self.fail(path, _range(low, high))
        return int(value)

    def byte(self, path: str, value: Any) -> int:
        return self.integer(path, value, 0, MAX_ANGLE)

    def object(self, path: str, value: Any):
        """The members of an object as (key, the key's path, value)."""
        if not isinstance(value, dict):
            raise self.fail(path, NOT_OBJECT)
        return [(key, join_path(path, printable(key)), item) for key, item in value.items()]

    def name(self, parent: str, key: str) -> None:
        if not key:
            raise self.fail(parent, "a name must not be empty")
        if any(ord(c) < 0x20 or c == "\x7f" for c in key):
            raise self.fail(parent, "a name must not contain control characters")
        # A lone surrogate (only a Python str can hold one: a file's \ud800 is refused as it is
        # read) could never be written to the file.
        if any("\ud800" <= c <= "\udfff" for c in key):
            raise self.fail(parent, "a name must be text that UTF-8 can hold (no lone surrogate)")

    def angles(self, path: str, value: Any) -> ServoAngles:
        out = []
        for key, key_path, item in self.object(path, value):
            servo = _servo_key(key)
            if servo is None:
                raise self.fail(key_path, "not a servo number")
            out.append((servo, self.byte(key_path, item)))
        return out

    def check(self, root: Any) -> Checked:
        if not isinstance(root, dict):
            raise self.fail("", "the file must be a JSON object")
        seen = set()
        for key, value in root.items():
            seen.add(key)
            if key == "format":
                if not isinstance(value, str):
                    raise self.fail(key, NOT_STRING)
                if value != FORMAT_NAME:
                    raise self.fail(key, f'must be "{FORMAT_NAME}"')
            elif key == "version":
                if self.integer(key, value, 0, 1000000) != FORMAT_VERSION:
                    raise self.fail(key, f"must be {FORMAT_VERSION}")
            elif key == "servos":
                self.servos = self.integer(key, value, 1, MAX_SERVOS)
            elif key == "speed":
                self.speed = self.byte(key, value)
            elif key == "limits":
                self.read_limits(key, value)
            elif key == "home":
                if not isinstance(value, str):
                    raise self.fail(key, NOT_STRING)
                self.home = value
            elif key == "poses":
                self.read_poses(key, value)
            elif key == "sequences":
                self.read_sequences(key, value)
            else:
                raise self.fail(printable(key), UNKNOWN_KEY)
        for required in ("format", "version", "servos"):
            if required not in seen:
                raise self.fail(required, MISSING)
        self.cross_check()
        return Checked(self.servos, self.speed, self.limits, self.home, self.poses,
                       self.sequences)

    def read_limits(self, path: str, value: Any) -> None:
        for key, key_path, entry in self.object(path, value):
            servo = _servo_key(key)
            if servo is None:
                raise self.fail(key_path, "not a servo number")
            found: Dict[str, int] = {}
            for k, p, v in self.object(key_path, entry):
                if k not in ("min", "max"):
                    raise self.fail(p, UNKNOWN_KEY)
                found[k] = self.byte(p, v)
            for k in ("min", "max"):
                if k not in found:
                    raise self.fail(join_path(key_path, k), MISSING)
            self.limits.append((servo, found["min"], found["max"]))
            self.limit_paths.append(key_path)

    def read_poses(self, path: str, value: Any) -> None:
        for key, key_path, entry in self.object(path, value):
            self.name(path, key)
            self.poses.append((key, self.angles(key_path, entry)))
            self.pose_paths.append(key_path)

    def read_step(self, path: str, value: Any):
        pose: Optional[str] = None
        angles: ServoAngles = []
        in_ms = hold_ms = 0
        easing = "linear"
        speed: Optional[int] = None
        saw_pose = saw_angles = False
        for k, p, v in self.object(path, value):
            if k == "pose":
                saw_pose = True
                if not isinstance(v, str):
                    raise self.fail(p, NOT_STRING)
                pose = v
            elif k == "angles":
                saw_angles = True
                angles = self.angles(p, v)
            elif k == "in_ms":
                in_ms = self.integer(p, v, 0, MAX_DURATION_MS)
            elif k == "hold_ms":
                hold_ms = self.integer(p, v, 0, MAX_DURATION_MS)
            elif k == "speed":
                speed = self.byte(p, v)
            elif k == "easing":
                if not isinstance(v, str):
                    raise self.fail(p, NOT_STRING)
                if v not in EASINGS:
                    raise self.fail(p, "must be one of " + ", ".join(EASINGS))
                easing = v
            else:
                raise self.fail(p, UNKNOWN_KEY)
        if saw_pose and saw_angles:
            raise self.fail(path, 'has both "pose" and "angles"')
        if not saw_pose and not saw_angles:
            raise self.fail(path, 'needs "pose" or "angles"')
        return (pose, angles, in_ms, hold_ms, easing, speed)

    def read_sequences(self, path: str, value: Any) -> None:
        for key, key_path, entry in self.object(path, value):
            self.name(path, key)
            loop = 1
            steps = []
            saw_steps = False
            for k, p, v in self.object(key_path, entry):
                if k == "loop":
                    loop = self.integer(p, v, 0, MAX_LOOP)
                elif k == "steps":
                    saw_steps = True
                    if not isinstance(v, list):
                        raise self.fail(p, NOT_ARRAY)
                    if not v:
                        raise self.fail(p, "must have at least one step")
                    for i, item in enumerate(v):
                        steps.append(self.read_step(index_path(p, i), item))
                else:
                    raise self.fail(p, UNKNOWN_KEY)
            if not saw_steps:
                raise self.fail(join_path(key_path, "steps"), MISSING)
            self.sequences.append((key, loop, steps))
            self.sequence_paths.append(key_path)

    def limit_of(self, servo: int) -> Optional[Tuple[int, int, int]]:
        return next((limit for limit in self.limits if limit[0] == servo), None)

    def servo_missing(self, path: str, servo: int) -> _Refused:
        return self.fail(path, f"no servo {servo} (servos is {self.servos})")

    def angle_fits(self, path: str, servo: int, angle: int) -> None:
        at = join_path(path, str(servo))
        if servo >= self.servos:
            raise self.servo_missing(at, servo)
        limit = self.limit_of(servo)
        if limit is not None and not limit[1] <= angle <= limit[2]:
            raise self.fail(at, f"{angle} is outside the limits of servo {servo} ({limit[1]} to "
                            f"{limit[2]})")

    def cross_check(self) -> None:
        for (servo, low, high), path in zip(self.limits, self.limit_paths):
            if servo >= self.servos:
                raise self.servo_missing(path, servo)
            if low > high:
                raise self.fail(path, f"min {low} is above max {high}")
        names = {name for name, _ in self.poses}
        if self.home is not None and self.home not in names:
            raise self.fail("home", "no pose " + _name_text(self.home))
        for (_, angles), path in zip(self.poses, self.pose_paths):
            for servo, angle in angles:
                self.angle_fits(path, servo, angle)
        for (_, _, steps), path in zip(self.sequences, self.sequence_paths):
            for j, (pose, angles, *_) in enumerate(steps):
                step_path = index_path(join_path(path, "steps"), j)
                if pose is not None and pose not in names:
                    raise self.fail(join_path(step_path, "pose"), "no pose " + _name_text(pose))
                for servo, angle in angles:
                    self.angle_fits(join_path(step_path, "angles"), servo, angle)


def check_name(parent: str, name: str) -> None:
    """MotionError when name cannot name a pose or a sequence, as check() would say it."""
    try:
        _Checker().name(parent, name)
    except _Refused as refused:
        raise MotionError(*refused.args) from None


def check(document: Any) -> Checked:
    """The file's content, or MotionError at the first fault."""
    try:
        return _Checker().check(document)
    except _Refused as refused:
        raise MotionError(*refused.args) from None
