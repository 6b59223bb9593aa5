"""A USB controller kept open for the length of a play, through libkinovex-ext's kinovex_usb_*.

libkinovexWin finds and opens the controller anew for every operation: a bus walk and three
string reads before each frame's one transfer. A play opens it once instead, after its first
device call, and closes it when it ends, however it ends (the play's session closes its device).

Each request takes the package's lock, as every call does: opening walks the buses, which
libkinovexWin's operations share, and other threads' calls go in between frames as before.

The public operations stay the reference, as in the motion core's player: the first request
goes through them, so a controller that is missing fails as it always has (once, not again for
an open), and the controller is opened once it has answered. Where libkinovex-ext is missing or
too old to have these functions, or the open fails, the play goes on through the public
operations; a failed open is not tried again in the same play (each try may take the 30 walks of
a controller that is not there). When a request finds the controller unplugged, the handle is
closed and that request is made through the public operation, whose code and message count, so
an unplug ends the play as before; if that call succeeded (plugged in again), the controller is
opened anew.
"""

import ctypes
import os
from typing import Any, Callable, Optional

from . import _library, _listing
from ._errors import LibraryNotFoundError
from ._values import _byte

_FUNCTIONS = tuple(_listing.USB_PROTOTYPES)


def _usb_library() -> Optional[ctypes.CDLL]:
    """libkinovex-ext when it has the kinovex_usb functions, else None."""
    try:
        ext = _listing.ext_library()
    except LibraryNotFoundError:
        return None
    return ext if _listing.ext_library.has(*_FUNCTIONS) else None


class OpenUsbDevice:
    """The player's device for a USB Controller: each operation on the controller kept open,
    else through `fallback` (the Controller's public operations); failures raise the
    Controller's KinovexError, worded as its own calls word them."""

    def __init__(self, controller: Any, fallback: Any) -> None:
        self.c = controller
        self.fallback = fallback
        self.handle = ctypes.c_void_p()
        self.ext: Optional[ctypes.CDLL] = None
        self.open_failed = False

    def get_servos(self, angles: Any, speeds: Any, count: int) -> None:
        self._request("get_servos",
                      lambda ext, h: ext.kinovex_usb_get_servos(h, angles, speeds, count),
                      lambda: self.fallback.get_servos(angles, speeds, count))

    def set_servos(self, angles: Any, speeds: Any, count: int) -> None:
        self._request("set_servos",
                      lambda ext, h: ext.kinovex_usb_set_servos(h, angles, speeds, count),
                      lambda: self.fallback.set_servos(angles, speeds, count))

    def at_rest(self) -> bool:
        flag = ctypes.c_uint8(0)
        public = self._request(
            "at_rest", lambda ext, h: ext.kinovex_usb_is_not_in_motion(h, ctypes.byref(flag)),
            self.fallback.at_rest)
        return flag.value != 0 if public is None else public

    def set_limits(self, servo: int, minimum: int, maximum: int) -> None:
        args = (_byte("servo", servo, "a servo number is one byte"), _byte("minimum", minimum),
                _byte("maximum", maximum))
        self._request("set_limits",
                      lambda ext, h: ext.kinovex_usb_set_config_servo(h, *args),
                      lambda: self.fallback.set_limits(*args), servo=args[0], limits=args[1:])

    def close(self) -> None:
        with _library.lock:
            self._close()

    # --- plumbing -------------------------------------------------------------------------------

    def _request(self, operation: str, on_handle: Callable[[ctypes.CDLL, Any], int],
                 public: Callable[[], Any], servo: Optional[int] = None,
                 limits: Optional[Any] = None) -> Any:
        """None when the open controller answered; else the public operation's result."""
        with _library.lock:
            if self.handle.value:
                ext = self.ext
                code = on_handle(ext, self.handle)
                if code == 0 or ext.kinovex_usb_present(self.handle):
                    self.c._check(operation, code, servo, limits)
                    return None
                self._close()  # unplugged: the public operation looks for it anew
        result = public()  # raises the library's own failure: the play ends with it
        with _library.lock:
            self._open()  # it answered: the next request goes to it kept open
        return result

    def _open(self) -> None:
        """Opens the controller, unless an open failed already in this play."""
        if self.open_failed:
            return
        self.open_failed = True
        self.ext = _usb_library()
        if self.ext is None:
            return
        pattern = None if self.c.serial is None else os.fsencode(self.c.serial)
        handle = ctypes.c_void_p()
        if self.ext.kinovex_usb_open(pattern, ctypes.byref(handle)) == 0 and handle.value:
            self.handle, self.open_failed = handle, False

    def _close(self) -> None:
        if self.handle.value and self.ext is not None:
            self.ext.kinovex_usb_close(self.handle)
        self.handle = ctypes.c_void_p()
