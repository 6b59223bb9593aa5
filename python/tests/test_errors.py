"""Failures raise the exception of their result code, with a message that says what to check."""

import operator

import pytest
from simulated import sim

import kinovex

ABSENT = {"usb": sim("usb", "--absent"), "serial": sim("serial", attached=False)}
SILENT = {"usb": sim("usb", "--stall"), "serial": sim("serial", "--silent")}
PRESENT = {"usb": sim("usb"), "serial": sim("serial")}
HINT = {"usb": "udev", "serial": "KINOVEX_COM1"}

GET = operator.methodcaller("get_servo", 2)
SET = operator.methodcaller("set_servo", 2, 10, 10)
AT_REST = operator.methodcaller("at_rest")
SET_ALL = operator.methodcaller("set_servos", [1, 2], [3, 4])
GET_LIMITS = operator.methodcaller("get_limits", 1)

# (condition, call, exception, code, text in the message for USB / serial)
CASES = [
    ("absent", "get_servo", GET, kinovex.OpenError, 1, HINT),
    ("absent", "set_servo", SET, kinovex.OpenError, 1, HINT),
    ("absent", "at_rest", AT_REST, kinovex.OpenError, 1, HINT),
    ("silent", "get_servo", GET, kinovex.ReadError, 2, {"usb": "reply", "serial": "reply"}),
    ("silent", "get_limits", GET_LIMITS, kinovex.ReadError, 2, {"usb": "", "serial": ""}),
    ("silent", "set_servo", SET, kinovex.WriteError, 3, {"usb": "command", "serial": "command"}),
    ("silent", "set_servos", SET_ALL, kinovex.WriteError, 3, {"usb": "", "serial": ""}),
    ("refused", "angle 255", operator.methodcaller("set_servo", 2, 255, 10), kinovex.RangeError, 4,
     {"usb": "255", "serial": "255"}),
    ("refused", "speed 255", operator.methodcaller("set_servo", 2, 10, 255), kinovex.RangeError, 4,
     {"usb": "", "serial": ""}),
    ("refused", "maximum 255", operator.methodcaller("set_limits", 1, 0, 255), kinovex.RangeError,
     4, {"usb": "", "serial": ""}),
    ("refused", "last speed 255", operator.methodcaller("set_servos", [1, 2], [3, 255]),
     kinovex.RangeError, 4, {"usb": "", "serial": ""}),
]
SIMS = {"absent": ABSENT, "silent": SILENT, "refused": PRESENT}


def _params():
    for condition, name, call, exception, code, hint in CASES:
        for transport in ("usb", "serial"):
            yield pytest.param(SIMS[condition][transport], call, exception, code, hint[transport],
                               id=f"{transport}-{condition}-{name}")


@pytest.mark.parametrize("controller,call,exception,code,hint", _params(), indirect=["controller"])
def test_failure_raises_its_code(controller, call, exception, code, hint):
    with pytest.raises(exception) as raised:
        call(controller)
    assert raised.value.code == code
    assert isinstance(raised.value, kinovex.KinovexError)
    assert hint in str(raised.value)



BOTH = [pytest.param(sim("usb"), id="usb"), pytest.param(sim("serial"), id="serial")]


# The simulator, like the controller, answers nothing for a servo it does not have (5 here) and
# for a minimum above the maximum: from a controller that answered other calls, that is more
# likely the number than the cable.
@pytest.mark.parametrize("controller", BOTH, indirect=True)
def test_failure_of_one_servo_number_names_the_range(controller):
    cable = "check the cable"
    fresh = kinovex.Controller(controller.interface, port=controller.port)
    with pytest.raises(kinovex.ReadError) as raised:
        fresh.get_servo(7)  # nothing answered yet: the cable is as likely
    assert cable in str(raised.value) and "range" not in str(raised.value)

    controller.set_servo(1, 10, 10)
    with pytest.raises(kinovex.ReadError) as raised:
        controller.get_servo(7)
    assert ("it answered other calls, so servo 7 may be outside the controller's range (its "
            "servos are numbered from 0); else " + cable) in str(raised.value)
    with pytest.raises(kinovex.WriteError) as raised:
        controller.set_limits(1, 200, 100)
    assert ("the controller does not take a minimum above the maximum (200 > 100); else "
            + cable) in str(raised.value)
    assert controller.get_servo(1) == (10, 10)


# Under the USB simulator no path under /dev leads to a device, /dev/ttyS15 included.
@pytest.mark.sim("usb")
@pytest.mark.parametrize("value,text", [
    (None, "serial port 15 (/dev/ttyS15; used while KINOVEX_COM16 is unset) did not open"),
    ("", "serial port 15 (no path; KINOVEX_COM16 is set but empty) did not open"),
    ("/dev/ttyNOWHERE", "serial port 15 (/dev/ttyNOWHERE; from KINOVEX_COM16) did not open"),
], ids=["unset", "empty", "set"])
def test_open_error_names_the_path_tried(monkeypatch, value, text):
    if value is None:
        monkeypatch.delenv("KINOVEX_COM16", raising=False)
    else:
        monkeypatch.setenv("KINOVEX_COM16", value)
    with pytest.raises(kinovex.OpenError) as raised:
        kinovex.Controller("uart", port=15).get_servo(0)
    assert text in str(raised.value)
