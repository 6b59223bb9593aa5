"""Several USB controllers: Controller("usb", serial=...) reaches the one whose serial number
matches, and list_controllers() shows them all."""

import os
import threading

import pytest

import kinovex

TWO = pytest.mark.sim("usb", "--serial-number", "A1", "--serial-number", "B2")


@TWO
def test_list_controllers_shows_both():
    found = kinovex.list_controllers()
    assert sorted(c.serial for c in found) == ["A1", "B2"]
    assert {(c.manufacturer, c.product, c.bus) for c in found} == {("kinovex.tech", "Kavolid", 1)}
    assert len({c.device for c in found}) == 2


@pytest.mark.sim("usb", "--serial-number", "A1", "--serial-number", "B2", "--serial-number", "")
@pytest.mark.parametrize("pattern,serials", [
    (None, ["A1", "B2", ""]), ("", ["A1", "B2", ""]), ("*", ["A1", "B2", ""]),
    ("?*", ["A1", "B2"]), ("B?", ["B2"]), ("[^A]*", ["B2"]), ("A", []),
])
def test_list_controllers_by_serial_pattern(pattern, serials):
    found = kinovex.list_controllers(serial=pattern)
    assert [c.serial for c in found] == serials
    # Each keeps its own place on the bus, as in the whole list.
    everything = {c.serial: c for c in kinovex.list_controllers()}
    assert found == [everything[s] for s in serials]


@TWO
@pytest.mark.parametrize("first,second", [("A1", "B2"), ("A*", "[B]?")])
def test_each_pattern_reaches_its_own_controller(first, second):
    a, b = kinovex.Controller("usb", serial=first), kinovex.Controller("usb", serial=second)
    a.set_servo(0, 10, 1)
    b.set_servo(0, 20, 2)
    a.set_limits(1, 5, 50)
    assert (a.get_servo(0), b.get_servo(0)) == ((10, 1), (20, 2))
    assert (a.get_limits(1), b.get_limits(1)) == ((5, 50), (0, 254))


@TWO
def test_environment_is_the_default_and_is_left_as_it_was(monkeypatch):
    monkeypatch.setenv("KINOVEX_USB_SERIAL", "B2")
    from_environment = kinovex.Controller("usb")
    assert from_environment.serial == "B2"
    kinovex.Controller("usb", serial="A1").set_servo(0, 11, 1)
    assert os.environ["KINOVEX_USB_SERIAL"] == "B2"
    from_environment.set_servo(0, 22, 2)
    monkeypatch.delenv("KINOVEX_USB_SERIAL")
    assert kinovex.Controller("usb", serial="A1").get_servo(0) == (11, 1)
    assert "KINOVEX_USB_SERIAL" not in os.environ
    assert from_environment.get_servo(0) == (22, 2)


@pytest.mark.sim("usb", "--serial-number", "A1")
def test_no_controller_matches():
    with pytest.raises(kinovex.OpenError, match="'B2'") as raised:
        kinovex.Controller("usb", serial="B2").get_servo(0)
    assert raised.value.code == 1


@TWO
@pytest.mark.sim("serial")
def test_three_controllers_from_three_threads(fast_thread_switching):
    controllers = [kinovex.Controller("usb", serial="A1"), kinovex.Controller("usb", serial="B2"),
                   kinovex.Controller("uart", port=0)]
    start = threading.Barrier(len(controllers))
    wrong = []

    def drive(k):
        c = controllers[k]
        start.wait()
        for i in range(40):
            # Angles that tell the threads apart: k, k + 3, k + 6, ...
            angle = (3 * i + k) % 252
            c.set_servo(1, angle, k)
            if c.get_servo(1) != (angle, k):
                wrong.append((c, i, c.get_servo(1)))

    threads = [threading.Thread(target=drive, args=(k,)) for k in range(len(controllers))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []
    assert [c.get_servo(1).speed for c in controllers] == [0, 1, 2]
