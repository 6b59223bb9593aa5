"""Loading libkinovexWin and declaring the C functions the package calls.

The library keeps its transport selection in process-wide variables, so every call into it
happens under `lock`, together with the selection it depends on (the library's own lock covers
one call, not the selection before it).

Fork: `lock` is taken before os.fork() and released on both sides, so a child never starts with
a call half done (and KINOVEX_USB_SERIAL half set) by a thread it does not have. The wait is for
the calls queued before the fork at most; after FORK_WAIT_S the fork goes ahead and the child
gets the lock free.
"""

import collections
import ctypes
import os
import stat
import threading
from typing import Deque, List, Optional, Tuple

from . import _config
from ._errors import LibraryNotFoundError

LIBRARY_VARIABLE = "KINOVEX_LIBRARY"
SONAME = "libkinovexWin.so.1"


class FairLock:
    """A re-entrant lock taken in the order it was asked for.

    threading.RLock lets a thread that releases it take it straight back while the threads woken
    by the release are still waiting for the interpreter, so four threads calling in a loop kept
    a fifth (or a fork) out for many seconds. Here a release hands the lock to the longest
    waiting thread: a thread waits for at most the holder and the threads queued before it.
    """

    def __init__(self) -> None:
        # Guards the fields below. Re-entrant, so that a signal handler (which runs in the
        # thread it interrupted, maybe inside this bookkeeping) can take the lock again.
        self._mutex = threading.RLock()
        self._held: Optional[Tuple[int, int]] = None  # (owner's thread ident, depth), stored whole
        self._queue: Deque[Tuple[int, threading.Lock]] = collections.deque()
        self._keeper: Optional[int] = None  # the thread inside the bookkeeping

    def acquire(self, blocking: bool = True, timeout: float = -1) -> bool:
        me = threading.get_ident()
        with self._mutex:
            keeper, self._keeper = self._keeper, me
            try:
                held = self._held
                if held is None and not self._queue:
                    self._held = (me, 1)
                    return True
                if held is not None and held[0] == me:
                    self._held = (me, held[1] + 1)
                    return True
                if not blocking or keeper == me:
                    # A signal handler that interrupted this thread's own bookkeeping cannot
                    # wait: the holder could not hand the lock over until the handler returns.
                    if blocking and timeout < 0:
                        raise RuntimeError("the kinovex lock was asked for by a signal handler "
                                           "that interrupted its own bookkeeping")
                    return False
                gate = threading.Lock()
                gate.acquire()
                entry = (me, gate)
                self._queue.append(entry)
            finally:
                self._keeper = keeper
        try:
            if gate.acquire(timeout=timeout):
                return True  # handed over by release()
        except BaseException:  # KeyboardInterrupt while waiting: leave the queue, hand it on
            self._leave(entry, handed_on=True)
            raise
        return self._leave(entry, handed_on=False)

    def _leave(self, entry: Tuple[int, threading.Lock], handed_on: bool) -> bool:
        """Takes a waiter that stopped waiting out of the queue. True when release() handed it
        the lock meanwhile and it keeps it (handed_on False); with handed_on it goes on."""
        with self._mutex:
            try:
                self._queue.remove(entry)
                return False
            except ValueError:
                pass
        if handed_on:
            self.release()
            return False
        return True

    def release(self) -> None:
        me = threading.get_ident()
        with self._mutex:
            keeper, self._keeper = self._keeper, me
            try:
                held = self._held
                if held is None or held[0] != me:
                    raise RuntimeError("cannot release un-acquired lock")
                if held[1] > 1:
                    self._held = (me, held[1] - 1)
                elif self._queue:
                    owner, gate = self._queue.popleft()
                    self._held = (owner, 1)
                    gate.release()
                else:
                    self._held = None
            finally:
                self._keeper = keeper

    def __enter__(self) -> bool:
        return self.acquire()

    def __exit__(self, *exc_info: object) -> None:
        self.release()

    def _after_fork_in_child(self, held_for_fork: bool) -> None:
        """In a forked child, where only the forking thread exists: the queue's threads are gone,
        and the lock is held only by what the forking thread itself held before the fork."""
        me = threading.get_ident()
        held = self._held
        depth = held[1] - held_for_fork if held is not None and held[0] == me else 0
        self._mutex = threading.RLock()
        self._queue = collections.deque()
        self._keeper = None
        self._held = (me, depth) if depth > 0 else None


#: One lock for the whole process: the library's transport selection is one global. Re-entrant,
#: so that a fork from a signal handler that interrupted a call in the same thread goes ahead;
#: fair, so that no thread calling in a loop keeps the others (or a fork) out.
lock = FairLock()

#: Longest wait at a fork for a call in progress to end: far beyond any one exchange.
FORK_WAIT_S = 30.0
_held_for_fork = False

_u8 = ctypes.c_uint8
_u8p = ctypes.POINTER(ctypes.c_uint8)


# name: (result type, argument types)
_PROTOTYPES = {
    "setUSB": (None, []),
    "setUART": (None, [_u8]),
    "setServo": (_u8, [_u8, _u8, _u8]),
    "getServo": (_u8, [_u8, _u8p, _u8p]),
    "setServos": (_u8, [_u8p, _u8p, _u8]),
    "getServos": (_u8, [_u8p, _u8p, _u8]),
    "setConfigServo": (_u8, [_u8, _u8, _u8]),
    "getConfigServo": (_u8, [_u8, _u8p, _u8p]),
    "isNotInMotion": (_u8, [_u8p]),
}

_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None
_load_lock = threading.Lock()


def _declare(handle: ctypes.CDLL, prototypes: dict) -> None:
    for name, (restype, argtypes) in prototypes.items():
        function = getattr(handle, name)
        function.restype = restype
        function.argtypes = argtypes


def _kind(mode: int) -> str:
    for test, kind in ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "not a regular file"


def _refusal(path: str) -> Optional[str]:
    """Why path cannot be a library file, or None. dlopen of a FIFO or a device blocks or reads
    forever, so only a regular file is handed to it."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        return error.strerror or str(error)
    if not stat.S_ISREG(mode):
        return f"{_kind(mode)}, not a library file"
    return None


def _source_tree_build() -> Optional[str]:
    """The library of <checkout>/build when this package is imported from a checkout's python/
    folder, else None."""
    package = os.path.dirname(os.path.abspath(__file__))
    checkout = os.path.dirname(os.path.dirname(package))
    if os.path.basename(os.path.dirname(package)) != "python":
        return None
    try:
        with open(os.path.join(checkout, "CMakeLists.txt"), encoding="utf-8") as top:
            if "project(Kinovex " not in top.read(65536):
                return None
    except (OSError, ValueError):
        return None
    return os.path.join(checkout, "build", "library", SONAME)


def _candidates() -> List[Tuple[str, str]]:
    """The paths to try, in order, each with how a message names it. Raises LibraryNotFoundError
    when KINOVEX_LIBRARY is set but cannot name a library, instead of loading another one."""
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen is not None:
        what = f"{LIBRARY_VARIABLE}={chosen}"
        why = "it is set but empty, so it names no library" if not chosen else _refusal(chosen)
        if why is not None:
            raise LibraryNotFoundError(
                f"cannot load the Kinovex C library: {what}: {why}. Set {LIBRARY_VARIABLE} to "
                f"the path of the library file ({SONAME}), or unset it to use the installed one.")
        # Absolute, so dlopen loads the file just checked instead of searching for a bare name.
        return [(os.path.abspath(chosen), what)]
    found = []
    if _config.LIBRARY_DIR is not None:
        beside = os.path.normpath(
            os.path.join(os.path.dirname(os.path.abspath(__file__)), _config.LIBRARY_DIR, SONAME))
        if _refusal(beside) is None:
            found.append((beside, beside))
    else:
        built = _source_tree_build()
        if built is not None and _refusal(built) is None:
            found.append((built, f"the source tree's build {built}"))
    found.append((SONAME, f"the installed {SONAME}"))
    return found


def library() -> ctypes.CDLL:
    """The loaded C library, loaded on first use.

    Raises LibraryNotFoundError naming what was tried: the path in KINOVEX_LIBRARY when that is
    set, else the installed libkinovexWin.so.1.
    """
    global _library, _library_path
    if _library is not None:
        return _library
    with _load_lock:
        if _library is None:
            failures = []
            for path, what in _candidates():
                try:
                    handle = ctypes.CDLL(path)
                    _declare(handle, _PROTOTYPES)
                except (OSError, AttributeError) as error:
                    failures.append(f"{what}: {error}")
                    continue
                _library, _library_path = handle, path
                break
            else:
                raise LibraryNotFoundError(
                    "cannot load the Kinovex C library (" + "; ".join(failures) + "). Install the "
                    f"kinovex package, which provides {SONAME}, or set {LIBRARY_VARIABLE} to the "
                    "path of the library file.")
    return _library


def beside(filename: str) -> str:
    """filename in the folder of the loaded libkinovexWin (loading it first), else in the folder
    of the file itself when that path is a symbolic link to it; the bare filename when the
    system's loader found it, so that dlopen searches the same way."""
    library()
    assert _library_path is not None
    if os.sep not in _library_path:
        return filename
    path = os.path.join(os.path.dirname(_library_path), filename)
    if not os.path.exists(path):
        linked = os.path.join(os.path.dirname(os.path.realpath(_library_path)), filename)
        if os.path.exists(linked):
            return linked
    return path


class Beside:
    """A library installed beside libkinovexWin (libkinovex-ext, libkinovex-motion), loaded on
    first use from the folder libkinovexWin was loaded from, its functions declared; when
    libkinovexWin came from the system's loader, so does it. Calling it gives the handle.

    optional: functions of a later minor version, declared where the library has them; an older
    library still loads, and has() says which it lacks."""

    def __init__(self, soname: str, what: str, prototypes: dict,
                 optional: Optional[dict] = None) -> None:
        self.soname, self.what, self.prototypes = soname, what, prototypes
        self.optional = optional or {}
        self.present: frozenset = frozenset()
        self.handle: Optional[ctypes.CDLL] = None
        self.lock = threading.Lock()
        _beside.append(self)

    def __call__(self) -> ctypes.CDLL:
        if self.handle is not None:
            return self.handle
        path = beside(self.soname)
        with self.lock:
            if self.handle is None:
                try:
                    handle = ctypes.CDLL(path)
                    _declare(handle, self.prototypes)
                except (OSError, AttributeError) as error:
                    raise LibraryNotFoundError(
                        f"cannot load the Kinovex {self.what} {path}: {error}. It is installed "
                        "beside libkinovexWin: reinstall the kinovex package, or point "
                        "KINOVEX_LIBRARY at a libkinovexWin that has it beside.") from error
                present = {name for name in self.optional if hasattr(handle, name)}
                _declare(handle, {name: self.optional[name] for name in present})
                self.present = frozenset(present)
                self.handle = handle
        return self.handle

    def has(self, *names: str) -> bool:
        """Whether the loaded library has every one of these optional functions."""
        return all(name in self.present for name in names)


_beside: List[Beside] = []


def _before_fork() -> None:
    global _held_for_fork
    _held_for_fork = lock.acquire(timeout=FORK_WAIT_S)


def _after_fork_in_parent() -> None:
    if _held_for_fork:
        lock.release()


def _after_fork_in_child() -> None:
    global _load_lock
    lock._after_fork_in_child(_held_for_fork)
    _load_lock = threading.Lock()
    for library_beside in _beside:  # a thread of the parent may have been loading one
        library_beside.lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent,
                        after_in_child=_after_fork_in_child)

