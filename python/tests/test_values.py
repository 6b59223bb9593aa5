"""Values a C byte cannot hold are refused in Python: ctypes would wrap 300 to 44 and move a servo
somewhere nobody asked for."""

import operator

import pytest
from simulated import sim

import kinovex

call = operator.methodcaller

# (call, exception); every one is refused before anything reaches the library.
BAD_CALLS = [
    (call("set_servo", 2, 300, 10), ValueError),
    (call("set_servo", 2, 10, -1), ValueError),
    (call("set_servo", 256, 10, 10), ValueError),
    (call("set_servo", 2, 12.0, 10), TypeError),
    (call("set_servo", 2, "12", 10), TypeError),
    (call("set_servo", 2, True, 10), TypeError),
    (call("get_servo", -1), ValueError),
    (call("set_limits", 1, 20, 256), ValueError),
    (call("get_limits", None), TypeError),
    (call("set_servos", [10, 300], [1, 2]), ValueError),
    (call("set_servos", [10, 20], [1]), ValueError),
    (call("set_servos", [10, 20], [1, 2.5]), TypeError),
    (call("get_servos", 256), ValueError),
]
TOO_MANY = [
    ("uart", call("set_servos", [0] * 32, [0] * 32)),
    ("uart", call("get_servos", 32)),
    ("usb", call("set_servos", [0] * 128, [0] * 128)),
    ("usb", call("get_servos", 128)),
]


@pytest.fixture
def nowhere(tmp_path, monkeypatch):
    """Both controllers, neither attached: a call that reached the library would fail with
    OpenError instead."""
    monkeypatch.setenv("KINOVEX_COM1", str(tmp_path / "no-such-tty"))
    return {"usb": kinovex.Controller("usb"), "uart": kinovex.Controller("uart", port=0)}


@pytest.mark.parametrize("transport", ["usb", "uart"])
@pytest.mark.parametrize("bad,exception", BAD_CALLS, ids=lambda v: None)
def test_refused_in_python(nowhere, transport, bad, exception):
    with pytest.raises(exception) as raised:
        bad(nowhere[transport])
    assert not isinstance(raised.value, kinovex.KinovexError)


@pytest.mark.parametrize("transport,bad", TOO_MANY, ids=lambda v: v if isinstance(v, str) else None)
def test_more_servos_than_the_transport_carries(nowhere, transport, bad):
    with pytest.raises(ValueError, match="at most"):
        bad(nowhere[transport])


@pytest.mark.parametrize("controller", [
    pytest.param(sim("usb", "--log", "{dir}/log"), id="usb"),
    pytest.param(sim("serial", "--log", "{dir}/log"), id="serial"),
], indirect=True)
def test_nothing_reaches_the_controller(controller, sim_dir):
    controller.set_servos([1, 2, 3, 4, 5], [6, 7, 8, 9, 10])
    before = controller.get_servos()
    log = (sim_dir / "log").read_text()
    for bad, exception in BAD_CALLS:
        with pytest.raises(exception):
            bad(controller)
    assert (sim_dir / "log").read_text() == log
    assert controller.get_servos() == before


@pytest.mark.parametrize("arguments,exception", [
    (("usb",), None),
    (("serial",), None),
    (("uart",), None),
    (("bluetooth",), ValueError),
    ((None,), ValueError),
    (("usb", {"port": 0}), ValueError),
    (("uart", {"serial": "A1"}), ValueError),
    (("uart", {"port": 15}), None),
    (("uart", {"port": 16}), ValueError),
    (("uart", {"port": -1}), ValueError),
    (("uart", {"port": 256}), ValueError),
    (("uart", {"port": "0"}), TypeError),
    (("usb", {"serial": 7}), TypeError),
], ids=str)
def test_constructor_arguments(arguments, exception):
    args = [a for a in arguments if not isinstance(a, dict)]
    kwargs = next((a for a in arguments if isinstance(a, dict)), {})
    if exception is None:
        kinovex.Controller(*args, **kwargs)
    else:
        with pytest.raises(exception):
            kinovex.Controller(*args, **kwargs)


# Each refusal names the range of its own value.
@pytest.mark.parametrize("bad,message", [
    (lambda: kinovex.Controller("uart", port=16), r"port must be 0 to 15 \(\\\\.\\COM1 to "
     r"\\\\.\\COM16, KINOVEX_COM1 to KINOVEX_COM16\), not 16"),
    (lambda: kinovex.Controller("uart", port=-1), "port must be 0 to 15 .*, not -1"),
    (lambda: kinovex.Controller().set_servo(256, 10, 10),
     r"servo must be 0 to 255 \(a servo number is one byte\), not 256"),
    (lambda: kinovex.Controller().get_limits(-1), r"servo must be 0 to 255 \(a servo"),
    (lambda: kinovex.Controller().set_servo(2, 300, 10),
     r"angle must be 0 to 255 \(the controller takes 0 to 254\), not 300"),
    (lambda: kinovex.Controller().set_servos([1, 2], [3, 256]),
     r"speeds\[1\] must be 0 to 255 \(the"),
    (lambda: kinovex.Controller().get_servos(256),
     r"count must be 0 to 255 \(a count is one byte\), not 256"),
    # Refused when the Controller is made, not at every call with "embedded null byte".
    (lambda: kinovex.Controller("usb", serial="A\0B"),
     r"serial must not contain a null byte, not 'A\\x00B'"),
    (lambda: kinovex.Controller("usb", serial="A\ud800"), r"serial 'A\\ud800' cannot be put in "
     "the environment variable KINOVEX_USB_SERIAL"),
], ids=["port 16", "port -1", "servo", "limits servo", "angle", "speeds", "count", "serial null",
        "serial unencodable"])
def test_refusal_names_its_range(bad, message):
    with pytest.raises(ValueError, match=f"^{message}"):
        bad()
