"""Loading libkinovexWin and declaring the C functions the package calls.

The library keeps its transport selection in process-wide variables and takes no locks, so every
call into it happens under `lock`, together with the selection it depends on.
"""

import ctypes
import os
import threading
from typing import Optional

from . import _config
from ._errors import LibraryNotFoundError

LIBRARY_VARIABLE = "KINOVEX_LIBRARY"
SONAME = "libkinovexWin.so.1"

#: One lock for the whole process: the library's transport selection is one global.
lock = threading.Lock()

_u8 = ctypes.c_uint8
_u8p = ctypes.POINTER(ctypes.c_uint8)
_void_p = ctypes.c_void_p


class UsbDeviceDescriptor(ctypes.Structure):
    """libusb 0.1's struct usb_device_descriptor (packed)."""

    _pack_ = 1
    _fields_ = [
        ("bLength", ctypes.c_uint8),
        ("bDescriptorType", ctypes.c_uint8),
        ("bcdUSB", ctypes.c_uint16),
        ("bDeviceClass", ctypes.c_uint8),
        ("bDeviceSubClass", ctypes.c_uint8),
        ("bDeviceProtocol", ctypes.c_uint8),
        ("bMaxPacketSize0", ctypes.c_uint8),
        ("idVendor", ctypes.c_uint16),
        ("idProduct", ctypes.c_uint16),
        ("bcdDevice", ctypes.c_uint16),
        ("iManufacturer", ctypes.c_uint8),
        ("iProduct", ctypes.c_uint8),
        ("iSerialNumber", ctypes.c_uint8),
        ("bNumConfigurations", ctypes.c_uint8),
    ]


_USB_PATH_MAX = 4096


class UsbDevice(ctypes.Structure):
    """libusb 0.1's struct usb_device, as far as the listing reads it."""


class UsbBus(ctypes.Structure):
    """libusb 0.1's struct usb_bus, as far as the listing reads it."""


UsbDevice._fields_ = [
    ("next", ctypes.POINTER(UsbDevice)),
    ("prev", ctypes.POINTER(UsbDevice)),
    ("filename", ctypes.c_char * (_USB_PATH_MAX + 1)),
    ("bus", ctypes.POINTER(UsbBus)),
    ("descriptor", UsbDeviceDescriptor),
    ("config", _void_p),
    ("dev", _void_p),
    ("devnum", ctypes.c_uint8),
]
UsbBus._fields_ = [
    ("next", ctypes.POINTER(UsbBus)),
    ("prev", ctypes.POINTER(UsbBus)),
    ("dirname", ctypes.c_char * (_USB_PATH_MAX + 1)),
    ("devices", ctypes.POINTER(UsbDevice)),
    ("location", ctypes.c_uint32),
]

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
    # discovery in its listing mode, and the libusb 0.1 calls around it (the library's dependency)
    "usbOpenDevice": (
        ctypes.c_int,
        [_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
         _void_p, _void_p],
    ),
    "usb_init": (None, []),
    "usb_get_busses": (ctypes.POINTER(UsbBus), []),
}

_LIBC_PROTOTYPES = {
    "open_memstream": (_void_p, [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]),
    "fclose": (ctypes.c_int, [_void_p]),
    "free": (None, [_void_p]),
}

_library: Optional[ctypes.CDLL] = None
_libc: Optional[ctypes.CDLL] = None
_load_lock = threading.Lock()


def _declare(handle: ctypes.CDLL, prototypes: dict) -> None:
    for name, (restype, argtypes) in prototypes.items():
        function = getattr(handle, name)
        function.restype = restype
        function.argtypes = argtypes


def _candidates() -> list:
    """The paths to try, in order, with what each one is."""
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen:
        return [(chosen, f"{LIBRARY_VARIABLE}={chosen}")]
    found = []
    if _config.LIBRARY_DIR is not None:
        beside = os.path.normpath(
            os.path.join(os.path.dirname(os.path.abspath(__file__)), _config.LIBRARY_DIR, SONAME))
        if os.path.exists(beside):
            found.append((beside, beside))
    found.append((SONAME, f"the installed {SONAME}"))
    return found


def library() -> ctypes.CDLL:
    """The loaded C library, loaded on first use.

    Raises LibraryNotFoundError naming what was tried: the path in KINOVEX_LIBRARY when that is
    set, else the installed libkinovexWin.so.1.
    """
    global _library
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
                _library = handle
                break
            else:
                raise LibraryNotFoundError(
                    "cannot load the Kinovex C library (" + "; ".join(failures) + "). Install the "
                    f"kinovex package, which provides {SONAME}, or set {LIBRARY_VARIABLE} to the "
                    "path of the library file.")
    return _library


def libc() -> ctypes.CDLL:
    """The C runtime the library prints with, for memory streams."""
    global _libc
    if _libc is None:
        handle = ctypes.CDLL(None)
        _declare(handle, _LIBC_PROTOTYPES)
        _libc = handle
    return _libc
