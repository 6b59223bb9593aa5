"""The example script, run as a user would run it."""

import os
import pathlib
import subprocess
import sys

import pytest
from simulated import sim

import kinovex

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "examples" / "sweep.py"


@pytest.mark.parametrize("controller,arguments", [
    pytest.param(sim("usb", "--motion"), [], id="usb"),
    pytest.param(sim("serial", "--motion"), ["--interface", "uart", "--port", "0"], id="serial"),
], indirect=["controller"])
def test_sweep(controller, arguments):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__).parents[1]))
    run = subprocess.run([sys.executable, str(SCRIPT), *arguments, "--servo", "2", "--low", "50",
                          "--high", "130", "--step", "40"],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.splitlines() == [f"servo 2 at rest at {a}" for a in (50, 90, 130, 90, 50)]
    assert controller.get_servo(2).angle == 50
