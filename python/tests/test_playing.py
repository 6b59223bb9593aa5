"""Controller.move, play, pose, capture and apply against the simulator, on both transports:
the frames the simulator logged are the planner's, in order, ending exactly at the targets."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import pytest
import sim_log
from simulated import on_both, sim
from test_planner import _timeline

import kinovex
from kinovex import _playing

LOGGED = on_both("--log", "{dir}/log", "--log-times")
SLACK = 0.25  # seconds a loaded machine may add to a time
START = [127] * 5  # the simulator's servos at the start


def _period(controller):
    """The frame period in ns: the first frame of a long move is due one period after the start."""
    return _playing.plan_move(START, {0: 254}, 1.0, interface=controller.interface)[0].at_ns


def _log(controller, sim_dir):
    return sim_log.read(sim_dir / "log", "usb" if controller.interface == "usb" else "serial")


def _without_restore(frames, read_speeds=(127,) * 5):
    """The frames of a play, less the exchange that ends it: the last frame's targets with the
    speeds read at the start (the simulator's servos start at speed 127)."""
    assert frames[-1][1] == frames[-2][1] and frames[-1][2] == list(read_speeds), frames[-2:]
    return frames[:-1]


def _in_order(sent, planned):
    """The frame numbers (from 1) of `sent` within `planned`: each a later frame than the one
    before, as when late frames are replaced by the one due; fails when one is not planned."""
    numbers, k = [], 0
    for angles in sent:
        k = next((j for j in range(k + 1, len(planned) + 1) if planned[j - 1] == angles), None)
        assert k is not None, f"{angles} is not a planned frame after {numbers[-1:]}"
        numbers.append(k)
    # Equal frames are one on the wire: a last frame that holds the targets is the last planned,
    # though a run of equal frames at the end matched it to the first of them (when a late frame
    # of the run was replaced by the one due).
    if numbers and sent[-1] == planned[-1]:
        numbers[-1] = len(planned)
    return numbers


@pytest.mark.parametrize("controller", LOGGED, indirect=True)
def test_move_sends_the_planned_frames_on_time(controller, sim_dir):
    begun = time.monotonic()
    played = controller.move({0: 200, 3: 10}, duration=0.4, easing="ease-in-out", speed=100)
    took = time.monotonic() - begun
    log = _log(controller, sim_dir)
    frames = _without_restore(log.frames)
    planned = [f.angles for f in _playing.plan_move(START, {0: 200, 3: 10}, 0.4, "ease-in-out",
                                                    interface=controller.interface)]
    angles = [a for _, a, _ in frames]
    numbers = _in_order(angles, planned)
    assert numbers[-1] == len(planned) and angles[-1] == [200, 127, 127, 10, 127]
    assert len(numbers) >= len(planned) // 2, f"{len(numbers)} of {len(planned)} frames"
    # The servos moved at the move's speed, the others at their own.
    assert all(speeds == [100, 127, 127, 100, 127] for _, _, speeds in frames)
    assert len(log.reads) == 1 and played.frames == len(frames) and not played.stopped
    # The last frame is due at the end, counted from when the read returned.
    first, last = frames[0][0] - log.reads[0], frames[-1][0] - log.reads[0]
    period = _period(controller) / 1e9
    assert period - 0.005 <= first <= period + SLACK
    assert 0.4 - 0.005 <= last <= 0.4 + SLACK and 0.4 <= took <= 0.4 + 5
    # The speeds the controller had are given back at the end.
    assert controller.get_servos() == [kinovex.Servo(a, 127) for a in [200, 127, 127, 10, 127]]


MOTION = {
    "format": "kinovex-motion", "version": 1, "servos": 5,
    "limits": {"2": {"min": 50, "max": 100}, "0": {"min": 20, "max": 220}},
    "home": "rest",
    "poses": {"rest": {"0": 30, "2": 60}, "up": {"0": 200, "1": 60}, "down": {"0": 40}},
    "sequences": {
        "nod": {"loop": 2, "steps": [
            {"pose": "up", "in_ms": 100, "easing": "ease-out"},
            {"pose": "down", "in_ms": 80, "hold_ms": 40},
            {"angles": {"2": 99}, "speed": 100}]},
        "other": {"steps": [{"pose": "rest"}]}},
}


@pytest.mark.parametrize("controller", LOGGED, indirect=True)
def test_play_a_sequence(controller, sim_dir):
    motion = kinovex.Motion.loads(json.dumps(MOTION))
    played = controller.play(motion, "nod")
    log = _log(controller, sim_dir)
    frames = _without_restore(log.frames)
    steps = [({0: 200, 1: 60}, 100, 0, "ease-out", 254), ({0: 40}, 80, 40, "linear", 254),
             ({2: 99}, 0, 0, "linear", 100)]
    planned = _timeline(START, steps, 2, controller.interface)
    numbers = _in_order([a for _, a, _ in frames], [a for _, a, _ in planned])
    assert numbers[-1] == len(planned) and frames[-1][1] == [40, 60, 99, 127, 127]
    # Each step's last frame is sent: the servos arrive at every pose, in each loop.
    arrivals = [i + 1 for i, (_, a, _) in enumerate(planned)
                if a[:2] == [200, 60] and (i + 1 == len(planned) or planned[i + 1][1] != a)]
    assert set(arrivals) <= set(numbers) and len(arrivals) == 2
    assert [s for _, a, s in frames if a[2] == 99][0] == [254, 254, 100, 127, 127]
    assert len(log.reads) == 1 and played.frames == len(frames)
    assert played.where == 'sequence "nod", loop 2 of 2, step 3 of 3 (angles), frame 1 of 1'
    # loop= overrides the file's count.
    before = len(log.frames)
    controller.play(motion, "nod", loop=1)
    again = _log(controller, sim_dir).frames[before:]
    assert sum(1 for _, a, _ in again if a[:2] == [200, 60]) >= 1
    assert again[-1][1] == [40, 60, 99, 127, 127]


@pytest.mark.parametrize("controller", LOGGED, indirect=True)
def test_capture_then_pose_and_apply(controller, sim_dir, tmp_path):
    controller.set_servos([11, 22, 127, 127, 44], [0] * 5)
    motion = kinovex.Motion(servos=5)
    assert controller.capture(motion, "a") == {0: 11, 1: 22, 2: 127, 3: 127, 4: 44}
    path = tmp_path / "poses.json"
    motion.save(path)
    controller.move({0: 200, 2: 3})
    controller.pose(kinovex.Motion.load(path), "a", duration=0.1)
    assert [s.angle for s in controller.get_servos()] == [11, 22, 127, 127, 44]
    # A target the file's limits do not allow is refused, the motion unchanged.
    limited = kinovex.Motion.loads(json.dumps(MOTION))
    with pytest.raises(kinovex.MotionError) as raised:
        controller.capture(limited, "here")
    assert str(raised.value).startswith("poses.here.0: 11 is outside the limits of servo 0 (20 "
                                        "to 220) (the servos read 0=11 1=22 2=127 3=127 4=44")
    assert "here" not in limited.poses
    # apply: the limits in file order, then home in the time given, never at once.
    before = _log(controller, sim_dir)
    played = controller.apply(limited, duration=0.2)
    log = _log(controller, sim_dir)
    assert log.limits[len(before.limits):] == [(2, 50, 100), (0, 20, 220)]
    frames = [a for _, a, _ in _without_restore(log.frames[len(before.frames):], [0] * 5)]
    # From the targets read after the limits, which the controller holds them to.
    planned = [f.angles for f in _playing.plan_move([20, 22, 100, 127, 44], {0: 30, 2: 60}, 0.2,
                                                    interface=controller.interface)]
    assert _in_order(frames, planned)[-1] == len(planned) > 1
    assert played.where == f'the move (home pose "rest"), frame {len(planned)} of {len(planned)}'
    assert controller.get_limits(2) == (50, 100)


@pytest.mark.parametrize("controller", LOGGED, indirect=True)
def test_stop_event_ends_a_move_between_frames(controller, sim_dir):
    stop = threading.Event()
    log_path = sim_dir / "log"

    def stop_after_three_frames():
        deadline = time.monotonic() + 30
        while len(_log(controller, sim_dir).frames) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        stop.set()

    helper = threading.Thread(target=stop_after_three_frames)
    helper.start()
    begun = time.monotonic()
    played = controller.move({0: 250}, duration=20.0, stop=stop)
    stopped_in = time.monotonic() - begun
    helper.join()
    sent = _log(controller, sim_dir).frames
    time.sleep(0.2)
    assert _log(controller, sim_dir).frames == sent, "a frame after the stop"
    # The frames, then the speeds read given back.
    assert played.stopped and played.frames + 1 == len(sent) >= 4 and stopped_in < 10
    assert sent[-1][1:] == (sent[-2][1], [127] * 5)
    assert played.where.startswith("the move, after frame ")
    # The servos hold the last frame sent, and the next call works.
    assert [s.angle for s in controller.get_servos()] == sent[-1][1]
    assert log_path.exists()


INTERRUPTED = """
import json, sys, kinovex
c = kinovex.Controller(sys.argv[1], **({"port": 0} if sys.argv[1] == "uart" else {}))
try:
    c.move({0: 250}, duration=20.0)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print(json.dumps([s.angle for s in c.get_servos()]))
"""


@pytest.mark.parametrize("controller", LOGGED, indirect=True)
def test_keyboard_interrupt_mid_move_leaves_the_next_call_working(controller, sim_dir):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__).parents[1]))
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, controller.interface],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 30
        while len(_log(controller, sim_dir).frames) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    sent = _log(controller, sim_dir).frames
    lines = out.splitlines()
    assert lines[0] == "interrupted" and json.loads(lines[1]) == sent[-1][1]
    assert 3 <= len(sent) < 20 / (_period(controller) / 1e9)


@pytest.mark.parametrize("controller", [
    pytest.param(sim("usb", "--silent-after", "6"), id="usb"),
    pytest.param(sim("serial", "--silent-after", "6"), id="serial"),
], indirect=True)
def test_a_failure_mid_move_names_the_frame(controller):
    with pytest.raises(kinovex.WriteError) as raised:
        controller.move({0: 250}, duration=1.0)
    assert str(raised.value).startswith("the move, frame ")
    assert ": set_servos: " in str(raised.value)


def _two_controllers():
    """A file whose servos are on two controllers of their own (every front end refuses to play
    it on one)."""
    path = pathlib.Path(__file__).resolve().parents[2] / "tests/motion/two_controllers.json"
    return kinovex.Motion.loads(path.read_text())


@pytest.mark.parametrize("call,exception,message", [
    (lambda c: c.move({0: 255}), ValueError, r"angles\[0\] must be 0 to 254"),
    (lambda c: c.move({5: 10}), ValueError, r"no servo 5 of 5 \(give servos=\)"),
    (lambda c: c.move({7: 10}, servos=32), ValueError, "carries at most 31"),
    (lambda c: c.move({}), ValueError, "names no servo"),
    (lambda c: c.move([10]), TypeError, "mapping"),
    (lambda c: c.move({0: 10}, duration=-0.1), ValueError, "0 to 600 seconds"),
    (lambda c: c.move({0: 10}, duration=float("nan")), ValueError, "nan"),
    (lambda c: c.move({0: 10}, duration="1"), TypeError, "number"),
    (lambda c: c.move({0: 10}, easing="bounce"), ValueError, "must be one of linear, "),
    (lambda c: c.move({0: 10}, speed=255), ValueError, "speed must be 0 to 254"),
    (lambda c: c.move({0: 10}, rate=0), ValueError, "rate must be above 0"),
    (lambda c: c.move({0: 10}, rate=1000.5), ValueError, "at most 1000"),
    (lambda c: c.move({0: 10}, rate=10**400), ValueError, "at most 1000 .* not an integer of "),
    (lambda c: c.move({0: 10}, duration=10**400), ValueError, "0 to 600 seconds"),
    (lambda c: c.move({0: 10}, speed=10**5000), ValueError, "speed must be 0 to 254"),
    (lambda c: c.move({0: 10}, stop=True), TypeError, "threading.Event"),
    (lambda c: c.play(kinovex.Motion.loads(json.dumps(MOTION))), ValueError,
     r'2 sequences \("nod", "other"\): name one'),
    (lambda c: c.play(kinovex.Motion.loads(json.dumps(MOTION)), "nope"), ValueError,
     "no sequence 'nope'"),
    (lambda c: c.play(kinovex.Motion.loads(json.dumps(MOTION)), "nod", loop=-1), ValueError,
     "loop must be"),
    (lambda c: c.pose(kinovex.Motion.loads(json.dumps(MOTION)), "nope"), ValueError,
     "no pose 'nope'"),
    (lambda c: c.pose(MOTION, "rest"), TypeError, "kinovex.Motion"),
    (lambda c: c.capture(kinovex.Motion(servos=40), "x"), ValueError, "carries at most 31"),
    # Two controllers' servos on one controller would move the wrong ones.
    (lambda c: c.play(_two_controllers(), "s"), kinovex.MotionError, "names its controllers"),
    (lambda c: c.pose(_two_controllers(), "p"), kinovex.MotionError, "names its controllers"),
    (lambda c: c.apply(_two_controllers()), kinovex.MotionError, "names its controllers"),
    (lambda c: c.capture(kinovex.Motion(), ""), kinovex.MotionError,
     "^poses: a name must not be empty$"),
    (lambda c: c.capture(kinovex.Motion(), "a\x1b[2J"), kinovex.MotionError,
     "^poses: a name must not contain control characters$"),
], ids=lambda v: None)
def test_refused_before_anything_is_sent(tmp_path, monkeypatch, call, exception, message):
    # Not attached: a call that reached the library would fail with OpenError instead.
    monkeypatch.setenv("KINOVEX_COM1", str(tmp_path / "no-such-tty"))
    with pytest.raises(exception, match=message):
        call(kinovex.Controller("uart", port=0))


def _kinovex_motion():
    from conftest import SIM
    program = pathlib.Path(SIM).resolve().parents[1] / "motion" / "kinovex-motion"
    if not os.access(program, os.X_OK):
        pytest.fail(f"no kinovex-motion beside the simulator ({program})", pytrace=False)
    return str(program)


CROSS = {
    "format": "kinovex-motion", "version": 1, "servos": 5, "speed": 200,
    "poses": {"up": {"0": 200, "1": 60}, "down": {"0": 40, "3": 0}},
    "sequences": {"nod": {"steps": [
        {"pose": "up", "in_ms": 400, "easing": "ease-out"},
        {"pose": "down", "in_ms": 300, "easing": "ease-in-out", "hold_ms": 50},
        {"angles": {"2": 99, "4": 1}, "in_ms": 200, "easing": "ease-in", "speed": 100}]}},
}


# The same file plays the same frames from kinovex-motion and from Controller.play. 10 frames a
# second: slow enough that neither front end has a frame replaced on a loaded machine.
@pytest.mark.parametrize("controller", LOGGED, indirect=True)
def test_same_frames_as_kinovex_motion(controller, sim_dir, tmp_path):
    path = tmp_path / "cross.json"
    path.write_text(json.dumps(CROSS))
    uart = ["--transport", "uart"] if controller.interface == "uart" else []
    run = subprocess.run([_kinovex_motion(), *uart, "play", str(path), "--rate", "10"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    by_program = _log(controller, sim_dir).frames
    controller.set_servos(START, [127] * 5)  # back where the program started
    controller.play(kinovex.Motion.load(path), rate=10)
    by_python = _log(controller, sim_dir).frames[len(by_program) + 1:]
    assert [f[1:] for f in by_python] == [f[1:] for f in by_program]
    # Its frames, and the speeds read given back.
    assert len(by_program) == 4 + 3 + 2 + 1 and by_program[-1][1] == [40, 60, 99, 0, 1]


@pytest.mark.parametrize("controller", on_both("--motion"), indirect=True)
def test_wait_returns_once_the_servos_rest(controller):
    # The simulator's servos travel toward their targets: the last frame goes out while servo 0
    # is still on its way, and wait=True returns only once the controller says it rests.
    controller.move({0: 40}, wait=True)
    controller.move({0: 200}, duration=0.1, speed=100)
    assert not controller.at_rest()
    played = controller.move({0: 40}, duration=0.1, speed=100, wait=True)
    assert controller.at_rest() and played.frames >= 1 and played.skipped >= 0
    # Still moving when the time is up: a failure that says so, not a success.
    with pytest.raises(kinovex.KinovexError, match="moving|rest"):
        controller.move({0: 200}, duration=0.1, speed=100, wait=True, wait_timeout=0.001)
    with pytest.raises(TypeError, match="wait must be True or False"):
        controller.move({0: 40}, wait=1)


@pytest.mark.parametrize("controller", LOGGED, indirect=True)
def test_apply_to_the_servos_own_homes_says_how_the_way_home_ended(controller):
    # A version 2 file's servos may carry their home values instead of a home pose: apply goes
    # there, and says so (it answered None, as for a motion without a home).
    motion = kinovex.Motion.loads(json.dumps({
        "format": "kinovex-motion", "version": 2,
        "servos": {"base": {"channel": 0, "home": 40}, "grip": {"channel": 1, "home": 90}}}))
    played = controller.apply(motion, duration=0.1)
    assert played is not None and played.frames >= 1 and not played.stopped
    assert (controller.get_servo(0).angle, controller.get_servo(1).angle) == (40, 90)
    assert controller.apply(kinovex.Motion(servos=2)) is None
