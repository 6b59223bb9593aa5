"""libkinovex-motion, the motion core: loading it and declaring the C functions the package calls.

The core is the one implementation of the motion file (reading, checking, writing whole), of the
planner and of the player; kinovex-motion and the panel are built on the same code. It is loaded
from the folder libkinovexWin was loaded from, as libkinovex-ext is.

Errors come back as handles (kinovex_motion_error); `take_error` turns one into a plain tuple and
frees it, so that no handle outlives the call that made it.
"""

import ctypes
from typing import NamedTuple, Optional

from . import _library

MOTION_SONAME = "libkinovex-motion.so.1"

# kinovex_motion.h: statuses
OK = 0
REFUSED = 1
DEVICE_FAILED = 2
STOPPED = 3
NOT_FOUND = 4
NO_FILE = 5
FILE_FAILED = 6
NO_MEMORY = 7
BAD_ARGUMENT = 8

# kinovex_motion.h: transports
USB = 0
SERIAL = 1

UINT_MAX = 0xFFFFFFFF  # what a C unsigned carries here (32 bits on every platform we build for)

_p = ctypes.c_void_p
_pp = ctypes.POINTER(ctypes.c_void_p)
_size = ctypes.c_size_t
_sizep = ctypes.POINTER(ctypes.c_size_t)
_uint = ctypes.c_uint
_uintp = ctypes.POINTER(ctypes.c_uint)
_ubytep = ctypes.POINTER(ctypes.c_ubyte)
_text = ctypes.c_char_p

STOP_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, _p)
GET_SERVOS_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, _p, _ubytep, _ubytep, _uint)
SET_SERVOS_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, _p, _ubytep, _ubytep, _uint)
AT_REST_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, _p, ctypes.POINTER(ctypes.c_int))
SET_LIMITS_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, _p, _uint, _uint, _uint)
NOW_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int64, _p)
WAIT_FUNCTION = ctypes.CFUNCTYPE(None, _p, ctypes.c_int64)


class Device(ctypes.Structure):
    """struct kinovex_motion_device: a controller of the caller's own, as callbacks."""

    _fields_ = [
        ("size", _size),
        ("context", _p),
        ("get_servos", GET_SERVOS_FUNCTION),
        ("set_servos", SET_SERVOS_FUNCTION),
        ("at_rest", AT_REST_FUNCTION),
        ("set_limits", SET_LIMITS_FUNCTION),
    ]


# name: (result type, argument types)
_PROTOTYPES = {
    "kinovex_motion_version": (_text, []),
    "kinovex_motion_error_free": (None, [_p]),
    "kinovex_motion_error_status": (ctypes.c_int, [_p]),
    "kinovex_motion_error_message": (_text, [_p]),
    "kinovex_motion_error_where": (_text, [_p]),
    "kinovex_motion_error_text": (_text, [_p]),
    "kinovex_motion_error_path": (_text, [_p]),
    "kinovex_motion_error_device_code": (ctypes.c_int, [_p]),
    "kinovex_motion_error_operation": (_text, [_p]),
    "kinovex_motion_easing_name": (_text, [ctypes.c_int]),
    "kinovex_motion_easing_from_name": (ctypes.c_int, [_text]),
    "kinovex_motion_new": (ctypes.c_int, [_uint, _pp, _pp]),
    "kinovex_motion_parse": (ctypes.c_int, [_text, _size, _pp, _pp]),
    "kinovex_motion_copy": (_p, [_p]),
    "kinovex_motion_free": (None, [_p]),
    "kinovex_motion_save": (ctypes.c_int, [_p, _text, _pp]),
    "kinovex_motion_text": (_p, [_p, _sizep]),
    "kinovex_motion_servos": (_uint, [_p]),
    "kinovex_motion_speed": (_uint, [_p]),
    "kinovex_motion_home": (_text, [_p]),
    "kinovex_motion_limit_count": (_size, [_p]),
    "kinovex_motion_limit": (ctypes.c_int, [_p, _size, _uintp, _uintp, _uintp]),
    "kinovex_motion_pose_count": (_size, [_p]),
    "kinovex_motion_pose_name": (_text, [_p, _size]),
    "kinovex_motion_pose_angle_count": (_size, [_p, _size]),
    "kinovex_motion_pose_angle": (ctypes.c_int, [_p, _size, _size, _uintp, _uintp]),
    "kinovex_motion_sequence_count": (_size, [_p]),
    "kinovex_motion_sequence_name": (_text, [_p, _size]),
    "kinovex_motion_sequence_loop": (_uint, [_p, _size]),
    "kinovex_motion_step_count": (_size, [_p, _size]),
    "kinovex_motion_step_pose": (_text, [_p, _size, _size]),
    "kinovex_motion_step_angle_count": (_size, [_p, _size, _size]),
    "kinovex_motion_step_angle": (ctypes.c_int, [_p, _size, _size, _size, _uintp, _uintp]),
    "kinovex_motion_step_in_ms": (_uint, [_p, _size, _size]),
    "kinovex_motion_step_hold_ms": (_uint, [_p, _size, _size]),
    "kinovex_motion_step_easing": (ctypes.c_int, [_p, _size, _size]),
    "kinovex_motion_step_speed": (ctypes.c_int, [_p, _size, _size]),
    "kinovex_motion_set_pose": (ctypes.c_int, [_p, _text, _uintp, _uintp, _size, _pp]),
    "kinovex_motion_remove_pose": (ctypes.c_int, [_p, _text, _pp]),
    "kinovex_motion_options_new": (_p, []),
    "kinovex_motion_options_free": (None, [_p]),
    "kinovex_motion_options_set_transport": (ctypes.c_int, [_p, ctypes.c_int]),
    "kinovex_motion_options_set_servos": (ctypes.c_int, [_p, _uint]),
    "kinovex_motion_options_set_rate": (ctypes.c_int, [_p, ctypes.c_double]),
    "kinovex_motion_options_set_duration_ms": (ctypes.c_int, [_p, _uint]),
    "kinovex_motion_options_set_easing": (ctypes.c_int, [_p, ctypes.c_int]),
    "kinovex_motion_options_set_speed": (ctypes.c_int, [_p, _uint]),
    "kinovex_motion_options_set_loop": (ctypes.c_int, [_p, ctypes.c_long]),
    "kinovex_motion_options_set_stop_callback": (ctypes.c_int, [_p, STOP_FUNCTION, _p]),
    "kinovex_motion_options_set_clock": (ctypes.c_int, [_p, NOW_FUNCTION, WAIT_FUNCTION, _p]),
    "kinovex_motion_options_set_wait": (ctypes.c_int, [_p, ctypes.c_int, _uint]),
    "kinovex_motion_frames_free": (None, [_p]),
    "kinovex_motion_frames_count": (_size, [_p]),
    "kinovex_motion_frames_servos": (_uint, [_p]),
    "kinovex_motion_frame_time_ns": (ctypes.c_int64, [_p, _size]),
    "kinovex_motion_frame_angles": (_ubytep, [_p, _size]),
    "kinovex_motion_frame_loop": (_uint, [_p, _size]),
    "kinovex_motion_frame_step": (_uint, [_p, _size]),
    "kinovex_motion_plan_move": (ctypes.c_int, [_ubytep, _uint, _uintp, _uintp, _size, _p, _pp,
                                                _pp]),
    "kinovex_motion_plan_sequence": (ctypes.c_int, [_p, _text, _ubytep, _uint, _p, _pp, _pp]),
    "kinovex_motion_outcome_new": (_p, []),
    "kinovex_motion_outcome_free": (None, [_p]),
    "kinovex_motion_outcome_frames": (_uint, [_p]),
    "kinovex_motion_outcome_stopped": (ctypes.c_int, [_p]),
    "kinovex_motion_outcome_where": (_text, [_p]),
    "kinovex_motion_outcome_largest_lateness_ns": (ctypes.c_int64, [_p]),
    "kinovex_motion_outcome_median_lateness_ns": (ctypes.c_int64, [_p]),
    "kinovex_motion_outcome_p99_lateness_ns": (ctypes.c_int64, [_p]),
    "kinovex_motion_outcome_skipped_frames": (_uint, [_p]),
    "kinovex_motion_play_move": (ctypes.c_int, [ctypes.POINTER(Device), _uintp, _uintp, _size,
                                                _p, _p, _pp]),
    "kinovex_motion_play_pose": (ctypes.c_int, [_p, _text, ctypes.POINTER(Device), _p, _p, _pp]),
    "kinovex_motion_play_sequence": (ctypes.c_int, [_p, _text, ctypes.POINTER(Device), _p, _p,
                                                    _pp]),
    "kinovex_motion_apply": (ctypes.c_int, [_p, ctypes.POINTER(Device), _p, _p, _pp]),
    "kinovex_motion_capture": (ctypes.c_int, [_p, _text, ctypes.POINTER(Device), _p, _ubytep,
                                              _pp]),
}

#: libkinovex-motion, loaded on first use from beside libkinovexWin.
core = _library.Beside(MOTION_SONAME, "motion library", _PROTOTYPES)


def text(value: Optional[bytes]) -> str:
    """A text the core handed back (UTF-8, checked by it) as a str."""
    return value.decode("utf-8", "backslashreplace") if value is not None else ""


class Failure(NamedTuple):
    """An error handle's content."""

    status: int
    message: str
    where: str
    text: str
    device_code: int
    operation: str


def take_error(lib: ctypes.CDLL, error: ctypes.c_void_p, status: int) -> Failure:
    """The content of error (freed here); a Failure with the status alone when there is none."""
    if not error.value:
        return Failure(status, "out of memory" if status == NO_MEMORY else
                       f"the motion library returned status {status}", "", "", 0, "")
    try:
        return Failure(lib.kinovex_motion_error_status(error),
                       text(lib.kinovex_motion_error_message(error)),
                       text(lib.kinovex_motion_error_where(error)),
                       text(lib.kinovex_motion_error_text(error)),
                       lib.kinovex_motion_error_device_code(error),
                       text(lib.kinovex_motion_error_operation(error)))
    finally:
        lib.kinovex_motion_error_free(error)


def unsigned_array(values) -> "ctypes.Array[ctypes.c_uint]":
    """values (ints 0 to UINT_MAX, already checked) as a C unsigned array (never empty)."""
    values = list(values)
    return (ctypes.c_uint * max(len(values), 1))(*values)
