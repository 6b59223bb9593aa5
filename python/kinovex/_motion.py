"""Motion: a motion file (poses, sequences, limits and a home pose), read, checked and written
whole. The same file plays in kinovex-motion, in the panel and through Controller.play."""

import copy
import json
import os
import stat
import tempfile
from typing import Any, Dict, Mapping, Optional, Union

from . import _json
from ._values import Limits
from ._motion_file import FORMAT_NAME, FORMAT_VERSION, Checked, MotionError, Sequence, Step, check

#: A motion file is text for people to edit; anything larger is a mistake.
MAX_FILE_BYTES = 4 << 20


def _angle_map(angles) -> Dict[int, int]:
    return {servo: angle for servo, angle in angles}


class Motion:
    """A motion file: the servos' poses, sequences of poses, limits and a home pose.

    Motion(servos=5)          an empty one for a controller of 5 servos (1 to 127)
    Motion.load(path)         read and check a file (Motion.loads(text) for a string)
    motion.save(path)         write it whole: a temporary file, flushed, renamed over the old one

    A file is checked whole with the rules of kinovex-motion and the panel; the first fault
    raises MotionError (a ValueError) naming its place as they do: the path into the file
    ("sequences.hello.steps[1].pose: no pose \\"wav\\"") or, for JSON syntax, the line and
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

    __slots__ = ("_document", "_checked")

    def __init__(self, servos: int = 5) -> None:
        if isinstance(servos, bool) or not isinstance(servos, int):
            raise TypeError(f"servos must be an int, not {type(servos).__name__}")
        self._set({"format": FORMAT_NAME, "version": FORMAT_VERSION, "servos": servos})

    def _set(self, document: Dict[str, Any], path: Optional[str] = None) -> None:
        try:
            checked = check(document)
        except MotionError as error:
            raise MotionError(error.where, error.text, path) from None
        self._document = document
        self._checked: Checked = checked

    # --- reading and writing -------------------------------------------------------------

    @classmethod
    def loads(cls, text: Union[str, bytes]) -> "Motion":
        """The motion in text (a str, or UTF-8 bytes); MotionError when it is refused."""
        return cls._parse(text, None)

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
    def _parse(cls, text: Union[str, bytes], path: Optional[str]) -> "Motion":
        if len(text) > MAX_FILE_BYTES:
            raise MotionError("", f"larger than {MAX_FILE_BYTES >> 20} MiB", path)
        try:
            document = _json.loads(_json.decode(text) if isinstance(text, bytes) else text)
        except _json.JsonError as error:
            raise MotionError(error.where, error.text, path) from None
        motion = cls.__new__(cls)
        motion._set(document, path)
        return motion

    def dumps(self) -> str:
        """The text save() writes: two-space indents, keys in file order, a final newline."""
        return json.dumps(self._document, indent=2, ensure_ascii=False) + "\n"

    def save(self, path: "os.PathLike[str] | str") -> None:
        """Writes the file whole or not at all: a temporary file in the same folder, flushed to
        the disk, then renamed over the old one (through a symbolic link, the file it names),
        keeping the old file's permissions. On failure the old file is untouched."""
        target = os.path.realpath(path)
        folder = os.path.dirname(target)
        handle, temporary = tempfile.mkstemp(dir=folder, prefix=os.path.basename(target) + ".")
        try:
            try:
                mode = os.stat(target).st_mode & 0o7777
            except FileNotFoundError:
                mask = os.umask(0)
                os.umask(mask)
                mode = 0o666 & ~mask
            os.fchmod(handle, mode)
            with os.fdopen(handle, "w", encoding="utf-8", newline="\n") as file:
                handle = -1
                file.write(self.dumps())
                file.flush()
                os.fsync(file.fileno())
            os.replace(temporary, target)
        except BaseException:
            if handle >= 0:
                os.close(handle)
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
        # The rename itself reaches the disk with the folder.
        try:
            fd = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
        except OSError:
            return
        try:
            os.fsync(fd)
        except OSError:
            pass
        finally:
            os.close(fd)

    # --- the content ---------------------------------------------------------------------------

    @property
    def servos(self) -> int:
        """The servo count of every frame (servos 0 to servos-1)."""
        return self._checked.servos

    @property
    def speed(self) -> int:
        """The speed byte of every frame a step gives none for (254 when the file gives none)."""
        return self._checked.speed

    @property
    def home(self) -> Optional[str]:
        """The name of the pose apply() goes to, or None."""
        return self._checked.home

    @property
    def poses(self) -> Dict[str, Dict[int, int]]:
        """{name: {servo: angle}} in file order; a pose names some servos."""
        return {name: _angle_map(angles) for name, angles in self._checked.poses}

    @property
    def sequences(self) -> Dict[str, Sequence]:
        """{name: Sequence(loop, steps)} in file order; loop 0 plays until stopped."""
        return {name: Sequence(loop, tuple(
            Step(pose, _angle_map(angles), in_ms, hold_ms, easing, speed)
            for pose, angles, in_ms, hold_ms, easing, speed in steps))
            for name, loop, steps in self._checked.sequences}

    @property
    def limits(self) -> Dict[int, Limits]:
        """{servo: Limits(minimum, maximum)} in file order."""
        return {servo: Limits(low, high) for servo, low, high in self._checked.limits}

    @property
    def document(self) -> Dict[str, Any]:
        """A copy of the file as JSON values (dicts in file order, servo keys as strings)."""
        return copy.deepcopy(self._document)

    # --- changes -------------------------------------------------------------------------

    def set_pose(self, name: str, angles: Mapping[int, int]) -> None:
        """Sets pose `name` to angles ({servo: angle}): it replaces a pose of that name in its
        place, or is added last. The whole motion is checked again; on MotionError nothing
        changed."""
        if not isinstance(name, str):
            raise TypeError(f"a pose name must be a str, not {type(name).__name__}")
        entries = {}
        for servo, angle in sorted(dict(angles).items()):
            for what, value in (("servo", servo), ("angle", angle)):
                if isinstance(value, bool) or not isinstance(value, int):
                    raise TypeError(f"a pose's {what} must be an int, not "
                                    f"{type(value).__name__}")
            entries[str(servo)] = angle
        document = copy.deepcopy(self._document)
        if not isinstance(document.get("poses"), dict):
            document["poses"] = {}
        document["poses"][name] = entries
        self._set(document)

    def remove_pose(self, name: str) -> None:
        """Removes pose `name` (KeyError when there is none). MotionError, with nothing changed,
        when home or a sequence's step names it."""
        document = copy.deepcopy(self._document)
        poses = document.get("poses", {})
        if name not in poses:
            raise KeyError(name)
        del poses[name]
        self._set(document)

    def __repr__(self) -> str:
        return (f"Motion(servos={self.servos}, poses={list(self.poses)!r}, "
                f"sequences={list(self.sequences)!r})")

