"""Plays over USB keep the controller open through libkinovex-ext for their length, and go
through the public operations where they cannot: the simulator's log counts the bus walks (each
open reads the controllers' strings)."""

import json
import types

import pytest

import kinovex
from kinovex import _listing
from kinovex._errors import LibraryNotFoundError

LIMITED = {
    "format": "kinovex-motion", "version": 1, "servos": 5,
    "limits": {"2": {"min": 50, "max": 100}},
    "home": "rest",
    "poses": {"rest": {"0": 30, "2": 60}, "up": {"0": 200}},
    "sequences": {"nod": {"steps": [{"pose": "up", "in_ms": 100}, {"pose": "rest", "in_ms": 60}]}},
}


def _string_reads(sim_dir):
    text = (sim_dir / "log").read_text()
    return sum(1 for line in text.splitlines() if "bRequest=0x06 " in line)


def _vendor_requests(sim_dir, serial):
    text = (sim_dir / "log").read_text()
    return [line for line in text.splitlines()
            if "bmRequestType=0x40 " in line or "bmRequestType=0xc0 " in line
            if f'serial="{serial}"' in line]


class _Ext:
    """Stands in for _listing.ext_library: `ext` as the loaded library, None for none at all."""

    def __init__(self, ext):
        self.ext = ext

    def __call__(self):
        if self.ext is None:
            raise LibraryNotFoundError("no libkinovex-ext here")
        return self.ext

    def has(self, *names):
        return all(hasattr(self.ext, name) for name in names)


def _real():
    return _listing.ext_library()


def _too_old():
    # Version 1.0: the records only.
    real = _real()
    return types.SimpleNamespace(**{name: getattr(real, name) for name in _listing._PROTOTYPES})


TWO = pytest.mark.sim("usb", "--log", "{dir}/log", "--serial-number", "A1",
                      "--serial-number", "B2", "--motion")


@TWO
@pytest.mark.parametrize("ext,pattern_from,kept_open", [
    (_real, "serial=", True),
    (_real, "KINOVEX_USB_SERIAL", True),
    (_too_old, "serial=", False),
    (lambda: None, "serial=", False),
], ids=["kept open", "pattern from the environment", "ext too old", "no ext"])
def test_a_play_keeps_the_controller_open(sim_dir, monkeypatch, ext, pattern_from, kept_open):
    monkeypatch.setattr(_listing, "ext_library", _Ext(ext()))
    if pattern_from == "serial=":
        c = kinovex.Controller("usb", serial="B*")
    else:
        monkeypatch.setenv("KINOVEX_USB_SERIAL", "B*")
        c = kinovex.Controller("usb")
        monkeypatch.delenv("KINOVEX_USB_SERIAL")  # read when the Controller was made
    c.get_servo(0)
    per_open = _string_reads(sim_dir)
    assert per_open > 0
    motion = kinovex.Motion.loads(json.dumps(LIMITED))
    # Every kind of device call a play makes: limits, the read, frames, at rest, the restore.
    for play in (lambda: c.apply(motion, duration=0.1, wait=True), lambda: c.play(motion, "nod")):
        before = (_string_reads(sim_dir), len(_vendor_requests(sim_dir, "B2")))
        play()
        walks = (_string_reads(sim_dir) - before[0]) / per_open
        requests = len(_vendor_requests(sim_dir, "B2")) - before[1]
        assert requests > 5
        # Kept open: the first request through the library's operation, then the open.
        assert walks == (2 if kept_open else requests)
    # The pattern chose the second controller, the first saw no request.
    assert _vendor_requests(sim_dir, "A1") == []
    assert c.get_limits(2) == (50, 100) and c.get_servo(0).angle == 30


class _Unplugging:
    """The real library, but request number `at` of the kept-open controller finds it unplugged:
    that handle then answers 1 and present() 0, as a controller pulled out does."""

    def __init__(self, at):
        self.real, self.at, self.requests, self.gone = _real(), at, 0, set()
        self.opened = 0

    def __getattr__(self, name):
        return getattr(self.real, name)

    def kinovex_usb_open(self, pattern, handle):
        self.opened += 1
        return self.real.kinovex_usb_open(pattern, handle)

    def kinovex_usb_set_servos(self, handle, *args):
        self.requests += 1
        if self.requests == self.at:
            self.gone.add(handle.value)
        if handle.value in self.gone:
            return 1
        return self.real.kinovex_usb_set_servos(handle, *args)

    def kinovex_usb_present(self, handle):
        return int(handle.value not in self.gone) and self.real.kinovex_usb_present(handle)

    def kinovex_usb_close(self, handle):
        self.gone.discard(handle.value)
        self.real.kinovex_usb_close(handle)


class _Counting:
    """The Controller's library, counting the calls of each operation."""

    def __init__(self, real):
        self.real, self.calls = real, {}

    def __getattr__(self, name):
        function = getattr(self.real, name)

        def counted(*args):
            self.calls[name] = self.calls.get(name, 0) + 1
            return function(*args)
        return counted


@pytest.mark.parametrize("unplug_at,error,message,opened", [
    # Found unplugged, but the library's operation reaches it: the next frame opens it again.
    pytest.param(3, None, None, 2, marks=pytest.mark.sim("usb"), id="plugged in again"),
    # The read and two frames are answered; the library's call for the third stalls: its code 3
    # ends the move, not the unplugged handle's 1.
    pytest.param(3, kinovex.WriteError, "set_servos: the USB controller did not take the command",
                 1, marks=pytest.mark.sim("usb", "--silent-after", "3"), id="silent"),
    # The simulator pulls it out after the read and two frames: the handle finds it gone, and so
    # does the library's operation.
    pytest.param(0, kinovex.OpenError, "set_servos: the USB controller was not found", 1,
                 marks=pytest.mark.sim("usb", "--unplug-after", "3"), id="pulled out"),
])
def test_an_unplug_mid_move_goes_through_the_library(monkeypatch, unplug_at, error, message,
                                                     opened):
    ext = _Unplugging(at=unplug_at)
    monkeypatch.setattr(_listing, "ext_library", _Ext(ext))
    c = kinovex.Controller("usb")
    library = c._lib = _Counting(c._lib)
    if error is None:
        played = c.move({0: 200}, duration=0.2)
        assert not played.stopped and c.get_servo(0).angle == 200
    else:
        with pytest.raises(error) as raised:
            c.move({0: 200}, duration=0.2)
        assert str(raised.value).startswith("the move, frame ") and message in str(raised.value)
    # The first read, then the one frame found unplugged, went through the library.
    assert (library.calls.get("getServos"), library.calls.get("setServos")) == (1, 1)
    assert ext.opened == opened and ext.gone == set()  # the unplugged handle closed


@pytest.mark.sim("usb", "--absent")
def test_a_missing_controller_fails_once_as_before(monkeypatch):
    # The first request goes through the library's operation: its 30 walks say it, and no open
    # walks 30 more before that.
    ext = _Unplugging(at=0)
    monkeypatch.setattr(_listing, "ext_library", _Ext(ext))
    with pytest.raises(kinovex.OpenError) as raised:
        kinovex.Controller("usb").move({0: 10})
    assert raised.value.code == 1 and "get_servos: the USB controller was not found" in str(
        raised.value)
    assert ext.opened == 0


class _StopAt:
    """A stop event whose n-th is_set() (the core asks before the read and before every frame)
    answers `answer`: True to stop, or an exception to raise."""

    def __init__(self, n, answer):
        self.n, self.answer = n, answer

    def is_set(self):
        self.n -= 1
        if self.n > 0:
            return False
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


ENDINGS = [(None, None), (True, None), (RuntimeError("a stop that fails"), RuntimeError),
           (KeyboardInterrupt(), KeyboardInterrupt)]
ROUNDS = 12  # a capture and four endings each: more plays than the 50 open descriptors allowed


@pytest.mark.sim("usb")
def test_no_play_leaves_the_controller_open():
    # The umockdev preload aborts the process at its 51st open descriptor: a play that kept its
    # handle would end this loop early.
    c = kinovex.Controller("usb")
    motion = kinovex.Motion(servos=5)
    for i in range(ROUNDS):
        c.capture(motion, "here")
        for answer, raised in ENDINGS:
            stop = None if answer is None else _StopAt(3, answer)
            if raised is None:
                played = c.move({0: 10 + i}, duration=0.05, rate=1000, stop=stop)
                assert played.stopped == (answer is True)
            else:
                with pytest.raises(raised):
                    c.move({0: 10 + i}, duration=0.05, rate=1000, stop=stop)
    assert c.get_servo(0).angle >= 10
