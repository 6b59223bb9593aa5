#!/usr/bin/python3
"""kinovex-motion end to end against kinovex-sim, on both transports.

    motion_e2e.py BUILD_DIR CASE     run one case (ctest runs each as a test of its own)
    motion_e2e.py BUILD_DIR          run every case

The simulator's log, with --log-times, tells when each frame arrived (CLOCK_MONOTONIC, the clock
of time.monotonic()). Tolerances are for a loaded 2-core machine.
"""
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
SIM = os.path.join(BUILD, "sim", "kinovex-sim")
MOTION = os.path.join(BUILD, "motion", "kinovex-motion")
SLACK = 0.25  # seconds a loaded machine may add to a time


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run_sim(transport, args, sim_options=(), timeout=60):
    """Runs kinovex-motion ARGS under kinovex-sim; returns (status, stdout, stderr, log lines)."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log")
        command = [SIM, transport, "--log", log, "--log-times", *sim_options, "--", MOTION]
        if transport == "serial":
            command += ["--transport", "uart"]
        done = subprocess.run(command + list(args), capture_output=True, text=True,
                              timeout=timeout)
        lines = open(log).read().splitlines() if os.path.exists(log) else []
    return done.returncode, done.stdout, done.stderr, lines


def frames(transport, lines, servos=5):
    """(time, angles, speeds) of every all-servo setting request in a log, and the times of the
    reads. Speeds as the caller gives them (the wire carries 254 minus the speed)."""
    result, reads = [], []
    for line in lines:
        stamp, _, rest = line.partition(" ")
        t = float(stamp)
        if transport == "serial":
            if rest.startswith("rx s"):
                fields = [int(f) for f in rest[4:].replace("\\n", "").split(";")[:-1]]
                half = len(fields) // 2
                result.append((t, fields[:half], [254 - f for f in fields[half:]]))
            elif rest.startswith("rx g"):
                reads.append(t)
        else:
            if "bRequest=0x73" in rest and "error" not in rest:
                data = [int(b, 16) for b in rest.split("out: ")[1].split(" -> ")[0].split()]
                half = len(data) // 2
                result.append((t, data[:half], [254 - b for b in data[half:]]))
            elif "bRequest=0x67" in rest:
                reads.append(t)
    return result, reads


# The simulator's servos start at 127, speed 127.
START_SPEEDS = [127] * 5


def drop_restores(sent):
    """The frames of several plays, less the exchange that ends each: the targets of the frame
    before with the speeds read at the start."""
    return [f for i, f in enumerate(sent)
            if not (i > 0 and f[1] == sent[i - 1][1] and f[2] == START_SPEEDS[:len(f[2])])]


def without_restore(sent):
    """The frames of a play and its last exchange, which gives back the speeds read at the start
    with the targets of the last frame."""
    check(len(sent) >= 2, f"{len(sent)} frames")
    restore = sent[-1]
    check(restore[1] == sent[-2][1] and restore[2] == START_SPEEDS,
          f"last exchange {restore[1:]}, not the restore after {sent[-2][1:]}")
    return sent[:-1]


def motion_file(tmp, name, doc):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        json.dump(doc, f)
    return path


def case_timed_move(transport):
    # 5 servos: 20 ms frames over USB, 46 ms over the paced serial line.
    period = 0.020 if transport == "usb" else 0.046
    sim = ["--pace"] if transport == "serial" else []
    status, out, err, lines = run_sim(transport, ["--verbose", "move", "0=200", "3=10", "--in",
                                                  "1000"], sim)
    check(status == 0, f"exit {status}: {err}")
    sent, reads = frames(transport, lines)
    sent = without_restore(sent)
    check(len(reads) == 1, f"{len(reads)} reads of the servos, not one")
    planned = -(-1000 // int(period * 1000))
    check(planned * 0.9 <= len(sent) <= planned, f"{len(sent)} frames of {planned}")
    first, last = sent[0][0] - reads[0], sent[-1][0] - reads[0]
    # The read's log line is written when the read arrives; the timeline starts when it returns.
    check(period - 0.005 <= first <= period + SLACK, f"first frame {first * 1000:.1f} ms in")
    check(1.0 - 0.005 <= last <= 1.0 + SLACK, f"last frame {last * 1000:.1f} ms in")
    check(sent[-1][1] == [200, 127, 127, 10, 127], f"last frame {sent[-1][1]}")
    # Together: with linear easing neither servo reaches its target before the last frame.
    check(all(f[1][0] != 200 and f[1][3] != 10 for f in sent[:-1]), "a servo arrived early")
    check(all(f[1][1:3] == [127, 127] and f[1][4] == 127 for f in sent), "an untouched servo moved")
    # The moved servos at the move's speed, the others at their own.
    check(all(f[2] == [254, 127, 127, 254, 127] for f in sent), f"speeds {sent[0][2]}")
    check("lateness: median" in out and "frames skipped" in out, out)
    if transport == "usb":
        # Found for the read, through the library, and opened once more to be kept for the move:
        # the frames walk the buses no more (each walk reads the manufacturer string once).
        walks = sum("wValue=0x0301" in line for line in lines)
        check(walks == 2, f"{walks} walks of the buses for {len(sent)} frames")


def case_play_sequence(transport):
    with tempfile.TemporaryDirectory() as tmp:
        path = motion_file(tmp, "m.json", {
            "format": "kinovex-motion", "version": 1, "servos": 5,
            "poses": {"up": {"0": 200, "1": 60}, "down": {"0": 40}},
            "sequences": {"nod": {"loop": 3, "steps": [
                {"pose": "up", "in_ms": 60, "easing": "ease-out"},
                {"pose": "down", "in_ms": 60, "hold_ms": 20},
                {"angles": {"2": 99}, "speed": 100}]}}})
        status, out, err, lines = run_sim(transport, ["play", path])
        check(status == 0, f"exit {status}: {err}")
        sent, reads = frames(transport, lines)
        check(len(reads) == 1, f"{len(reads)} reads")
        sent = without_restore(sent)
        check(sent[-1][1] == [40, 60, 99, 127, 127], f"ends at {sent[-1][1]}")
        arrivals = sum(1 for f in sent if f[1][:2] == [200, 60])
        check(arrivals == 3, f"{arrivals} arrivals at pose up, not 3")
        status, out, err, lines = run_sim(transport, ["play", path, "--loop", "1"])
        check(status == 0, err)
        sent, _ = frames(transport, lines)
        check(sum(1 for f in sent if f[1][:2] == [200, 60]) == 1, "--loop 1 played more")


def case_capture_and_pose(transport):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "poses.json")
        uart = ["--transport", "uart"] if transport == "serial" else []
        m = " ".join([MOTION] + uart)
        script = (f"{m} move 0=11 1=22 4=44 && {m} capture {path} a && {m} move 0=200 2=3 && "
                  f"{m} pose {path} a --in 60 && {m} capture {path} b")
        log = os.path.join(tmp, "log")
        done = subprocess.run([SIM, transport, "--log", log, "--", "sh", "-c", script],
                              capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, f"exit {done.returncode}: {done.stderr}")
        doc = json.load(open(path))
        check(doc["format"] == "kinovex-motion" and doc["servos"] == 5, str(doc))
        want = {"0": 11, "1": 22, "2": 127, "3": 127, "4": 44}
        check(doc["poses"]["a"] == want, f"pose a {doc['poses']['a']}")
        check(doc["poses"]["b"] == want, f"pose b {doc['poses']['b']}")
        check(list(doc["poses"]) == ["a", "b"], "poses out of order")
        check(os.listdir(tmp) == ["log", "poses.json"] or sorted(os.listdir(tmp)) ==
              ["log", "poses.json"], f"left behind: {os.listdir(tmp)}")


def case_apply(transport):
    with tempfile.TemporaryDirectory() as tmp:
        path = motion_file(tmp, "m.json", {
            "format": "kinovex-motion", "version": 1, "servos": 5,
            "limits": {"2": {"min": 50, "max": 100}, "0": {"min": 20, "max": 200}},
            "home": "rest", "poses": {"rest": {"0": 30, "2": 60}}})
        # Home in the time given, never in one frame (the default, 2000 ms, is the commands'
        # table test's, on its own clock).
        ms = 2000 if transport == "usb" else 400
        status, out, err, lines = run_sim(transport, ["apply", path, "--in", str(ms)])
        check(status == 0, f"exit {status}: {err}")
        if transport == "serial":
            config = [l.split(" ", 1)[1] for l in lines if " rx w" in l]
            check(config == ["rx w2;50;100;\\n", "rx w0;20;200;\\n"], str(config))
        else:
            config = [l for l in lines if "bRequest=0x77" in l]
            check(len(config) == 2 and "out: 02 32 64" in config[0] and "out: 00 14 c8" in
                  config[1], str(config))
        sent, reads = frames(transport, lines)
        sent = without_restore(sent)
        period = 20 if transport == "usb" else 46
        planned = -(-ms // period)
        check(planned * 0.9 <= len(sent) <= planned, f"{len(sent)} frames of {planned}")
        took = sent[-1][0] - sent[0][0]
        check((ms - period) / 1000 - 0.005 <= took <= ms / 1000 + SLACK, f"{took:.3f} s home")
        check(sent[-1][1] == [30, 127, 60, 127, 127], str(sent[-1]))
        check(sent[0][1] != sent[-1][1], f"first frame already home: {sent[0]}")
        check("at home pose \"rest\"" in out, out)


def case_refused_files_send_nothing():
    table = json.load(open(os.path.join(HERE, "refused.json")))["refused"]
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, c in enumerate(table):
            path = os.path.join(tmp, f"{i:02d}.json")
            with open(path, "w") as f:
                f.write(c["text"])
            paths.append(path)
        script = "; ".join(f"{MOTION} --transport uart play {p} 2>{p}.err; echo $? >{p}.rc"
                           for p in paths)
        log = os.path.join(tmp, "log")
        done = subprocess.run([SIM, "serial", "--log", log, "--", "sh", "-c", script],
                              capture_output=True, text=True, timeout=120)
        check(done.returncode == 0, done.stderr)
        for c, path in zip(table, paths):
            rc = open(path + ".rc").read().strip()
            err = open(path + ".err").read()
            check(rc == "1", f"{c['name']}: exit {rc}")
            want = f"kinovex-motion: {path}: " + (c["message"] if "message" in c else
                                                  f"line {c['syntax_line']}, column ")
            check(err.startswith(want), f"{c['name']}: {err!r}, not {want!r}")
        check(os.path.getsize(log) == 0 if os.path.exists(log) else True,
              f"sent: {open(log).read()[:200]}")


def serve_serial(tmp, options=()):
    log = os.path.join(tmp, "log")
    sim = subprocess.Popen([SIM, "serial", "--log", log, "--log-times", *options],
                           stdout=subprocess.PIPE, text=True)
    pty = sim.stdout.readline().strip()
    return sim, pty, log


def case_stop_by_signal():
    with tempfile.TemporaryDirectory() as tmp:
        sim, pty, log = serve_serial(tmp)
        env = dict(os.environ, KINOVEX_COM1=pty)
        try:
            for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
                open(log, "w").close()
                motion = subprocess.Popen([MOTION, "--transport", "uart", "move", "0=250",
                                           "--in", "20000"], env=env, stderr=subprocess.PIPE,
                                          text=True)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and open(log).read().count("rx s") < 3:
                    time.sleep(0.01)
                sent_at = time.monotonic()
                motion.send_signal(sig)
                err = motion.communicate(timeout=10)[1]
                ended_at = time.monotonic()
                check(motion.returncode == status, f"exit {motion.returncode}: {err}")
                name = "SIGINT" if sig == signal.SIGINT else "SIGTERM"
                check(f"stopped by {name} in the move, after frame" in err, err)
                time.sleep(0.1)
                lines = open(log).read().splitlines()
                sent, _ = frames("serial", lines)
                # One frame time (46 ms) for the exchange under way, then nothing.
                check(sent[-1][0] <= sent_at + 0.046 + SLACK, "a frame after the stop")
                check(ended_at - sent_at <= 0.046 + 1.0 + SLACK, "slow to stop")
            # The next command works: the port is free and the servos hold the last frame.
            done = subprocess.run([MOTION, "--transport", "uart", "move", "1=5"], env=env,
                                  capture_output=True, text=True, timeout=10)
            check(done.returncode == 0, done.stderr)
            sent, _ = frames("serial", open(log).read().splitlines())
            check(sent[-1][1][1] == 5 and 127 < sent[-1][1][0] < 250, str(sent[-1]))
        finally:
            sim.send_signal(signal.SIGINT)
            sim.wait(timeout=10)
    # A stop during capture's read: the targets read are not written.
    with tempfile.TemporaryDirectory() as tmp:
        sim, pty, log = serve_serial(tmp, ["--delay", "500"])
        path = os.path.join(tmp, "poses.json")
        try:
            motion = subprocess.Popen([MOTION, "--transport", "uart", "capture", path, "p"],
                                      env=dict(os.environ, KINOVEX_COM1=pty),
                                      stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and "rx g" not in open(log).read():
                time.sleep(0.01)
            motion.send_signal(signal.SIGINT)
            err = motion.communicate(timeout=10)[1]
            check(motion.returncode == 130, f"capture: exit {motion.returncode}: {err}")
            check("stopped by SIGINT while reading the servos" in err, err)
            check(not os.path.exists(path), "capture wrote the file after the stop")
        finally:
            sim.send_signal(signal.SIGINT)
            sim.wait(timeout=10)


def case_silent_controller(transport):
    start = time.monotonic()
    status, out, err, lines = run_sim(transport, ["move", "0=10", "--in", "2000"],
                                      ["--silent-after", "6"])
    took = time.monotonic() - start
    check(status == 2, f"exit {status}: {err}")
    # getServos, getConfigServo and frames 1 to 4 answered; frame 5 fails within the call's limit (1000 ms for
    # the acknowledgement, 30 tries 20 ms apart over USB), not after the whole 2 s move.
    check("device failure in the move, frame 5 of " in err and "setServos returned 3" in err, err)
    check(took < 1.5 + 0.1 + SLACK + 0.5, f"took {took:.2f} s")


def case_unplugged_controller():
    # Pulled out after the read, a limit and five frames: the move ends with the code the library
    # gives for a controller it cannot find, as it did when every frame looked for it anew.
    start = time.monotonic()
    status, out, err, lines = run_sim("usb", ["move", "0=10", "--in", "2000"],
                                      ["--unplug-after", "6"])
    took = time.monotonic() - start
    check(status == 2, f"exit {status}: {err}")
    check("device failure in the move, frame 5 of " in err and "setServos returned 1 " in err and
          "was not found" in err, err)
    check(took < 0.6 + 1.0 + SLACK, f"took {took:.2f} s")


def case_safe_end():
    """A person's speeds survive a sequence, a target outside the controller's limits sends
    nothing, and --wait returns once the servos are at rest."""
    with tempfile.TemporaryDirectory() as tmp:
        path = motion_file(tmp, "m.json", {
            "format": "kinovex-motion", "version": 1, "servos": 5, "speed": 200,
            "poses": {"a": {"0": 200, "1": 60}},
            "sequences": {"s": {"steps": [{"pose": "a", "in_ms": 100},
                                          {"angles": {"1": 90}, "in_ms": 40}]}}})
        log = os.path.join(tmp, "log")
        k, m = os.path.join(BUILD, "tool", "KinovexCommand"), MOTION
        script = (f"{k} usb setOne 1 127 20 >/dev/null && {k} usb setConf 4 60 180 >/dev/null && "
                  f"{{ {m} move 4=20 --in 100; echo refused $?; }} && : >{log} && "
                  f"{m} play {path} && {k} usb getAll 0 0 0 0 0 0 0 0 0 0 && "
                  f"{m} move 0=10 --in 40 --wait && {k} usb noMotion")
        done = subprocess.run([SIM, "usb", "--motion", "--log", log, "--", "sh", "-c", script],
                              capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, f"exit {done.returncode}: {done.stderr}")
        check("refused 1" in done.stdout and done.stderr.startswith(
            "kinovex-motion: the move: servo 4 to 20 is outside its limits 60 to 180 (the "
            "controller's); nothing sent\n"), done.stdout + done.stderr)
        # The sequence's servos keep their targets and get their speeds back: 127 and 20.
        want = ["#1: Value: 200 Speed: 127", "#2: Value: 90 Speed: 20", "#5: Value: 127 Speed: 127"]
        check(all(w in done.stdout for w in want), done.stdout)
        # --wait: the controller answered at rest before kinovex-motion returned.
        check(done.stdout.rstrip().endswith("Servo not in Motion: 1"), done.stdout)
        check(sum("bRequest=0x6d" in l for l in open(log)) >= 2, "no question of rest")


def case_two_controllers():
    """One file, two controllers (USB and USB; USB and serial, the simulators one inside the
    other): each step's servos arrive together, a frame to each controller in the same period."""
    doc = {"format": "kinovex-motion", "version": 2,
           "controllers": {"arm": {"transport": "usb", "usb_serial": "A1", "servos": 5},
                           "hand": {"transport": "usb", "usb_serial": "B2", "servos": 5}},
           "servos": {"base": {"channel": 0, "controller": "arm"},
                      "grip": {"channel": 1, "controller": "hand"}},
           "sequences": {"s": {"steps": [
               {"angles": {"base": 200, "grip": 10}, "in_ms": 400, "easing": "linear"},
               {"angles": {"grip": 250}, "in_ms": 200, "easing": "linear"}]}}}

    def frame_times(lines, where):
        times = []
        for line in lines:
            stamp, _, rest = line.partition(" ")
            if where in rest and ("bRequest=0x73" in rest or "rx s" in rest):
                times.append(float(stamp))
        return times

    with tempfile.TemporaryDirectory() as tmp:
        for pair in ("usb", "serial"):
            if pair == "serial":
                doc["controllers"]["hand"] = {"transport": "uart", "port": 0, "servos": 5}
            path = motion_file(tmp, pair + ".json", doc)
            usb_log, serial_log = os.path.join(tmp, pair + ".usb"), os.path.join(tmp, pair + ".tty")
            # The serial simulator outside: one started inside the USB one cannot reach its own
            # terminal (docs/kinovex-sim.md).
            command = [SIM, "serial", "--log", serial_log, "--log-times", "--"] if pair == "serial" \
                else []
            command += [SIM, "usb", "--serial-number", "A1", "--serial-number", "B2", "--log",
                        usb_log, "--log-times", "--"]
            done = subprocess.run(command + [MOTION, "play", path], capture_output=True,
                                  text=True, timeout=60)
            check(done.returncode == 0, f"{pair}: exit {done.returncode}: {done.stderr}")
            lines = open(usb_log).read().splitlines()
            arm = frame_times(lines, 'serial="A1"')
            hand = (frame_times(lines, 'serial="B2"') if pair == "usb" else
                    frame_times(open(serial_log).read().splitlines(), "rx s"))
            period = 0.020 if pair == "usb" else 0.046
            planned = -(-400 // int(period * 1000)) + -(-200 // int(period * 1000))
            # Each controller's frames and the restore of its speeds.
            check(len(arm) == len(hand) and planned * 0.9 <= len(arm) - 1 <= planned,
                  f"{pair}: {len(arm)} and {len(hand)} exchanges of {planned} frames")
            skews = sorted(h - a for a, h in zip(arm[:-1], hand[:-1]))
            # The second controller's frame follows the first's: the skew is one exchange.
            check(skews[0] >= 0, f"{pair}: a frame of hand before arm's")
            p99 = skews[min(len(skews) - 1, int(0.99 * len(skews)))]
            check(p99 <= period / 2 + SLACK / 5, f"{pair}: skew p99 {p99 * 1000:.1f} ms")
            check(hand[-2] - arm[-2] <= period / 2 + SLACK / 5,
                  f"{pair}: last frames {1000 * (hand[-2] - arm[-2]):.1f} ms apart")
            # Each USB controller kept open for the play: two walks each, whatever they read.
            walks = sum("wValue=0x0301" in line for line in lines)
            check(walks <= (8 if pair == "usb" else 4), f"{pair}: {walks} manufacturer reads")


def case_capture_refuses_unparsable_file():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "broken.json")
        original = b'{"format": "kinovex-motion", "version": 1, "servos": 5, "poses": {"a": {\n'
        with open(path, "wb") as f:
            f.write(original)
        status, out, err, lines = run_sim("serial", ["capture", path, "b"])
        check(status == 1, f"exit {status}: {err}")
        check(f"{path}: line 2, column" in err and "not changed" in err, err)
        check(open(path, "rb").read() == original, "the file changed")
        check(lines == [], f"sent: {lines}")
        check(os.listdir(tmp) == ["broken.json"], str(os.listdir(tmp)))


def case_capture_refuses_a_write_past_the_file_size_limit():
    """At a file-size limit (ulimit -f) the write fails with its reason and the file is kept: the
    limit's SIGXFSZ ended kinovex-motion and left its temporary file."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "small.json")
        original = b'{"format": "kinovex-motion", "version": 1, "servos": 5}\n'
        with open(path, "wb") as f:
            f.write(original)
        done = subprocess.run([SIM, "usb", "--", "prlimit", "--fsize=100", MOTION, "capture",
                               path, "b"], capture_output=True, text=True, timeout=60)
        check(done.returncode == 1, f"exit {done.returncode}: {done.stderr}")
        check(f"cannot write {path}: File too large" in done.stderr, done.stderr)
        check(open(path, "rb").read() == original, "the file changed")
        check(os.listdir(tmp) == ["small.json"], str(os.listdir(tmp)))


def case_upgrade():
    """upgrade rewrites a version 1 file as version 2, which sends the same frames."""
    with tempfile.TemporaryDirectory() as tmp:
        doc = {"format": "kinovex-motion", "version": 1, "servos": 5,
               "limits": {"1": {"min": 30, "max": 220}},
               "poses": {"up": {"0": 200, "1": 60}, "down": {"0": 40}},
               "sequences": {"nod": {"loop": 2, "steps": [
                   {"pose": "up", "in_ms": 100, "easing": "ease-out"},
                   {"pose": "down", "in_ms": 80, "hold_ms": 20}, {"angles": {"2": 99}}]}}}
        old = motion_file(tmp, "old.json", doc)
        new = motion_file(tmp, "new.json", doc)
        done = subprocess.run([MOTION, "upgrade", new], capture_output=True, text=True, timeout=10)
        check(done.returncode == 0 and done.stdout == f"{new}: upgraded to version 2\n",
              f"{done.returncode} {done.stdout!r} {done.stderr!r}")
        upgraded = json.load(open(new))
        check(upgraded["version"] == 2 and upgraded["servos"]["1"] ==
              {"channel": 1, "min": 30, "max": 220} and "limits" not in upgraded, str(upgraded))
        done = subprocess.run([MOTION, "upgrade", new], capture_output=True, text=True, timeout=10)
        check(done.returncode == 0 and "already version 2; not changed" in done.stdout,
              done.stdout)
        played = []
        for path in (old, new):
            status, out, err, lines = run_sim("usb", ["play", path])
            check(status == 0, f"exit {status}: {err}")
            played.append([angles for _, angles, _ in frames("usb", lines)[0]])
        check(played[0] == played[1] and len(played[0]) > 10,
              f"{len(played[0])} frames, then {len(played[1])}")


def case_limits_on_the_wire():
    """Moves with limits, as the simulator received them: frame to frame no servo moves more
    than max_speed x period, nor changes that by more than max_accel x period^2 (within the
    rounding of raw steps), and a move without a time takes the least its limits allow."""
    servos = {  # raw limits below: max_speed and max_accel x 254 / 180 (or / 2000)
        "base": {"channel": 0, "unit": "deg", "range": [0, 180], "max_speed": 180,
                 "max_accel": 720},
        "elbow": {"channel": 1, "unit": "deg", "range": [180, 0], "max_speed": 240,
                  "max_accel": 600},
        "wrist": {"channel": 2, "unit": "us", "range": [500, 2500], "max_speed": 2000,
                  "max_accel": 8000}}
    raw = [(180 * 254 / 180, 720 * 254 / 180), (240 * 254 / 180, 600 * 254 / 180),
           (2000 * 254 / 2000, 8000 * 254 / 2000)]
    doc = {"format": "kinovex-motion", "version": 2, "servos": servos,
           "poses": {"a": {"base": 30, "elbow": 150, "wrist": 900},
                     "b": {"base": 150, "elbow": 60, "wrist": 2100}}}
    moves = [("trapezoid", "b"), ("s-curve", "a"), ("ease-in-out", "b")]
    byte = {"a": [42, 42, 51], "b": [212, 169, 203]}  # the poses as sent

    def least_ms(curve, frm, to):
        """docs/motion.md's least time of the slowest servo, in whole ms."""
        worst = 0
        for i, (v, a) in enumerate(raw):
            d = abs(byte[to][i] - byte[frm][i])
            if curve == "ease-in-out":
                t = max(3 * d / v, math.sqrt(12 * d / a))
            else:
                a = a / 2 if curve == "s-curve" else a
                t = d / v + v / a if d >= v * v / a else 2 * math.sqrt(d / a)
            worst = max(worst, math.ceil(t * 1000 - 1e-6))
        return worst
    with tempfile.TemporaryDirectory() as tmp:
        path = motion_file(tmp, "arm.json", doc)
        script = f"{MOTION} pose {path} a"
        for curve, pose in moves:
            script += f" && {MOTION} pose {path} {pose} --easing {curve}"
        # The targets reached, captured by name in each servo's unit: the value with the fewest
        # decimals that is sent as the same byte (wrist's 2100 us is byte 203, as is 2098).
        script += f" && {MOTION} capture {path} here"
        log = os.path.join(tmp, "log")
        done = subprocess.run([SIM, "usb", "--log", log, "--log-times", "--", "sh", "-c", script],
                              capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, f"exit {done.returncode}: {done.stderr}")
        sent, reads = frames("usb", open(log).read().splitlines())
        sent = [(t, angles) for t, angles, _ in drop_restores(sent)]
        here = json.load(open(path))["poses"]["here"]
        check(here == {"base": 150, "elbow": 60, "wrist": 2098}, f"captured {here}")
    check(len(reads) == len(moves) + 2, f"{len(reads)} reads")
    period = 0.02
    previous = "a"
    for (curve, pose), begin, end in zip(moves, reads[1:], reads[2:]):
        least = least_ms(curve, previous, pose)
        previous = pose
        move = [angles[:3] for t, angles in sent if begin < t < end]
        times = [t for t, _ in sent if begin < t < end]
        check(len(move) == -(-least // 20) and move[-1] == byte[pose],
              f"{curve}: {len(move)} frames for {least} ms, ending at {move[-1]}")
        check(abs(times[-1] - times[0] - (least - 20) / 1000) < SLACK,
              f"{curve}: {times[-1] - times[0]:.3f} s between its first and last frames")
        start = [a for t, a in sent if t < begin][-1][:3]
        path_ = [start] + move
        for i, (speed, accel) in enumerate(raw):
            steps = [path_[k][i] - path_[k - 1][i] for k in range(1, len(path_))]
            check(max(map(abs, steps)) <= speed * period + 1, f"{curve}: servo {i} moves {steps}")
            turns = [b - a for a, b in zip([0] + steps, steps + [0])]
            check(max(map(abs, turns)) <= accel * period * period + 2,
                  f"{curve}: servo {i} changes speed by {max(map(abs, turns))}")


def case_command_line():
    def motion(*args):
        return subprocess.run([MOTION, *args], capture_output=True, text=True, timeout=10)
    done = motion("--help")
    check(done.returncode == 0 and done.stdout.startswith("Usage: kinovex-motion"), done.stdout)
    done = motion("--version")
    check(re.fullmatch(r"kinovex-motion \d+\.\d+\.\d+\n", done.stdout) and done.returncode == 0,
          done.stdout)
    for args in (["dance"], [], ["move"], ["move", "0=255"], ["move", "0=1", "--in", "-1"],
                 ["--transport", "can", "move", "0=1"], ["move", "0=1", "--loop", "2"],
                 ["move", "0=1", "0=2"], ["--servos", "40", "--transport", "uart", "move", "0=1"],
                 ["move", "7=1"], ["check"], ["pose", "x"], ["move", "0=1", "--rate", "0"]):
        done = motion(*args)
        check(done.returncode == 1 and done.stderr.startswith("kinovex-motion: "),
              f"{args}: exit {done.returncode}, {done.stderr!r}")
    # A file for more servos than the serial line carries: no --servos can help (it may not be
    # fewer than the file's), so none is suggested.
    with tempfile.TemporaryDirectory() as tmp:
        path = motion_file(tmp, "m.json", {"format": "kinovex-motion", "version": 1, "servos": 40,
                                           "poses": {"a": {"39": 3}}})
        done = motion("--transport", "uart", "pose", path, "a")
        check(done.returncode == 1 and done.stderr == "kinovex-motion: 40 servos: the serial line "
              "carries at most 31 (the file's \"servos\")\n", repr(done.stderr))
    # A name that is an escape sequence reaches the terminal escaped.
    done = motion("check", "no\x1b[2Jsuch.json")
    check(done.returncode == 1 and done.stderr == "kinovex-motion: no\\x1B[2Jsuch.json: no such "
          "file\n", repr(done.stderr))
    # A file whose servos are on controllers of their own goes to no pose, applies and captures
    # nothing on the one controller of the command line: nothing of it would reach the right
    # servos (play plays it on its own controllers: case_two_controllers).
    with tempfile.TemporaryDirectory() as tmp:
        # A copy: a capture that wrote would change the file.
        path = shutil.copy(os.path.join(HERE, "two_controllers.json"), tmp)
        for args in (["pose", path, "p"], ["apply", path], ["capture", path, "q"]):
            done = motion(*args)
            check(done.returncode == 1 and done.stderr == 'kinovex-motion: the file names its '
                  'controllers ("arm", "hand"): kinovex-motion plays such a file, each controller '
                  'its own servos, but goes to poses, applies and captures only in files that '
                  'name none\n', f"{args}: {done.returncode} {done.stderr!r}")
    done = motion("check", os.path.join(SOURCE, "examples", "wave.json"))
    check(done.returncode == 0 and 'sequence "wave": 3 steps' in done.stdout, done.stdout)


CASES = {
    "timed_move_usb": lambda: case_timed_move("usb"),
    "timed_move_serial": lambda: case_timed_move("serial"),
    "play_usb": lambda: case_play_sequence("usb"),
    "play_serial": lambda: case_play_sequence("serial"),
    "capture_and_pose_usb": lambda: case_capture_and_pose("usb"),
    "capture_and_pose_serial": lambda: case_capture_and_pose("serial"),
    "apply_usb": lambda: case_apply("usb"),
    "apply_serial": lambda: case_apply("serial"),
    "refused_files_send_nothing": case_refused_files_send_nothing,
    "stop_by_signal": case_stop_by_signal,
    "silent_controller_usb": lambda: case_silent_controller("usb"),
    "silent_controller_serial": lambda: case_silent_controller("serial"),
    "capture_refuses_unparsable_file": case_capture_refuses_unparsable_file,
    "capture_refuses_a_write_past_the_file_size_limit":
        case_capture_refuses_a_write_past_the_file_size_limit,
    "unplugged_controller": case_unplugged_controller,
    "safe_end": case_safe_end,
    "two_controllers": case_two_controllers,
    "command_line": case_command_line,
    "upgrade": case_upgrade,
    "limits_on_the_wire": case_limits_on_the_wire,
}


def main():
    names = sys.argv[2:] or list(CASES)
    passed = failed = 0
    for name in names:
        try:
            CASES[name]()
            passed += 1
            print(f"ok {name}")
        except Failure as e:
            failed += 1
            print(f"FAIL {name}: {e}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
