"""Every operation's round trip through the library, on both transports."""

import pytest
from simulated import sim

import kinovex
from kinovex import Limits, Servo

BOTH = [pytest.param(sim("usb"), id="usb"), pytest.param(sim("serial"), id="serial")]


def one_servo(c):
    c.set_servo(2, angle=120, speed=10)
    assert c.get_servo(2) == Servo(angle=120, speed=10)


def servo_extremes(c):
    # 0 and 254 on both scales: the speed travels inverted and must come back as given.
    c.set_servo(0, 0, 254)
    c.set_servo(4, 254, 0)
    assert (c.get_servo(0), c.get_servo(4)) == ((0, 254), (254, 0))


def five_servos(c):
    c.set_servos([10, 20, 30, 40, 50], [1, 2, 3, 4, 5])
    assert c.get_servos() == [Servo(a, s) for a, s in zip([10, 20, 30, 40, 50], [1, 2, 3, 4, 5])]
    assert c.get_servo(3) == Servo(40, 4)


def limits(c):
    c.set_limits(1, minimum=20, maximum=200)
    c.set_limits(3, 0, 254)
    assert c.get_limits(1) == Limits(minimum=20, maximum=200)
    assert c.get_limits(3) == Limits(0, 254)


def at_rest_without_motion(c):
    c.set_servo(1, 200, 1)
    assert c.at_rest() is True


@pytest.mark.parametrize("controller", BOTH, indirect=True)
@pytest.mark.parametrize("case", [one_servo, servo_extremes, five_servos, limits,
                                  at_rest_without_motion], ids=lambda f: f.__name__)
def test_round_trip(controller, case):
    case(controller)


@pytest.mark.parametrize("controller", [
    pytest.param(sim("usb", "--servos", "127"), id="usb-127"),
    pytest.param(sim("serial", "--servos", "31"), id="serial-31"),
], indirect=True)
def test_as_many_servos_as_the_transport_carries(controller):
    n = controller.max_servos
    angles = [(7 * i) % 255 for i in range(n)]
    speeds = [(254 - i) % 255 for i in range(n)]
    controller.set_servos(angles, speeds)
    assert controller.get_servos(n) == [Servo(a, s) for a, s in zip(angles, speeds)]


@pytest.mark.sim("usb")
@pytest.mark.sim("serial")
def test_alternating_controllers_reach_their_own_device():
    usb, uart = kinovex.Controller("usb"), kinovex.Controller("uart", port=0)
    usb.set_servo(1, 11, 1)
    uart.set_servo(1, 22, 2)
    usb.set_limits(1, 3, 33)
    uart.set_limits(1, 4, 44)
    assert (usb.get_servo(1), uart.get_servo(1)) == ((11, 1), (22, 2))
    assert (usb.get_limits(1), uart.get_limits(1)) == ((3, 33), (4, 44))
