"""kinovex.Motion: the motion file read and refused as kinovex-motion does, and written whole."""

import json
import os
import pathlib
import stat
import subprocess
import sys
import tempfile
import threading

import pytest

import kinovex

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
REFUSED = json.loads((REPOSITORY / "tests/motion/refused.json").read_text())["refused"]

EXAMPLE = {
    "format": "kinovex-motion", "version": 1, "servos": 5, "speed": 200,
    "limits": {"0": {"min": 20, "max": 200}, "3": {"min": 0, "max": 254}},
    "home": "rest",
    "poses": {"rest": {"0": 127, "1": 127}, "wave": {"0": 200}},
    "sequences": {"hello": {"loop": 2, "steps": [
        {"pose": "rest", "in_ms": 500},
        {"pose": "wave", "in_ms": 300, "easing": "ease-in-out", "hold_ms": 200},
        {"angles": {"0": 50}, "in_ms": 300, "speed": 100}]}},
}


def _expected(case):
    return case.get("message")


@pytest.mark.parametrize("case", REFUSED, ids=[c["name"] for c in REFUSED])
def test_refused_file_names_its_place_as_the_command_line_does(case, tmp_path):
    with pytest.raises(kinovex.MotionError) as raised:
        kinovex.Motion.loads(case["text"])
    error = raised.value
    assert isinstance(error, ValueError)
    if "syntax_line" in case:
        assert error.where.startswith(f"line {case['syntax_line']}, column "), str(error)
    else:
        assert str(error) == case["message"]
        assert f"{error.where}: {error.text}" == case["message"] if error.where else True
    # From a file, the message leads with its path, as kinovex-motion's does.
    path = tmp_path / "refused.json"
    path.write_text(case["text"], encoding="utf-8")
    with pytest.raises(kinovex.MotionError) as raised:
        kinovex.Motion.load(path)
    assert str(raised.value) == f"{path}: {error}"


@pytest.mark.parametrize("text,message", [
    # What Python's own json module would let through.
    ('{"format": "kinovex-motion", "version": 1, "servos": NaN}', "line 1"),
    ('{"format": "kinovex-motion", "version": 1, "servos": 5, "poses": {"\\ud800": {}}}',
     "line 1"),
    ('{"format": "kinovex-motion", "version": 1, "servos": 5,\n "servos": 6}',
     'duplicate key "servos"'),
    # A key repeated in an inner object is named by that object, before any later fault.
    ('{"poses": {"a": {"0": 1, "0": 2}}, "version": 7}', 'poses.a: duplicate key "0"'),
    ('{"format": "kinovex-motion", "version": -0, "servos": 5}',
     "version: must be from 0 to 1000000"),
    ('{"format": "kinovex-motion", "version": 1, "servos": 18446744073709551616}',
     "servos: must be an integer"),
    (b'{"format": "kinovex-motion", "version": 1,\n "servos": 5, "home": "\xff"}', "line 2"),
    ('{"format": "kinovex-motion", "version": 1, "servos": 5, "poses": {"a\\u0007b": {}}}',
     "poses: a name must not contain control characters"),
    ('{"format": "kinovex-motion", "version": 1, "servos": 5, "x\\u001b[2J": 1}',
     "x\\x1B[2J: unknown key"),
    # Numbers no double holds: refused where they stand, not an OverflowError.
    ('{"format": "kinovex-motion", "version": 1, "servos": 1' + "0" * 400 + "}", "line 1, column"),
    ('{"format": "kinovex-motion", "version": 1,\n "servos": 5, "speed": 1e999}',
     "line 2, column"),
], ids=["NaN", "lone surrogate", "duplicate at the top", "duplicate inside", "minus zero",
        "beyond 64 bits", "not UTF-8", "control character in a name", "escaped in the path",
        "400 digits", "1e999"])
def test_refused_where_other_parsers_differ(text, message):
    with pytest.raises(kinovex.MotionError) as raised:
        kinovex.Motion.loads(text)
    assert str(raised.value).startswith(message) or message in str(raised.value), raised.value


def test_deep_nesting_is_refused_where_it_opens_not_a_crash():
    text = '{"format": "kinovex-motion", "version": 1, "servos": 5, "poses": ' + \
        "[" * 100000 + "]" * 100000 + "}"
    with pytest.raises(kinovex.MotionError,
                       match="^line 1, column 75: arrays and objects nested more than 10 deep$"):
        kinovex.Motion.loads(text)


def test_content_as_plain_mappings():
    motion = kinovex.Motion.loads(json.dumps(EXAMPLE))
    assert (motion.servos, motion.speed, motion.home) == (5, 200, "rest")
    assert motion.poses == {"rest": {0: 127, 1: 127}, "wave": {0: 200}}
    assert motion.limits == {0: kinovex.Limits(20, 200), 3: kinovex.Limits(0, 254)}
    hello = motion.sequences["hello"]
    assert hello.loop == 2 and len(hello.steps) == 3
    assert hello.steps[1] == kinovex.Step(pose="wave", angles={}, in_ms=300, hold_ms=200,
                                          easing="ease-in-out", speed=None)
    assert hello.steps[2].angles == {0: 50} and hello.steps[2].speed == 100
    # Copies: changing them changes nothing.
    motion.poses["rest"][0] = 1
    assert motion.poses["rest"][0] == 127
    assert kinovex.Motion(servos=3).poses == {} and kinovex.Motion().speed == 254


def test_set_and_remove_pose_check_the_whole_motion():
    motion = kinovex.Motion.loads(json.dumps(EXAMPLE))
    motion.set_pose("rest", {1: 90, 0: 100})  # replaced in its place
    motion.set_pose("new", {4: 7})
    assert list(motion.poses) == ["rest", "wave", "new"]
    assert motion.poses["rest"] == {0: 100, 1: 90}
    before = motion.dumps()
    for bad, message in [
        (lambda: motion.set_pose("x", {0: 250}), "poses.x.0: 250 is outside the limits of "
                                                  "servo 0 (20 to 200)"),
        (lambda: motion.set_pose("x", {5: 1}), "poses.x.5: no servo 5 (servos is 5)"),
        (lambda: motion.set_pose("", {0: 30}), "poses: a name must not be empty"),
        (lambda: motion.set_pose("a\udcff", {0: 30}),
         "poses: a name must be text that UTF-8 can hold (no lone surrogate)"),
        (lambda: motion.remove_pose("wave"), 'sequences.hello.steps[2].pose: no pose "wave"'),
        (lambda: motion.remove_pose("rest"), 'home: no pose "rest"'),
    ]:
        with pytest.raises(kinovex.MotionError) as raised:
            bad()
        assert str(raised.value) == message
    with pytest.raises(TypeError):
        motion.set_pose("x", {0: 30.0})
    assert motion.dumps() == before
    motion.remove_pose("new")
    assert list(motion.poses) == ["rest", "wave"]


def test_save_writes_the_file_whole(tmp_path):
    motion = kinovex.Motion.loads(json.dumps(EXAMPLE))
    path = tmp_path / "wave.json"
    path.write_text("old")
    path.chmod(0o640)
    link = tmp_path / "link.json"
    link.symlink_to(path.name)
    motion.save(link)  # through the link, the file it names is replaced
    assert link.is_symlink() and stat.S_IMODE(path.stat().st_mode) == 0o640
    assert json.loads(path.read_text()) == EXAMPLE
    assert kinovex.Motion.load(path).dumps() == motion.dumps() == path.read_text()
    assert path.read_text().endswith("}\n") and '\n  "servos": 5,\n' in path.read_text()

    # A write that fails half way (here at a file-size limit, in a process of its own) leaves the
    # old file as it was, and nothing beside it.
    motion.set_pose("more", {1: 1})
    run = subprocess.run([sys.executable, "-c", FAILING_SAVE, motion.dumps(), str(path)],
                         capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__)
                                                             .parents[1])))
    assert run.returncode == 0, run.stdout + run.stderr
    assert "File too large" in run.stdout
    assert json.loads(path.read_text()) == EXAMPLE
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.json", "wave.json"]


FAILING_SAVE = """
import errno, resource, sys, kinovex
motion = kinovex.Motion.loads(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))  # Python ignores SIGXFSZ: EFBIG
try:
    motion.save(sys.argv[2])
except OSError as error:
    print(error)
    sys.exit(0 if error.errno == errno.EFBIG else 1)
sys.exit(2)
"""


def test_save_leaves_a_file_that_may_not_be_written():
    # The rename replaced a read-only file. Permissions mean nothing to root: the save is tried
    # as nobody, in a process of its own, in a folder nobody may write.
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o777)
        path = pathlib.Path(folder) / "kept.json"
        path.write_text("old")
        path.chmod(0o444)
        run = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              sys.executable, "-c", READ_ONLY_SAVE, str(path)],
                             capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, PYTHONPATH=str(pathlib.Path(kinovex.__file__)
                                                                 .parents[1])))
        assert run.returncode == 0, run.stdout + run.stderr
        assert run.stdout == "[Errno 13] cannot write %s: Permission denied\n" % path
        assert path.read_text() == "old" and os.listdir(folder) == ["kept.json"]


READ_ONLY_SAVE = """
import sys, kinovex
try:
    kinovex.Motion(servos=5).save(sys.argv[1])
except PermissionError as error:
    print(error)
    sys.exit(0)
sys.exit(1)
"""


def test_a_path_that_is_no_motion_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        kinovex.Motion.load(tmp_path / "none.json")
    big = tmp_path / "big.json"
    big.write_text(" " * (4 << 20) + json.dumps(EXAMPLE))
    with pytest.raises(kinovex.MotionError, match=f"^{big}: larger than 4 MiB$"):
        kinovex.Motion.load(big)
    # Refused at once: reading a FIFO would wait for a writer.
    os.mkfifo(tmp_path / "fifo")
    with pytest.raises(kinovex.MotionError, match="fifo: not a regular file, not a motion file"):
        kinovex.Motion.load(tmp_path / "fifo")
    with pytest.raises(kinovex.MotionError, match="a folder, not a motion file"):
        kinovex.Motion.load(tmp_path)


def test_examples_of_the_repository_load():
    files = sorted((REPOSITORY / "examples").glob("*.json"))
    for path in files:
        motion = kinovex.Motion.load(path)
        assert kinovex.Motion.loads(motion.dumps()).document == motion.document


def test_changes_and_reads_from_several_threads():
    # A change puts a changed copy in place of the motion's handle, so a reader (or a play) in
    # another thread keeps the handle it started with and never sees one freed or half changed.
    motion = kinovex.Motion.loads(json.dumps(EXAMPLE))
    done = threading.Event()
    seen = []

    def change():
        for i in range(300):
            motion.set_pose("x", {1: i % 200})
            motion.remove_pose("x")
        done.set()

    writer = threading.Thread(target=change)
    writer.start()
    while not done.is_set():
        poses = motion.poses
        seen.append(kinovex.Motion.loads(motion.dumps()).poses.keys() >= {"rest", "wave"})
        assert poses["rest"] == {0: 127, 1: 127} and set(poses) <= {"rest", "wave", "x"}
    writer.join()
    assert all(seen) and list(motion.poses) == ["rest", "wave"]
