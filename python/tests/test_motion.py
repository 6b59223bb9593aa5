"""at_rest and wait_until_at_rest while servos move (the simulator's --motion)."""

import time

import pytest
from simulated import sim


MOVING = [pytest.param(sim("usb", "--motion"), id="usb"),
          pytest.param(sim("serial", "--motion"), id="serial")]


@pytest.mark.parametrize("controller", MOVING, indirect=True)
def test_wait_until_at_rest_returns_once_the_servo_arrives(controller):
    start = controller.get_servo(1).angle
    # 40 degrees at 100 degrees a second (the simulator moves 2 * (speed + 1) degrees a second).
    controller.set_servo(1, start + 40, 49)
    begun = time.monotonic()
    assert controller.at_rest() is False
    controller.wait_until_at_rest(timeout=10.0, interval=0.02)
    assert time.monotonic() - begun >= 0.2
    assert controller.at_rest() is True


@pytest.mark.parametrize("controller", MOVING, indirect=True)
def test_wait_until_at_rest_times_out(controller):
    controller.set_servo(1, 0, 0)  # 2 degrees a second: a minute away
    begun = time.monotonic()
    with pytest.raises(TimeoutError):
        controller.wait_until_at_rest(timeout=0.3, interval=0.05)
    waited = time.monotonic() - begun
    assert 0.3 <= waited < 5.0
    assert controller.at_rest() is False
