"""Two controllers of different transports, used alternately from two threads."""

import re
import threading

import pytest

import kinovex

ROUNDS = 150


def value(name, i):
    """Round i's angle and speed: even angles for USB, odd ones for serial."""
    return (2 * i + (name == "uart")) % 254, i


@pytest.mark.sim("usb", "--log", "{dir}/usb.log")
@pytest.mark.sim("serial", "--log", "{dir}/serial.log")
def test_each_call_reaches_its_own_device(sim_dir, fast_thread_switching):
    controllers = {"usb": kinovex.Controller("usb"), "uart": kinovex.Controller("uart", port=0)}
    start = threading.Barrier(2)
    wrong = []

    def drive(name):
        c = controllers[name]
        start.wait()
        for i in range(ROUNDS):
            # A call that reached the other device reads back the other thread's value.
            angle, speed = value(name, i)
            c.set_servo(1, angle, speed)
            got = c.get_servo(1)
            if got != (angle, speed):
                wrong.append((name, i, got))

    threads = [threading.Thread(target=drive, args=(name,)) for name in controllers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []
    for name, c in controllers.items():
        assert c.get_servo(1) == value(name, ROUNDS - 1)
    # Each simulator saw exactly its own thread's requests (and the final read).
    usb_requests = re.findall(r"\bbmRequestType=0x(?:40|c0)", (sim_dir / "usb.log").read_text(),
                              re.M)
    serial_requests = re.findall(r"^rx ", (sim_dir / "serial.log").read_text(), re.M)
    assert (len(usb_requests), len(serial_requests)) == (2 * ROUNDS + 1, 2 * ROUNDS + 1)
