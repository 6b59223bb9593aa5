"""The panel's device worker end to end: it stops reading when nobody looks, stops the panel
promptly on a signal however slow the controller, logs a lost controller once, and ends a motion
whose controller fails or is pulled out mid-motion with the failure."""
import os
import re
import signal
import time

import pytest

from panel_harness import Panel
from test_panel_motion import DOC, post, usb_handles_held


def reads_in(log):
    """Requests of every servo's target the simulator has logged so far."""
    try:
        with open(log) as f:
            return len(re.findall(r"bRequest=0x67 ", f.read()))
    except FileNotFoundError:
        return 0


def test_no_reads_after_5_s_without_requests_and_the_next_one_reads_afresh(tmp_path):
    p = Panel("usb", tmp_path)
    try:
        assert p.get("/api/servos")[0] == 200
        looked = time.monotonic()
        assert reads_in(p.log) > 0
        time.sleep(max(0.0, looked + 5.6 - time.monotonic()))
        resting = reads_in(p.log)
        time.sleep(1.0)
        assert reads_in(p.log) == resting, "the panel read while nobody looked"
        asked_ms = time.time() * 1000
        status, data, _ = p.get("/api/servos")
        assert status == 200 and data["updated_ms"] >= asked_ms - 50
        assert reads_in(p.log) > resting
        assert p.stop() == 0
    finally:
        p.close()


@pytest.mark.parametrize("sig,busy", [(signal.SIGINT, False), (signal.SIGTERM, True)],
                         ids=["SIGINT-at-start", "SIGTERM-in-a-batch"])
def test_stops_within_1_5_s_with_a_slow_controller_of_31_servos(tmp_path, sig, busy):
    # Every answer takes 900 ms; reading all 31 servos' limits takes half a minute.
    p = Panel("serial", tmp_path, ["--servos", "31"], ["--servos", "31", "--delay", "900"])
    try:
        if busy:
            status, data, _ = p.get("/api/servos")
            assert status == 200 and len(data["servos"]) == 31
        began = time.monotonic()
        assert p.stop(sig) == 0
        took = time.monotonic() - began
        assert took < 1.5, "the panel took %.2f s to stop" % took
        out = p.process.proc.stdout.read().decode()
        assert out.strip() == "kinovex-panel: stopped", out
    finally:
        p.close()


def test_a_missing_controller_is_logged_once_and_the_library_prints_nothing(tmp_path):
    # No serial port 9 exists: the worker retries every second while the start counts as a look.
    p = Panel("direct", tmp_path, ["--transport", "uart", "--port", "9"],
              env=dict(os.environ, KINOVEX_COM10=str(tmp_path / "nothing")))
    try:
        p.wait_until(lambda: p.get("/api/servos")[1].get("state") == "lost", what="the loss")
        time.sleep(2.2)
        assert p.stop() == 0
        out = p.process.proc.stdout.read().decode()
        err = p.process.proc.stderr.read().decode()
        assert out.strip() == "kinovex-panel: stopped", out
        assert err.splitlines() == [
            "kinovex-panel: controller lost over serial port 9 (COM10): serial port COM10 (the "
            "path in KINOVEX_COM10, else /dev/ttyS9) could not be opened: check that the adapter "
            "is plugged in, that the port's path is right, that you are in the group dialout, "
            "and that no other program holds the port"], err
    finally:
        p.close()


# transport, the panel's --servos, what the message names beside the count
WRONG_COUNTS = [
    ("serial", 3, "the controller reports at least 5 servos"),
    ("serial", 8, "the controller answers, but not for servo 7"),
    ("usb", 8, "the controller answers, but refuses to report 8 servos"),
]


@pytest.mark.parametrize("transport,servos,names", WRONG_COUNTS,
                         ids=["%s-%d" % c[:2] for c in WRONG_COUNTS])
def test_a_servo_count_that_does_not_fit_the_controller_shows_no_values(tmp_path, transport,
                                                                        servos, names):
    # The simulated controller has 5 servos.
    p = Panel(transport, tmp_path, ["--servos", str(servos)])
    try:
        status, data, _ = p.get("/api/servos")
        assert status == 502 and data["error"] == "servo_count", data
        assert data["state"] == "count_mismatch" and data["servo_count"] == servos
        assert "servos" not in data
        assert data["message"].startswith(names), data["message"]
        assert ("the servo count may be wrong (the panel was started with --servos %d)" % servos
                in data["message"])
        assert p.stop() == 0
    finally:
        p.close()


# The controller from its 200th request on (the reads before the play make a few dozen), and the
# code the motion fails with: a silent one fails a frame's 30 attempts; one pulled out fails
# the open controller's request at once, and the public operations' search then (their code).
FAILING = [("silent", "--silent-after", 3),  # SERVO_ERR_WRITE
           ("unplugged", "--unplug-after", 1)]  # SERVO_ERR_OPEN


@pytest.mark.parametrize("how,option,code", FAILING, ids=[f[0] for f in FAILING])
def test_a_controller_failing_mid_motion_ends_it_with_the_failure(tmp_path, how, option, code):
    p = Panel("usb", tmp_path, sim_args=[option, "200"])
    try:
        assert p.put("/api/motion/file", DOC)[0] == 200
        assert post(p, "/api/motion/play", {"sequence": "long"})[0] == 200
        last = p.wait_until(lambda: p.get("/api/motion")[1]["last"], timeout=30,
                            what="the motion to fail")
        assert last["outcome"] == "failed" and last["code"] == code, last
        assert last["frames"] > 10 and 'sequence "long"' in last["where"], last
        assert p.get("/api/motion")[1]["playing"] is None
        assert usb_handles_held(p) == 0
    finally:
        assert p.stop() == 0
        p.close()
