"""list_controllers(): the controllers plugged in over USB, as records from libkinovex-ext.

libkinovex-ext, the project's second C library, walks the buses once and hands back a record for
every device with the controller's IDs: its bus and device numbers, its three strings as the
device's exact bytes, the warning if one of them could not be read, and whether it is a
controller whose serial number matches the pattern. Nothing printed is parsed, so no string a
device reports can change what is listed.

libkinovex-ext is loaded from the folder libkinovexWin was loaded from (KINOVEX_LIBRARY's folder,
the build tree, the install); when libkinovexWin came from the system's loader, so does it.
"""

import ctypes
import os
import warnings
from typing import List, NamedTuple, Optional

from . import _library
from ._errors import DiscoveryWarning
from ._text import escape

EXT_SONAME = "libkinovex-ext.so.1"

# kinovex_ext.h: which string, and what became of it
_MANUFACTURER, _PRODUCT, _SERIAL = 0, 1, 2
_UNREADABLE = 2

_records_p = ctypes.c_void_p
_size = ctypes.c_size_t
# name: (result type, argument types)
_PROTOTYPES = {
    "kinovex_ext_version": (ctypes.c_char_p, []),
    "kinovex_list_controllers": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(_records_p)]),
    "kinovex_records_free": (None, [_records_p]),
    "kinovex_records_count": (_size, [_records_p]),
    "kinovex_record_bus": (ctypes.c_uint, [_records_p, _size]),
    "kinovex_record_device": (ctypes.c_uint, [_records_p, _size]),
    "kinovex_record_string": (ctypes.c_int, [_records_p, _size, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_void_p),
                                             ctypes.POINTER(_size)]),
    "kinovex_record_warning": (ctypes.c_char_p, [_records_p, _size]),
    "kinovex_record_matched": (ctypes.c_int, [_records_p, _size]),
}

# Version 1.1: a USB controller kept open (kinovex_usb*), for the plays (see _open_usb.py).
_usb_p = ctypes.c_void_p
_u8 = ctypes.c_uint8
_u8p = ctypes.POINTER(ctypes.c_uint8)
USB_PROTOTYPES = {
    "kinovex_usb_open": (_u8, [ctypes.c_char_p, ctypes.POINTER(_usb_p)]),
    "kinovex_usb_close": (None, [_usb_p]),
    "kinovex_usb_set_servos": (_u8, [_usb_p, _u8p, _u8p, _u8]),
    "kinovex_usb_get_servos": (_u8, [_usb_p, _u8p, _u8p, _u8]),
    "kinovex_usb_set_config_servo": (_u8, [_usb_p, _u8, _u8, _u8]),
    "kinovex_usb_is_not_in_motion": (_u8, [_usb_p, _u8p]),
    "kinovex_usb_present": (ctypes.c_int, [_usb_p]),
}


class ControllerInfo(NamedTuple):
    """One controller plugged in: its USB bus and device numbers and its three strings.

    The strings are the device's exact bytes decoded as file names are (os.fsdecode), so
    os.fsencode(info.serial) gives the bytes back, and Controller("usb", serial=info.serial)
    selects it when the serial number holds no pattern character. repr() shows them escaped.
    """

    bus: int
    device: int
    manufacturer: str
    product: str
    serial: str  # "" when the controller has none, or it could not be read

    def __repr__(self) -> str:
        def shown(text: str) -> str:
            return '"' + escape(os.fsencode(text)) + '"'
        return (f"ControllerInfo(bus={self.bus}, device={self.device}, "
                f"manufacturer={shown(self.manufacturer)}, product={shown(self.product)}, "
                f"serial={shown(self.serial)})")


#: libkinovex-ext, loaded on first use from beside libkinovexWin.
ext_library = _library.Beside(EXT_SONAME, "listing library", _PROTOTYPES, USB_PROTOTYPES)


def _string(ext: ctypes.CDLL, records: ctypes.c_void_p, i: int, which: int):
    """(the string's bytes, whether it was unreadable)."""
    data, length = ctypes.c_void_p(), _size()
    state = ext.kinovex_record_string(records, i, which, ctypes.byref(data), ctypes.byref(length))
    return ctypes.string_at(data.value, length.value) if data.value else b"", state == _UNREADABLE


def list_controllers(serial: Optional[str] = None) -> List[ControllerInfo]:
    """The Kinovex controllers plugged in over USB, in bus order.

    With serial, a shell-style pattern as in Controller("usb", serial=...), only the controllers
    whose serial number matches it, which are the ones such a Controller may pick ("" or None:
    all of them).

    A device with the controller's IDs that cannot be opened or read is left out, with a
    DiscoveryWarning (a permission problem shows this way: see the udev rule); a serial number
    that cannot be read gives serial "" and a warning. Serial controllers cannot be listed.
    """
    if serial is not None and not isinstance(serial, str):
        raise TypeError(f"serial must be a str pattern, not {type(serial).__name__}")
    pattern = os.fsencode(serial) if serial else None
    if pattern is not None and b"\0" in pattern:
        raise ValueError("serial must not hold a null character")
    ext = ext_library()
    found: List[ControllerInfo] = []
    messages: List[str] = []
    records = _records_p()
    with _library.lock:
        if ext.kinovex_list_controllers(pattern, ctypes.byref(records)) != 0:
            raise MemoryError("out of memory while listing the USB controllers")
        try:
            for i in range(ext.kinovex_records_count(records)):
                warning = ext.kinovex_record_warning(records, i)
                if warning:
                    messages.append(warning.decode("ascii", "backslashreplace"))
                if not ext.kinovex_record_matched(records, i):
                    continue
                strings = [_string(ext, records, i, which)[0]
                           for which in (_MANUFACTURER, _PRODUCT, _SERIAL)]
                found.append(ControllerInfo(ext.kinovex_record_bus(records, i),
                                            ext.kinovex_record_device(records, i),
                                            *(os.fsdecode(s) for s in strings)))
        finally:
            ext.kinovex_records_free(records)
    for message in messages:
        warnings.warn(message, DiscoveryWarning, stacklevel=2)
    return found


def listing_line(info: ControllerInfo, vendor_id: int, product_id: int) -> str:
    """kinovex-list's line for a controller: its place, then discovery's listing line."""
    line = (f"Bus {info.bus:03d} Device {info.device:03d}: VID=0x{vendor_id:04x} "
            f'PID=0x{product_id:04x} vendor="{escape(os.fsencode(info.manufacturer))}" '
            f'product="{escape(os.fsencode(info.product))}"')
    return line + (f' serial="{escape(os.fsencode(info.serial))}"' if info.serial else "")
