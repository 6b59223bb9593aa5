"""list_controllers(): the library's USB discovery in its listing mode.

Discovery writes one line per device it lists, and one warning per device it cannot open or
read. Both go into one memory stream, so the lines keep the order of the walk: with no string
patterns, every candidate device (the controller's vendor and product IDs) leaves exactly one
listing line or one dropping warning, in bus order, and an unreadable serial number adds a
warning before the device's listing line. The walk's device list, which discovery leaves in
libusb, gives each candidate its bus and device number.

A serial-number pattern is matched by discovery itself, in a second walk: a device matches by its
serial number alone, so the first walk's devices whose serial number the second walk listed are
the ones that match.
"""

import ctypes
import os
import re
import warnings
from typing import List, NamedTuple, Optional, Tuple

from . import _config, _library
from ._errors import DiscoveryWarning

USB_VENDOR_ID = 0x16C0
USB_PRODUCT_ID = 0x05DC
USB_PRODUCT = "Kavolid"


class ControllerInfo(NamedTuple):
    """One controller plugged in: its USB bus and device numbers and its three strings."""

    bus: int
    device: int
    manufacturer: str
    product: str
    serial: str  # "" when the controller has none, or it could not be read


_LISTED = re.compile(
    r'VID=0x[0-9a-f]{4} PID=0x[0-9a-f]{4} vendor="(.*?)" product="(.*?)"(?: serial="(.*)")?')
_DROPPED = ("Warning: cannot open ", "Warning: cannot query manufacturer ",
            "Warning: cannot query product ")
_SERIAL_UNREADABLE = "Warning: cannot query serial "


def parse_listing(text: str) -> Tuple[List[Optional[Tuple[str, str, str]]], List[str]]:
    """Splits discovery's output into one entry per candidate device, in walk order, and the
    warnings: an entry is (manufacturer, product, serial), or None for a device it dropped."""
    entries: List[Optional[Tuple[str, str, str]]] = []
    found: List[str] = []
    for line in text.splitlines():
        if line.startswith(_SERIAL_UNREADABLE):
            found.append(line)
            continue
        if line.startswith(_DROPPED):
            found.append(line)
            entries.append(None)
            continue
        listed = _LISTED.fullmatch(line)
        if listed is None:
            raise ValueError(f"unexpected line from USB discovery: {line!r}")
        entries.append((listed.group(1), listed.group(2), listed.group(3) or ""))
    return entries, found


def _number(text: bytes, fallback: int) -> int:
    try:
        return int(text.decode("latin-1"), 10)
    except ValueError:
        return fallback


def _candidates(lib: ctypes.CDLL) -> List[Tuple[int, int]]:
    """(bus, device) of every device with the controller's IDs, in libusb's walk order."""
    places = []
    bus = lib.usb_get_busses()
    bus_index = 0
    while bus:
        bus_index += 1
        device = bus.contents.devices
        while device:
            d = device.contents
            if d.descriptor.idVendor == USB_VENDOR_ID and d.descriptor.idProduct == USB_PRODUCT_ID:
                places.append((_number(bus.contents.dirname, bus_index),
                               _number(d.filename, d.devnum)))
            device = d.next
        bus = bus.contents.next
    return places


def _discover(lib: ctypes.CDLL,
              serial: Optional[bytes] = None) -> Tuple[str, List[Tuple[int, int]]]:
    libc = _library.libc()
    buffer, size = ctypes.c_void_p(), ctypes.c_size_t()
    stream = libc.open_memstream(ctypes.byref(buffer), ctypes.byref(size))
    if not stream:
        raise MemoryError("cannot open a memory stream for the USB listing")
    try:
        lib.usb_init()
        lib.usbOpenDevice(None, USB_VENDOR_ID, None, USB_PRODUCT_ID, None, serial, stream, stream)
        places = _candidates(lib)
    finally:
        libc.fclose(stream)
        text = ctypes.string_at(buffer.value, size.value) if buffer.value else b""
        libc.free(buffer)
    return text.decode("latin-1"), places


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
    lib = _library.library()
    with _library.lock:
        text, places = _discover(lib)
        matched = _discover(lib, os.fsencode(serial))[0] if serial else None
    entries, found = parse_listing(text)
    # The second walk's warnings repeat the first's; its serial numbers are the matching ones.
    matching = None if matched is None else {
        entry[2] for entry in parse_listing(matched)[0] if entry is not None}
    for line in found:
        warnings.warn(line, DiscoveryWarning, stacklevel=2)
    if len(entries) != len(places):
        raise RuntimeError(f"USB discovery reported {len(entries)} devices, libusb holds "
                           f"{len(places)}")
    return [ControllerInfo(bus, device, *entry) for (bus, device), entry in zip(places, entries)
            if entry is not None and entry[0] == _config.USB_MANUFACTURER
            and entry[1] == USB_PRODUCT and (matching is None or entry[2] in matching)]
