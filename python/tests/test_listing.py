"""list_controllers(): the library's discovery listing, read back as ControllerInfo."""

import os
import pathlib
import subprocess
import sys

import pytest

import kinovex
from kinovex._listing import parse_listing

LISTED_A1 = 'VID=0x16c0 PID=0x05dc vendor="kinovex.tech" product="Kavolid" serial="A1"'
LISTED_NONE = 'VID=0x16c0 PID=0x05dc vendor="kinovex.tech" product="Kavolid"'
OPEN_FAILED = "Warning: cannot open VID=0x16c0 PID=0x05dc: Permission denied"
PRODUCT_FAILED = "Warning: cannot query product for VID=0x16c0 PID=0x05dc: Broken pipe"
SERIAL_FAILED = "Warning: cannot query serial for VID=0x16c0 PID=0x05dc: Broken pipe"
A1 = ("kinovex.tech", "Kavolid", "A1")
NO_SERIAL = ("kinovex.tech", "Kavolid", "")


@pytest.mark.parametrize("lines,entries,warnings", [
    ([], [], []),
    ([LISTED_A1, LISTED_NONE], [A1, NO_SERIAL], []),
    # A dropped device still takes its place in the walk.
    ([OPEN_FAILED, LISTED_A1], [None, A1], [OPEN_FAILED]),
    ([LISTED_A1, PRODUCT_FAILED], [A1, None], [PRODUCT_FAILED]),
    # An unreadable serial number warns and lists the same device.
    ([SERIAL_FAILED, LISTED_NONE, LISTED_A1], [NO_SERIAL, A1], [SERIAL_FAILED]),
    (['VID=0x16c0 PID=0x05dc vendor="" product="" serial="x y=\\"z\\""'],
     [("", "", 'x y=\\"z\\"')], []),
], ids=["nothing", "two", "open failed", "product failed", "serial failed", "odd strings"])
def test_parse_listing(lines, entries, warnings):
    assert parse_listing("".join(line + "\n" for line in lines)) == (entries, warnings)


def test_parse_listing_refuses_an_unknown_line():
    with pytest.raises(ValueError, match="unexpected"):
        parse_listing("Bus 001 Device 002\n")


def info(serial, device=2):
    return kinovex.ControllerInfo(bus=1, device=device, manufacturer="kinovex.tech",
                                  product="Kavolid", serial=serial)


@pytest.mark.parametrize("expected", [
    pytest.param([info("KVX0001")], marks=pytest.mark.sim("usb"), id="one"),
    pytest.param([info("")], marks=pytest.mark.sim("usb", "--serial-number", ""),
                 id="no serial"),
    pytest.param([], marks=pytest.mark.sim("usb", "--absent"), id="none"),
    # The controller's IDs with another maker's string: not a controller.
    pytest.param([], marks=pytest.mark.sim("usb", "--manufacturer", "acme"), id="other maker"),
])
def test_list_controllers(expected):
    assert kinovex.list_controllers() == expected


TWO = pytest.mark.sim("usb", "--serial-number", "A1", "--serial-number", "B2")
LINE_A1 = ('Bus 001 Device 002: VID=0x16c0 PID=0x05dc vendor="kinovex.tech" product="Kavolid" '
           'serial="A1"\n')
LINE_B2 = LINE_A1.replace("002", "004").replace("A1", "B2")


@pytest.mark.parametrize("pattern,output,errors,status", [
    pytest.param(None, 'Bus 001 Device 002: VID=0x16c0 PID=0x05dc vendor="kinovex.tech" '
                 'product="Kavolid" serial="KVX0001"\n', "", 0,
                 marks=pytest.mark.sim("usb"), id="one"),
    pytest.param(None, "", "kinovex: no controller found\n", 1,
                 marks=pytest.mark.sim("usb", "--absent"), id="none"),
    # KINOVEX_USB_SERIAL filters as it does for kinovex-list; empty is no pattern.
    pytest.param(None, LINE_A1 + LINE_B2, "", 0, marks=TWO, id="two"),
    pytest.param("", LINE_A1 + LINE_B2, "", 0, marks=TWO, id="two, empty pattern"),
    pytest.param("B*", LINE_B2, "", 0, marks=TWO, id="two, B*"),
    pytest.param("[AB]1", LINE_A1, "", 0, marks=TWO, id="two, class"),
    pytest.param("C*", "", 'kinovex: no controller found with a serial number matching "C*" '
                 "(KINOVEX_USB_SERIAL)\n", 1, marks=TWO, id="two, no match"),
])
def test_list_command(pattern, output, errors, status):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__).parents[1]))
    env.pop("KINOVEX_USB_SERIAL", None)
    if pattern is not None:
        env["KINOVEX_USB_SERIAL"] = pattern
    run = subprocess.run([sys.executable, "-m", "kinovex", "list"], capture_output=True,
                         text=True, timeout=60, env=env)
    assert (run.stdout, run.stderr, run.returncode) == (output, errors, status)
