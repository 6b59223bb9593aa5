"""list_controllers(): the library's discovery listing, read back as ControllerInfo."""

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import kinovex
from kinovex._text import escape

TABLE = pathlib.Path(__file__).resolve().parents[2] / "tests/data/device_text_escapes.json"


def test_escape_follows_the_shared_table():
    cases = json.loads(TABLE.read_text())["cases"]
    assert cases
    for case in cases:
        assert escape(bytes.fromhex(case["bytes"])) == case["shown"], case["name"]


def test_escape_shows_every_byte_as_printable_ascii():
    for b in range(256):
        shown = escape(bytes([b]))
        assert all(0x20 <= ord(c) < 0x7F for c in shown), b
        kept = 0x20 <= b < 0x7F and b not in b'"\\'
        assert (shown == chr(b)) == kept, b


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


@pytest.mark.sim("usb")
@pytest.mark.parametrize("where,errors", [
    ("a pipe nobody reads", ""),
    ("/dev/full", "kinovex: cannot write the listing: No space left on device\n"),
])
def test_list_command_that_cannot_write_says_so_without_a_traceback(where, errors):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__).parents[1]))
    env.pop("KINOVEX_USB_SERIAL", None)
    if where == "/dev/full":
        out = open(where, "wb")
    else:
        read_end, write_end = os.pipe()
        os.close(read_end)
        out = os.fdopen(write_end, "wb")
    with out:
        run = subprocess.run([sys.executable, "-m", "kinovex", "list"], stdout=out,
                             stderr=subprocess.PIPE, text=True, timeout=60, env=env)
    assert (run.stderr, run.returncode) == (errors, 2)


@pytest.mark.sim("usb")
def test_listing_library_found_beside_the_file_a_link_names(tmp_path):
    # KINOVEX_LIBRARY may name a link to the library (a folder of links, an alternative): the
    # listing library is beside the file dlopen loaded, not beside the link.
    link = tmp_path / "libkinovexWin.so.1"
    link.symlink_to(pathlib.Path(os.environ["KINOVEX_LIBRARY"]).resolve())
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__).parents[1]),
               KINOVEX_LIBRARY=str(link))
    env.pop("KINOVEX_USB_SERIAL", None)
    run = subprocess.run([sys.executable, "-m", "kinovex", "list"], capture_output=True,
                         text=True, timeout=60, env=env)
    assert (run.stderr, run.returncode) == ("", 0)
    assert run.stdout.endswith('serial="KVX0001"\n')


@pytest.mark.parametrize("option", ["--help", "-h", "--version"])
def test_help_and_version_answer_on_stdout_with_status_0(option):
    # As every program of the project: the usage, or "kinovex X.Y.Z", and exit status 0.
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__).parents[1]))
    run = subprocess.run([sys.executable, "-m", "kinovex", option], capture_output=True,
                         text=True, timeout=60, env=env)
    assert (run.stderr, run.returncode) == ("", 0)
    if option == "--version":
        assert run.stdout == f"kinovex {kinovex.__version__}\n"
    else:
        assert run.stdout.startswith("usage: python3 -m kinovex")


# Serial numbers a device may choose: escape sequences, line breaks, quotes, bytes from 0x80.
# Each is listed with exactly its bytes and found again by an exact pattern.
ODD_SERIALS = {
    "escape sequences": "\x1b[2J\x1b]0;owned\x07",
    "newline": "A1\nBus 009 Device 009: VID=0x16c0 PID=0x05dc",
    "CR and 0x1c": "A\rB\x1cC",
    "quote and warning": 'B2"\nWarning: cannot query serial ',
    "byte 0xe9": os.fsdecode(b"caf\xe9"),
}


@pytest.mark.parametrize("odd", [
    pytest.param(odd, marks=pytest.mark.sim("usb", "--serial-number", "B2", "--serial-number",
                                            odd), id=name)
    for name, odd in ODD_SERIALS.items()])
def test_odd_serial_numbers_are_listed_exactly_and_selected(odd):
    listed = kinovex.list_controllers()
    assert [c.serial for c in listed] == ["B2", odd]
    exact = re.sub(r"([*?[\\])", r"\\\1", odd)  # the pattern characters taken literally
    assert [c.serial for c in kinovex.list_controllers(exact)] == [odd]
    assert [c.serial for c in kinovex.list_controllers("B2")] == ["B2"]
    assert repr(listed[1]) == (
        'ControllerInfo(bus=1, device=4, manufacturer="kinovex.tech", product="Kavolid", '
        f'serial="{escape(os.fsencode(odd))}")')
    kinovex.Controller("usb", serial=exact).set_servo(0, 33, 3)
    assert kinovex.Controller("usb", serial="B2").get_servo(0).angle != 33
    assert kinovex.Controller("usb", serial=exact).get_servo(0) == kinovex.Servo(33, 3)


@pytest.mark.sim("usb", "--serial-number", "A1\nBus 009 Device 009: X", "--serial-number",
                 "\x1b[2J")
def test_list_command_shows_odd_serial_numbers_escaped_on_one_line_each():
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__).parents[1]))
    env.pop("KINOVEX_USB_SERIAL", None)
    run = subprocess.run([sys.executable, "-m", "kinovex", "list"], capture_output=True,
                         timeout=60, env=env)
    assert (run.stdout, run.stderr, run.returncode) == (
        LINE_A1.replace('"A1"', '"A1\\nBus 009 Device 009: X"').encode()
        + LINE_B2.replace('"B2"', '"\\x1b[2J"').encode(), b"", 0)
