"""Motion in kinovex-panel against the simulator: the motion document (GET/PUT /api/motion/file,
--motion-file), timed moves, poses and sequences played by the worker, the stop, a servo write
that ends a sequence, the same frames from the panel, kinovex-motion and Python, and over USB one
controller opened for a whole motion and closed after it.

The simulator's log, with --log-times, tells when each frame arrived, on the clock of
time.monotonic()."""
import json
import math
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from panel_harness import BUILD, PANEL, ROOT, SIM, Panel

sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.join(ROOT, "python", "tests"))
import sim_log  # noqa: E402
from kinovex import Motion, _playing  # noqa: E402

MOTION = os.path.join(BUILD, "motion", "kinovex-motion")
START = [127] * 5  # the simulator's servos at its start

DOC = {
    "format": "kinovex-motion", "version": 1, "servos": 5, "speed": 200,
    "poses": {"rest": {"0": 127, "1": 127}, "up": {"0": 200, "1": 60}, "down": {"0": 40, "2": 10}},
    "sequences": {
        "nod": {"steps": [{"pose": "up", "in_ms": 120, "easing": "ease-out"},
                          {"pose": "down", "in_ms": 80, "hold_ms": 40}]},
        "long": {"loop": 0, "steps": [{"pose": "up", "in_ms": 1000},
                                      {"pose": "down", "in_ms": 1000}]},
    },
}


@pytest.fixture(scope="module", params=["usb", "serial"])
def mpanel(request, tmp_path_factory):
    """A panel per transport with a motion file and a timed log, shared by the module's tests."""
    tmp = tmp_path_factory.mktemp("motion-" + request.param)
    p = Panel(request.param, tmp, panel_args=["--motion-file", str(tmp / "motion.json")],
              sim_args=["--log-times"])
    p.motion_file = tmp / "motion.json"
    yield p
    try:
        assert p.stop() == 0, "the panel did not stop cleanly on SIGTERM"
    finally:
        p.close()


def post(panel, path, body, **kw):
    return panel.request("POST", path, body, **kw)


def logged(panel):
    return sim_log.read(pathlib.Path(panel.log),
                        "usb" if panel.transport == "usb" else "serial")


def interface(panel):
    return "usb" if panel.transport == "usb" else "uart"


def period(panel):
    """The frame period in ns: the first frame of a long move is due one period after the start."""
    return _playing.plan_move(START, {0: 254}, 1.0, interface=interface(panel))[0].at_ns


def idle(panel, timeout=10):
    """Waits until nothing plays; returns GET /api/motion's body."""
    def quiet():
        status, data, _ = panel.get("/api/motion")
        return status == 200 and data["playing"] is None and data
    return panel.wait_until(quiet, timeout=timeout, what="the motion to end")


def plan(doc, sequence, start, transport, loops=None):
    """Every frame of a sequence played on time, from the motion core's planner through Python."""
    return [f.angles for f in _playing.plan_sequence(Motion.loads(json.dumps(doc)), sequence,
                                                     start, loop=loops, interface=transport)]


def in_order(sent, planned):
    """The numbers (from 1) of the frames `sent` within `planned`, each later than the one
    before, as when a late frame is replaced by the one due; fails on a frame not planned."""
    numbers, k = [], 0
    for angles in sent:
        k = next((j for j in range(k + 1, len(planned) + 1) if planned[j - 1] == angles), None)
        assert k is not None, "%s is not a planned frame after %s" % (angles, numbers[-1:])
        numbers.append(k)
    # Equal frames are one on the wire: a last frame that holds the targets is the last planned,
    # though a run of equal frames at the end matched it to the first of them (when a late frame
    # of the run was replaced by the one due).
    if numbers and sent[-1] == planned[-1]:
        numbers[-1] = len(planned)
    return numbers


def without_restore(frames, speeds):
    """The frames of a play, less its last exchange: the targets of its last frame with the
    speeds read at its start (`speeds`)."""
    assert len(frames) >= 2 and frames[-1][1] == frames[-2][1] and frames[-1][2] == speeds, (
        "no restore of %s after %s" % (speeds, frames[-2:]))
    return frames[:-1]


def test_every_motion_row(mpanel):
    p = mpanel
    # A panel without a saved document starts with an empty one for its servo count.
    assert p.put("/api/motion/file", DOC)[:2] == (200, {"ok": True})
    status, data, headers = p.get("/api/motion/file")
    assert status == 200 and data == DOC and headers["Content-Type"] == "application/json"
    assert json.loads(p.motion_file.read_text()) == DOC

    # A pose in no time, then a timed move of one servo: the frames the planner makes.
    assert post(p, "/api/motion/pose", {"name": "rest"})[:2] == (200, {"ok": True})
    idle(p)
    before = len(logged(p).frames)
    assert post(p, "/api/motion/move", {"angles": {"3": 40}, "in_ms": 200,
                                        "easing": "ease-in", "speed": 100})[:2] == (200, {"ok": True})
    data = idle(p)
    assert data["last"]["kind"] == "move" and data["last"]["outcome"] == "done"
    # The pose's one frame: where the servos are headed, and at what speeds (a jump keeps its
    # own: the worker does not wait for its servos to come to rest).
    _, start, held = logged(p).frames[before - 1]
    assert held[:2] == [200, 200]
    frames = without_restore(logged(p).frames[before:], held)
    planned = [f.angles for f in _playing.plan_move(start, {3: 40}, 0.2, "ease-in",
                                                    interface=interface(p))]
    numbers = in_order([a for _, a, _ in frames], planned)
    # The servo moved at the move's speed, the others at their own.
    assert numbers[-1] == len(planned)
    assert all(s == held[:3] + [100] + held[4:] for _, _, s in frames)
    assert len(numbers) >= len(planned) // 2

    # A sequence: while it plays GET /api/motion says where; it ends at its last pose.
    before = len(logged(p).frames)
    assert post(p, "/api/motion/play", {"sequence": "nod", "loop": 2})[:2] == (200, {"ok": True})
    status, data, _ = p.get("/api/motion")
    assert status == 200 and set(data) >= {"at_rest", "playing", "last"}
    if data["playing"] is not None:  # a loaded machine may be done already
        assert data["playing"]["kind"] == "sequence" and data["playing"]["sequence"] == "nod"
        assert 1 <= data["playing"]["step"] <= 2 and 1 <= data["playing"]["loop"] <= 2
    data = idle(p)
    assert data["last"]["outcome"] == "done" and data["last"]["sequence"] == "nod"
    frames = [a for _, a, _ in without_restore(logged(p).frames[before:],
                                               logged(p).frames[before - 1][2])]
    planned = plan(DOC, "nod", logged(p).frames[before - 1][1], interface(p), loops=2)
    assert in_order(frames, planned)[-1] == len(planned)
    assert frames[-1] == [40, 60, 10, 40, 127]
    assert data["last"]["skipped"] >= 0 and data["last"]["frames"] >= 1

    # A target outside the controller's limits: refused with the servo, the value and the
    # limits, before any frame.
    assert p.put("/api/servos/4/limits", {"min": 60, "max": 180})[0] == 200
    before = len(logged(p).frames)
    assert post(p, "/api/motion/move", {"angles": {"4": 20}, "in_ms": 100})[:2] == (400, {
        "error": "outside_limits", "code": 400,
        "message": "the move: servo 4 to 20 is outside its limits 60 to 180 (the controller's); "
                   "nothing sent"})
    assert len(logged(p).frames) == before
    assert p.put("/api/servos/4/limits", {"min": 0, "max": 254})[0] == 200

    # Nothing plays: a stop answers so, and changes nothing.
    assert post(p, "/api/motion/stop", {})[:2] == (200, {"ok": True, "stopped": None})


def test_the_plan_is_the_planners_frames_and_sends_nothing(mpanel):
    p = mpanel
    assert p.put("/api/motion/file", DOC)[0] == 200
    before = logged(p)
    start = [10, 20, 30, 40, 50]
    status, got, _ = post(p, "/api/motion/plan", {"sequence": "nod", "from": start})
    assert status == 200
    planned = plan(DOC, "nod", start, interface(p))
    assert got["frames"] == planned and got["start"] == start and got["start_known"]
    assert got["period_ms"] == period(p) / 1e6 and got["loops"] == 1 and got["passes"] == 1
    # Played once: nod is 120 ms, then 80 ms and a 40 ms hold.
    steps = [(s["step"], s["loop"], s["start_ms"], s["arrive_ms"], s["end_ms"], s["speed"])
             for s in got["steps"]]
    assert steps == [(1, 1, 0, 120, 120, 200), (2, 1, 120, 200, 240, 200)]
    assert got["duration_ms"] == 240 and got["moving"] == [0, 1, 2]
    assert [s["name"] for s in got["servos"]] == ["0", "1", "2", "3", "4"]
    # Every frame at the time the planner makes it due: a step's frames one period apart from its
    # start, its last at its arrival.
    ms = period(p) / 1e6
    first = [min(k * ms, 120) for k in range(1, math.ceil(120 / ms) + 1)]
    assert got["t_ms"][:len(first)] == first and got["t_ms"][-1] == 200
    assert len(got["frames"]) == len(got["t_ms"])

    # A sequence that loops shows two passes: the second starts where the first ended.
    status, got, _ = post(p, "/api/motion/plan", {"sequence": "long", "from": start})
    assert status == 200 and got["loops"] == 0 and got["passes"] == 2
    assert got["frames"] == plan(DOC, "long", start, interface(p), loops=2)
    assert [(s["step"], s["loop"], s["start_ms"]) for s in got["steps"]] == [
        (1, 1, 0), (2, 1, 1000), (1, 2, 2000), (2, 2, 3000)]

    # A pose move, from the targets the panel last read when no "from" is given.
    p.get("/api/servos")
    targets = [s["angle"] for s in p.get("/api/servos")[1]["servos"]]
    status, got, _ = post(p, "/api/motion/plan", {"pose": "up", "in_ms": 100,
                                                  "easing": "ease-in"})
    assert status == 200 and got["start"] == targets and got["start_known"]
    assert got["frames"] == [f.angles for f in _playing.plan_move(
        targets, {0: 200, 1: 60}, 0.1, "ease-in", interface=interface(p))]
    assert logged(p).frames == before.frames, "a plan sent a frame"


# Named servos in their units, with speed limits: the plan is what plays.
NAMED = {
    "format": "kinovex-motion", "version": 2,
    "servos": {"base": {"channel": 0, "unit": "deg", "range": [0, 180], "max_speed": 300},
               "grip": {"channel": 2, "unit": "us", "range": [2500, 500]}},
    "poses": {"open": {"base": 30, "grip": 1000}, "shut": {"base": 150, "grip": 2000}},
    "sequences": {"pinch": {"steps": [{"pose": "open"}, {"pose": "shut", "in_ms": 600,
                                                          "easing": "s-curve"}]},
                  "rushed": {"steps": [{"pose": "shut", "in_ms": 20}]}},
}


def test_the_plan_of_named_servos_is_what_plays(mpanel):
    p = mpanel
    assert p.put("/api/motion/file", NAMED)[0] == 200
    assert p.put("/api/servos", {"angles": START, "speeds": [254] * 5})[0] == 200
    p.wait_until(lambda: [s["angle"] for s in p.get("/api/servos")[1]["servos"]] == START,
                 what="the start")
    status, got, _ = post(p, "/api/motion/plan", {"sequence": "pinch"})
    assert status == 200 and got["start"] == START, got
    servos = {s["servo"]: (s["name"], s["unit"], s["at0"], s["at254"]) for s in got["servos"]}
    assert servos[0] == ("base", "deg", 0, 180) and servos[2] == ("grip", "us", 2500, 500)
    assert servos[1] == ("1", "raw", 0, 254) and got["moving"] == [0, 2]
    # The first step takes the least time base's 300 deg/s allow: 127 raw is 90 deg, 60 to go.
    first = got["steps"][0]
    assert first["arrive_ms"] >= 200 and got["steps"][1]["arrive_ms"] - first["end_ms"] == 600
    before = len(logged(p).frames)
    assert post(p, "/api/motion/play", {"sequence": "pinch"})[0] == 200
    assert idle(p)["last"]["outcome"] == "done"
    sent = [a for _, a, _ in logged(p).frames[before:]]
    # Every frame sent is a planned one, in order, to the last (a profile may plan the same
    # angles twice at its end).
    assert in_order(sent, got["frames"]) and sent[-1] == got["frames"][-1]
    # A step shorter than the limits allow is refused with the planner's reason, as a play is.
    status, data, _ = post(p, "/api/motion/plan", {"sequence": "rushed", "from": START})
    assert status == 400 and data["message"] == (
        'sequence "rushed" (pose "shut"): 20 ms is too short, needs at least 201 ms: base moves '
        '60.24 deg at 300 deg/s'), data


def test_undo_and_redo_walk_the_history_and_the_file(tmp_path):
    path = tmp_path / "m.json"
    p = Panel("usb", tmp_path, panel_args=["--motion-file", str(path)], sim_args=["--log-times"])

    def history():
        return p.get("/api/motion")[1]["history"]

    def step(route):
        status, data, _ = post(p, route, {})
        assert status == 200, data
        return data

    try:
        assert history() == {"undo": 0, "redo": 0}
        assert step("/api/motion/undo") == {"ok": True, "changed": False,
                                            "history": {"undo": 0, "redo": 0}}
        empty = p.get("/api/motion/file")[1]
        docs = [dict(DOC, speed=s) for s in range(120)]
        for doc in docs:
            assert p.put("/api/motion/file", doc)[0] == 200
        # The same document again, and a refused one, are no change.
        assert p.put("/api/motion/file", docs[-1])[0] == 200
        assert p.put("/api/motion/file", dict(DOC, servos=0))[0] == 400
        assert history() == {"undo": 100, "redo": 0}  # the oldest went
        for back in range(1, 4):
            assert step("/api/motion/undo")["history"] == {"undo": 100 - back, "redo": back}
            assert p.get("/api/motion/file")[1] == docs[-1 - back]
            assert json.loads(path.read_text()) == docs[-1 - back]
        assert step("/api/motion/redo")["history"] == {"undo": 98, "redo": 2}
        assert json.loads(path.read_text()) == docs[-3]
        # A new change clears what could be redone.
        assert p.put("/api/motion/file", DOC)[0] == 200
        assert history() == {"undo": 99, "redo": 0}
        assert step("/api/motion/redo")["changed"] is False
        while step("/api/motion/undo")["changed"]:
            pass
        # 100 back from the 120th change: the document before the 21st.
        assert p.get("/api/motion/file")[1] == docs[19] != empty

        # Apply: the file's limits to the controller, then home in the time given.
        applied = dict(DOC, limits={"0": {"min": 30, "max": 220}, "2": {"min": 5, "max": 250}},
                       home="up")
        assert p.put("/api/motion/file", applied)[0] == 200
        before = len(logged(p).frames)
        assert post(p, "/api/motion/apply", {"in_ms": 400})[:2] == (
            200, {"ok": True, "limits": 2, "home": "up"})
        last = idle(p)["last"]
        assert last["kind"] == "pose" and last["pose"] == "up" and last["outcome"] == "done"
        sent = logged(p)
        assert sent.limits[-2:] == [(0, 30, 220), (2, 5, 250)]
        held = sent.frames[before - 1][2]
        frames = without_restore(sent.frames[before:], held)
        assert frames[-1][1][:2] == [200, 60] and 10 <= len(frames) <= 20  # 400 ms at 50 a second
        assert all(s == [200, 200] + held[2:] for _, _, s in frames)
    finally:
        assert p.stop() == 0
        p.close()

    # The history is the running panel's: a restart begins a new one from the file.
    again = Panel("usb", tmp_path, panel_args=["--motion-file", str(path)])
    try:
        assert again.get("/api/motion")[1]["history"] == {"undo": 0, "redo": 0}
        assert again.get("/api/motion/file")[1] == applied
    finally:
        assert again.stop() == 0
        again.close()


def test_stop_mid_sequence_sends_no_frame_after_its_answer(mpanel):
    p = mpanel
    assert p.put("/api/motion/file", DOC)[0] == 200
    assert post(p, "/api/motion/play", {"sequence": "long"})[0] == 200
    p.wait_until(lambda: p.get("/api/motion")[1]["playing"]["frames"] >= 5, what="some frames")
    status, data, _ = post(p, "/api/motion/stop", {})
    answered = time.monotonic()
    assert status == 200 and data["stopped"].startswith('sequence "long", loop 1, step 1 of 2')
    time.sleep(0.3)
    frames = logged(p).frames
    assert frames and all(t <= answered for t, _, _ in frames), "a frame after the stop"
    last = idle(p)["last"]
    assert last["outcome"] == "stopped" and last["where"] == data["stopped"]
    # The servos hold the last frame sent: a read shows it.
    assert [s["angle"] for s in p.get("/api/servos")[1]["servos"]] == frames[-1][1]


def test_a_servo_write_during_a_sequence_stops_it_first(mpanel):
    p = mpanel
    assert p.put("/api/motion/file", DOC)[0] == 200
    assert post(p, "/api/motion/play", {"sequence": "long"})[0] == 200
    p.wait_until(lambda: p.get("/api/motion")[1]["playing"]["frames"] >= 3, what="some frames")
    assert p.put("/api/servos/4", {"angle": 33, "speed": 254})[:2] == (200, {"ok": True})
    answered = time.monotonic()
    data = p.get("/api/motion")[1]
    assert data["playing"] is None and data["last"]["reason"] == "a servo was set"
    time.sleep(0.3)
    assert all(t <= answered for t, _, _ in logged(p).frames), "a frame after the hand's write"
    servos = p.get("/api/servos")[1]["servos"]
    assert servos[4]["angle"] == 33


def log_lines(panel):
    with open(panel.log) as f:
        return f.read().splitlines()


def usb_handles_held(panel):
    """The fewest descriptors of emulated USB devices the panel held at any of 40 looks within
    a fifth of a second: the public operations open one for each call, and close it."""
    fds = "/proc/%d/fd" % panel.panel_pid()
    fewest = None
    for _ in range(40):
        names = []
        for fd in os.listdir(fds):
            try:
                names.append(os.readlink(os.path.join(fds, fd)))
            except FileNotFoundError:
                pass  # closed meanwhile
        held = sum("/bus/usb/" in name for name in names)
        fewest = held if fewest is None else min(fewest, held)
        time.sleep(0.005)
    return fewest


def test_over_usb_a_motion_walks_the_buses_once_and_leaves_nothing_open(mpanel):
    # Each frame and each read between the frames was a whole discovery (a walk of the buses
    # and three string reads) before its one transfer: now the controller is opened once for
    # the motion, and closed at its end.
    p = mpanel
    if p.transport != "usb":
        pytest.skip("a USB controller kept open")
    assert p.put("/api/motion/file", DOC)[0] == 200
    begin = len(log_lines(p))
    assert post(p, "/api/motion/move", {"angles": {"0": 40}, "in_ms": 600})[0] == 200
    assert idle(p)["last"]["outcome"] == "done"
    lines = log_lines(p)[begin:]
    frames = [i for i, line in enumerate(lines) if "bRequest=0x73 " in line]
    strings = [i for i, line in enumerate(lines) if "bRequest=0x06 wValue=0x03" in line]
    assert len(frames) >= 15
    assert [i for i in strings if frames[0] < i < frames[-1]] == [], "a discovery mid-motion"
    # Motions of every ending in a row: none leaves its controller open.
    for i in range(12):
        assert post(p, "/api/motion/move", {"angles": {"1": 50 + i}, "in_ms": 60})[0] == 200
        if i % 3 == 1:
            post(p, "/api/motion/stop", {})
        elif i % 3 == 2:
            assert p.put("/api/servos/4", {"angle": 100 + i, "speed": 254})[0] == 200
        idle(p)
    assert usb_handles_held(p) == 0


def motion_doc(poses):
    return dict(DOC, poses={"p%d" % i: {"0": i % 255, "1": 7} for i in range(poses)},
                sequences={})


def refusals(panel):
    """(method, path, body, headers, status, error, where) of refused motion requests."""
    evil = {"Origin": "http://evil.example"}
    text = {"Content-Type": "text/plain"}
    bad_pose = dict(DOC, sequences={"s": {"steps": [{"pose": "rest"}, {"pose": "wav"}]}})
    return [
        ("PUT", "/api/motion/file", "{\n  \"format\": ,\n}", {}, 400, "bad_motion_file",
         "line 2, column 13"),
        ("PUT", "/api/motion/file", bad_pose, {}, 400, "bad_motion_file",
         "sequences.s.steps[2].pose"),
        ("PUT", "/api/motion/file", dict(DOC, servos=0), {}, 400, "bad_motion_file", "servos"),
        ("PUT", "/api/motion/file", [1], {}, 400, "bad_motion_file", ""),
        # Refused where the nesting goes too deep, before any tree is built.
        ("PUT", "/api/motion/file", "[" * (256 * 1024 - 1), {}, 400, "bad_motion_file",
         "line 1, column 11"),
        ("PUT", "/api/motion/file", DOC, evil, 403, "forbidden", None),
        ("PUT", "/api/motion/file", json.dumps(DOC), text, 403, "forbidden", None),
        ("PUT", "/api/motion/file", motion_doc(12000), {}, 413, "payload_too_large", None),
        ("POST", "/api/motion/move", {"angles": {"0": 90}, "pad": "x" * 5000}, {}, 413,
         "payload_too_large", None),
        ("POST", "/api/motion/move", {"angles": {"0": 90}}, evil, 403, "forbidden", None),
        ("POST", "/api/motion/stop", b"{}", text, 403, "forbidden", None),
        ("POST", "/api/motion/move", {"angles": {"5": 90}}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/move", {"angles": {"01": 90}}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/move", {"angles": {"0": 255}}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/move", {"angles": {}}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/move", {"angles": {"0": 9}, "in_ms": 600001}, {}, 400,
         "bad_request", None),
        ("POST", "/api/motion/move", {"angles": {"0": 9}, "easing": "bounce"}, {}, 400,
         "bad_request", None),
        ("POST", "/api/motion/move", {"angles": {"0": 9}, "torque": 1}, {}, 400, "bad_request",
         None),
        ("POST", "/api/motion/pose", {"name": "nowhere"}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/pose", {}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/play", {"sequence": "nowhere"}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/play", {}, {}, 400, "bad_request", None),  # two sequences
        ("POST", "/api/motion/play", {"sequence": "nod", "loop": -1}, {}, 400, "bad_request",
         None),
        ("POST", "/api/motion/stop", {"now": True}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/move", b'{"angles": {"0": 9}}\0 and more', {}, 400, "bad_request",
         None),
        ("POST", "/api/motion/plan", {}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/plan", {"sequence": "nod", "pose": "up"}, {}, 400, "bad_request",
         None),
        ("POST", "/api/motion/plan", {"sequence": "nod", "in_ms": 5}, {}, 400, "bad_request",
         None),
        ("POST", "/api/motion/plan", {"sequence": "nowhere"}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/plan", {"pose": "up", "from": [1, 2]}, {}, 400, "bad_request",
         None),
        ("POST", "/api/motion/plan", {"pose": "up", "from": [1, 2, 3, 4, 255]}, {}, 400,
         "bad_request", None),
        ("POST", "/api/motion/plan", {"pose": "up"}, evil, 403, "forbidden", None),
        ("POST", "/api/motion/apply", {"in_ms": -1}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/apply", {"home": "up"}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/undo", {"steps": 2}, {}, 400, "bad_request", None),
        ("POST", "/api/motion/redo", {}, evil, 403, "forbidden", None),
        ("GET", "/api/motion/undo", None, {}, 405, "method_not_allowed", None),
        ("GET", "/api/motion/play", None, {}, 405, "method_not_allowed", None),
        ("DELETE", "/api/motion/file", None, {}, 405, "method_not_allowed", None),
    ]


def test_refusals_change_nothing(mpanel):
    p = mpanel
    assert p.put("/api/motion/file", DOC)[0] == 200
    saved = p.motion_file.read_bytes()
    before = len(logged(p).frames)
    for method, path, body, headers, status, error, where in refusals(p):
        got, data, _ = p.request(method, path, body, headers)
        assert got == status and isinstance(data, dict), (method, path, got, data)
        assert data["error"] == error, (method, path, data)
        assert data["message"], data
        if where is not None:
            assert data["where"] == where, data
            assert data["message"].startswith(where), data
    # The limit is the route's, from the announced length, before any of the body is read.
    for method, path, size, limit in (("PUT", "/api/servos/2", 300_000, 4),
                                      ("PUT", "/api/motion/file", 300_000, 256),
                                      ("POST", "/api/motion/move", 5000, 4)):
        reply = p.raw(("%s %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                       "Content-Length: %d\r\n\r\n" % (method, path, p.host, size)).encode())
        head, _, body = reply.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 413 "), (path, reply[:80])
        assert json.loads(body)["message"] == "the body exceeds %d KiB" % limit
    assert p.motion_file.read_bytes() == saved and p.get("/api/motion/file")[1] == DOC
    assert len(logged(p).frames) == before, "a refused request moved a servo"
    # A document far above the 4 KiB of other bodies, within its own 256 KiB, is taken.
    big = motion_doc(4000)
    assert 100_000 < len(json.dumps(big)) < 256 * 1024
    assert p.put("/api/motion/file", big)[:2] == (200, {"ok": True})
    assert json.loads(p.motion_file.read_text()) == big
    # What is downloaded can be uploaded again: indented, this one would be over 256 KiB (413).
    big = motion_doc(10000)
    assert 200_000 < len(json.dumps(big, separators=(",", ":"))) < 256 * 1024
    assert p.put("/api/motion/file", json.dumps(big, separators=(",", ":")))[0] == 200
    conn = p.connection()
    conn.request("GET", "/api/motion/file", headers={"Host": p.host})
    downloaded = conn.getresponse().read()
    conn.close()
    assert json.loads(downloaded) == big
    assert p.put("/api/motion/file", downloaded)[:2] == (200, {"ok": True})
    assert p.put("/api/motion/file", DOC)[0] == 200


def test_the_motion_file_is_saved_whole_and_read_after_a_restart(tmp_path):
    path = tmp_path / "saved.json"
    first = Panel("usb", tmp_path, panel_args=["--motion-file", str(path)])
    try:
        assert not path.exists()  # made at the first change
        assert first.put("/api/motion/file", DOC)[0] == 200
        assert first.put("/api/motion/file", {"format": "x"})[0] == 400
    finally:
        assert first.stop() == 0
        first.close()
    assert json.loads(path.read_text()) == DOC
    assert [f.name for f in tmp_path.iterdir() if f.name.startswith("saved")] == ["saved.json"]
    second = Panel("usb", tmp_path, panel_args=["--motion-file", str(path)])
    try:
        assert second.get("/api/motion/file")[1] == DOC
    finally:
        assert second.stop() == 0
        second.close()

    # A file that does not pass its checks is refused at the start, untouched.
    path.write_text('{"format": "kinovex-motion", "version": 1, "servos": 5, "home": "x"}\n')
    before = path.read_bytes()
    done = subprocess.run([PANEL, "--listen", "127.0.0.1:0", "--motion-file", str(path)],
                          capture_output=True, text=True, timeout=10)
    assert done.returncode == 1
    assert done.stderr == 'kinovex-panel: %s: home: no pose "x"\n' % path
    assert path.read_bytes() == before


CAPTURE_DOC = {"sequences": {"wave": {"steps": [
    {"pose": "one", "in_ms": 160, "easing": "ease-in-out"},
    {"pose": "two", "in_ms": 100, "hold_ms": 20, "speed": 150}]}}}


def run_under_sim(tmp_path, name, argv, env=None):
    log = tmp_path / (name + ".log")
    done = subprocess.run([SIM, "usb", "--log", str(log), "--log-times", "--"] + argv,
                          capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0, (name, done.stdout, done.stderr)
    return sim_log.read(log, "usb").frames


def test_a_file_captured_in_the_panel_plays_the_same_frames_everywhere(tmp_path):
    """Poses captured in the panel, a sequence made there, played by the panel, by kinovex-motion
    and by Python's Controller.play: each sends the planner's frames, in order, to the end."""
    path = tmp_path / "captured.json"
    p = Panel("usb", tmp_path, panel_args=["--motion-file", str(path)], sim_args=["--log-times"])
    try:
        doc = p.get("/api/motion/file")[1]
        doc["poses"] = {}
        for name, angles in (("one", [10, 200, 127, 127, 90]), ("two", [250, 0, 5, 127, 90])):
            assert p.put("/api/servos", {"angles": angles, "speeds": [254] * 5})[0] == 200
            servos = p.wait_until(
                lambda: (lambda s: s[1]["servos"] if s[0] == 200 and
                         [v["angle"] for v in s[1]["servos"]] == angles else None)(
                    p.get("/api/servos")), what="the read-back")
            doc["poses"][name] = {str(s["servo"]): s["angle"] for s in servos}
        doc.update(CAPTURE_DOC)
        assert p.put("/api/motion/file", doc)[0] == 200
        assert p.put("/api/servos", {"angles": START, "speeds": [254] * 5})[0] == 200
        p.wait_until(lambda: [s["angle"] for s in p.get("/api/servos")[1]["servos"]] == START,
                     what="the start")
        before = len(logged(p).frames)
        assert post(p, "/api/motion/play", {})[0] == 200
        idle(p)
        sent = logged(p).frames
        panel_frames = [a for _, a, _ in without_restore(sent[before:], [254] * 5)]
    finally:
        assert p.stop() == 0
        p.close()

    saved = json.loads(path.read_text())
    assert saved == doc
    planned = plan(saved, "wave", START, "usb")
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"),
               KINOVEX_LIBRARY=os.path.join(BUILD, "library", "libkinovexWin.so"))
    script = ("import kinovex, sys; kinovex.Controller('usb').play("
              "kinovex.Motion.load(sys.argv[1]))")
    played = {
        "panel": panel_frames,
        # The simulator's speeds at its start, given back after the last frame.
        "kinovex-motion": [a for _, a, _ in without_restore(
            run_under_sim(tmp_path, "cli", [MOTION, "play", str(path)]), [127] * 5)],
        "python": [a for _, a, _ in without_restore(run_under_sim(
            tmp_path, "python", [sys.executable, "-c", script, str(path)], env), [127] * 5)],
    }
    for front, frames in played.items():
        numbers = in_order(frames, planned)
        assert numbers[-1] == len(planned), front
        assert len(numbers) >= len(planned) // 2, (front, len(numbers), len(planned))


def test_sigint_ends_the_panel_within_1_5_s_while_a_sequence_plays(tmp_path):
    # The paced serial line: each frame takes its whole period on the wire.
    p = Panel("serial", tmp_path, sim_args=["--pace"])
    try:
        assert p.put("/api/motion/file", DOC)[0] == 200
        assert post(p, "/api/motion/play", {"sequence": "long"})[0] == 200
        p.wait_until(lambda: p.get("/api/motion")[1]["playing"]["frames"] >= 3, what="frames")
        began = time.monotonic()
        assert p.stop(signal.SIGINT) == 0
        took = time.monotonic() - began
        assert took < 1.5, "the panel took %.2f s to stop" % took
    finally:
        p.close()


# A file whose servos are on two controllers of their own, as every front end's tests use it.
with open(os.path.join(ROOT, "tests", "motion", "two_controllers.json")) as f:
    TWO_CONTROLLERS = json.load(f)


def test_a_file_that_names_controllers_is_planned_but_not_played_on_the_panels_one(mpanel):
    # Its servos share channel 0 on two controllers: played on the panel's one controller, the
    # hand's grip would have moved the arm's base.
    p = mpanel
    assert p.put("/api/motion/file", TWO_CONTROLLERS)[0] == 200
    before = len(logged(p).frames)
    for path, body in (("/api/motion/pose", {"name": "p"}), ("/api/motion/play", {}),
                       ("/api/motion/apply", {})):
        status, data, _ = p.request("POST", path, body)
        assert status == 400 and data["message"] == (
            'the file names its controllers ("arm", "hand"): one device cannot play it, since '
            "each controller has its own servos; kinovex-motion play drives them all"), (path, data)
    assert p.request("POST", "/api/motion/plan", {"sequence": "s"})[0] == 200
    assert len(logged(p).frames) == before, "a refused play moved a servo"
    assert p.put("/api/motion/file", DOC)[0] == 200


def test_apply_without_a_time_goes_home_as_the_file_says_never_in_one_frame(mpanel):
    # Without in_ms the panel took 0 ms, the least time of a file without limits: one frame to
    # home at power-up. Now the file's home_in_ms (version 2), else 2000 ms.
    p = mpanel
    doc = {"format": "kinovex-motion", "version": 2, "servos": 5, "home_in_ms": 200,
           "easing": "linear", "home": "rest", "poses": {"rest": {"0": 30}}}
    assert p.put("/api/motion/file", doc)[0] == 200
    before = len(logged(p).frames)
    status, data, _ = p.request("POST", "/api/motion/apply", {})
    assert status == 200, data
    p.wait_until(lambda: p.get("/api/motion")[1]["playing"] is None, timeout=10,
                 what="the way home")
    frames = logged(p).frames[before:]
    period_ms = p.get("/api/motion")[1]["period_ms"]
    assert len(frames) >= 200 // period_ms - 1, frames  # late frames may be replaced
    assert frames[-1][1][0] == 30
    assert p.put("/api/motion/file", DOC)[0] == 200
