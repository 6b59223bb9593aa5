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


@pytest.mark.parametrize("output,errors,status", [
    pytest.param('Bus 001 Device 002: VID=0x16c0 PID=0x05dc vendor="kinovex.tech" '
                 'product="Kavolid" serial="KVX0001"\n', "", 0,
                 marks=pytest.mark.sim("usb"), id="one"),
    pytest.param("", "kinovex: no controller found\n", 1,
                 marks=pytest.mark.sim("usb", "--absent"), id="none"),
])
def test_list_command(output, errors, status):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__).parents[1]))
    run = subprocess.run([sys.executable, "-m", "kinovex", "list"], capture_output=True,
                         text=True, timeout=60, env=env)
    assert (run.stdout, run.stderr, run.returncode) == (output, errors, status)
