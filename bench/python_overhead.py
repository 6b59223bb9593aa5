#!/usr/bin/python3
"""What the Python package adds to one call: Controller.get_servo against the same getServo through
bare ctypes (transport selected once, argument types declared), both on the simulator.

    kinovex-sim serial -- bench/python_overhead.py uart [--json FILE]
    kinovex-sim usb -- bench/python_overhead.py usb [--json FILE]
    bench/python_overhead.py null-uart|null-usb [--json FILE]
    bench/python_overhead.py fork-wait [--json FILE]
    bench/python_overhead.py frame-cost [--json FILE]
    kinovex-sim usb --log LOG --log-times -- bench/python_overhead.py usb-play --log LOG [--json FILE]

On a loaded machine the simulator's answer time varies by more than the package adds, so "null-*"
also times both paths with the device call replaced by a C function that returns 0 at once
(libc's abs() of servo number 0): what remains is the package's own work, steadily.

The two are timed in adjacent batches, so that drift in the simulator's answer time falls on both;
the figure is the median of the differences between the two batches of a pair, with its quartiles.

"frame-cost" times what the binding adds to each frame of a play: a 20 s move at 1000 frames a
second on a clock that jumps to each due time, played by libkinovex-motion once on the package's
device (Python callbacks: the lock, the transport selected, the library call replaced by
sched_yield(), which returns 0) and once on a device of C functions (sched_yield() too); the
difference per frame is the binding's, the rest the core's, the clock's and sched_yield's.

"usb-play" plays 4 s moves at 50 frames a second on the USB simulator, in turn with the controller
kept open for the play (libkinovex-ext) and through the library's operations (a bus walk before
every frame, as before): each frame's device call is timed, the core's p99 lateness of the
frames read from each play's outcome, and with the simulator's log the device's view: the p99 of
|interval - 20 ms| between the frames as the simulator received them.

"fork-wait" times how long os.fork() and a call wait for the package's lock while four threads
hold it in turn, each for 2 ms at a time (a call of 2 ms each, in a loop): the wait is for the
turns queued before, not for the busy threads to stop.
"""

import argparse
import ctypes
import json
import math
import os
import pathlib
import statistics
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import kinovex  # noqa: E402
from kinovex import _core, _library, _listing, _playing  # noqa: E402


class NullDevice:
    """The library with getServo replaced by a C function that returns 0 at once."""

    def __init__(self, lib):
        self._lib = lib
        self.getServo = ctypes.CDLL(None).abs
        self.getServo.restype = ctypes.c_uint8
        self.getServo.argtypes = [ctypes.c_uint8, ctypes.c_void_p, ctypes.c_void_p]

    def __getattr__(self, name):
        return getattr(self._lib, name)


def per_call_us(function, calls):
    begun = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - begun) / calls * 1e6


class JumpClock:
    """Jumps to each due time at once: a play costs only its own work."""

    def __init__(self):
        self.t = 0

    def now(self):
        return self.t

    def wait_until(self, due):
        self.t = max(self.t, due)


FRAME_COST_MS, FRAME_COST_RATE = 20000, 1000


def frame_cost(json_path, rounds=5):
    """µs per frame of a play through the package's device and through a C device."""
    lib = _library.library()
    # The device's operations on both sides: sched_yield(), a C function that takes no
    # arguments (those given are left alone) and returns 0.
    zero = ctypes.cast(ctypes.CDLL(None).sched_yield, ctypes.c_void_p).value
    c_device = _core.Device(ctypes.sizeof(_core.Device), None, _core.GET_SERVOS_FUNCTION(zero),
                            _core.SET_SERVOS_FUNCTION(zero), _core.AT_REST_FUNCTION(zero),
                            _core.SET_LIMITS_FUNCTION(zero))
    controller = kinovex.Controller("usb")
    null = NullDevice(lib)
    null.getServos = null.setServos = ctypes.CDLL(None)["sched_yield"]
    null.getServos.restype = ctypes.c_uint8
    null.getServos.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint8]
    controller._lib = null
    servos, angles = _core.unsigned_array(range(5)), _core.unsigned_array([240] * 5)
    per_frame = {"package": [], "c": []}
    frames = 0
    for _ in range(rounds):
        for kind in per_frame:
            session = _playing._Session(_playing._ControllerDevice(controller), "usb", None,
                                        JumpClock())
            try:
                session.set("duration_ms", FRAME_COST_MS)
                session.set("rate", float(FRAME_COST_RATE))
                device = ctypes.byref(c_device) if kind == "c" else None
                begun = time.perf_counter()
                played = session.run(lambda d, o, out, e: session.lib.kinovex_motion_play_move(
                    device or d, servos, angles, 5, o, out, e))
                took = time.perf_counter() - begun
            finally:
                session.close()
            frames = played.frames
            per_frame[kind].append(took / played.frames * 1e6)
    package_us, c_us = statistics.median(per_frame["package"]), statistics.median(per_frame["c"])
    figures = {"frames": frames, "rounds": rounds, "package_us": package_us, "c_us": c_us,
               "binding_us": package_us - c_us}
    print(f"frame-cost: {frames} frames a play, {rounds} plays each: {package_us:.1f} us a frame "
          f"on the package's device, {c_us:.1f} us on a C device: the binding adds "
          f"{package_us - c_us:.1f} us a frame")
    if json_path:
        pathlib.Path(json_path).write_text(json.dumps(figures))


class TimedFrames:
    """The play's device, with each frame's set_servos timed."""

    def __init__(self, device):
        self.device, self.frame_s = device, []

    def set_servos(self, *args):
        begun = time.perf_counter()
        self.device.set_servos(*args)
        self.frame_s.append(time.perf_counter() - begun)

    def __getattr__(self, name):
        return getattr(self.device, name)


USB_PLAY_MS, USB_PLAY_RATE = 4000, 50


def _arrivals(log_path, start_line):
    """The times the simulator logged the frames (all-servo settings) from line start_line on,
    and the number of lines the log has."""
    lines = pathlib.Path(log_path).read_text().splitlines()
    return [float(line.split(" ", 1)[0]) for line in lines[start_line:]
            if "bRequest=0x73" in line and " error" not in line], len(lines)


def _device_jitter_ms(arrivals, period_s):
    """|interval - period| between a play's frames as the simulator received them, in ms (as
    the page's USB frames section measures it). The play's last setServos gives the speeds back
    after the last frame: not a frame."""
    frames = arrivals[:-1]
    return [abs(b - a - period_s) * 1e3 for a, b in zip(frames, frames[1:])]


def _p99(values):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.99 * len(ordered)) - 1)]  # nearest rank


def usb_play(json_path, log_path=None, rounds=5):
    """A play's frames over USB, kept open against the library's operations: the cost of a frame
    (its device call), the p99 of the frames' lateness, and their jitter as the device saw it."""
    controller = kinovex.Controller("usb")
    logged = _arrivals(log_path, 0)[1] if log_path else 0
    _listing.ext_library()
    kept_open = _listing.ext_library.present
    figures = {}
    for kind in ("public", "kept_open"):
        figures[kind] = {"frame_ms": [], "p99_ms": [], "jitter_ms": []}
    for i in range(rounds):
        for kind in ("kept_open", "public") if i % 2 == 0 else ("public", "kept_open"):
            # Without the kept-open functions the device falls back to the library's operations.
            _listing.ext_library.present = kept_open if kind == "kept_open" else frozenset()
            device = TimedFrames(_playing._session(controller, None).adapter)
            session = _playing._Session(device, "usb", None)
            try:
                session.set("duration_ms", USB_PLAY_MS)
                session.set("rate", float(USB_PLAY_RATE))
                target = _core.unsigned_array([40 if i % 2 else 200])
                played = session.run(lambda d, o, out, e: session.lib.kinovex_motion_play_move(
                    d, _core.unsigned_array([0]), target, 1, o, out, e))
                p99 = session.lib.kinovex_motion_outcome_p99_lateness_ns(session.outcome)
            finally:
                session.close()
            figures[kind]["frame_ms"] += [s * 1e3 for s in device.frame_s]
            figures[kind]["p99_ms"].append(p99 / 1e6)
            if log_path:
                arrivals, logged = _arrivals(log_path, logged)
                figures[kind]["jitter_ms"] += _device_jitter_ms(arrivals, 1 / USB_PLAY_RATE)
    _listing.ext_library.present = kept_open
    summary = {"rounds": rounds, "frames": played.frames}
    for kind, f in figures.items():
        summary[kind] = {"frame_median_ms": statistics.median(f["frame_ms"]),
                         "frame_p99_ms": _p99(f["frame_ms"]),
                         "p99_lateness_median_ms": statistics.median(f["p99_ms"]),
                         "p99_lateness_max_ms": max(f["p99_ms"])}
        s = summary[kind]
        if f["jitter_ms"]:
            s["device_jitter_p99_ms"] = _p99(f["jitter_ms"])
            s["device_jitter_max_ms"] = max(f["jitter_ms"])
        print(f"usb-play {kind}: a frame {s['frame_median_ms']:.3f} ms (p99 "
              f"{s['frame_p99_ms']:.3f} ms); p99 lateness median {s['p99_lateness_median_ms']:.3f}"
              f" ms, largest {s['p99_lateness_max_ms']:.3f} ms; device-view jitter p99 "
              f"{s.get('device_jitter_p99_ms', float('nan')):.3f} ms ({rounds} plays of "
              f"{summary['frames']} frames)")
    if json_path:
        pathlib.Path(json_path).write_text(json.dumps(summary))


BUSY_THREADS = 4
BUSY_CALL_MS = 2


def fork_wait(json_path, forks=50):
    """The waits of os.fork() and of a call for the lock, 4 threads busy: median and largest."""
    libc = ctypes.CDLL(None)
    running = threading.Event()
    stop = threading.Event()

    def busy():
        while not stop.is_set():
            with _library.lock:
                libc.poll(None, 0, BUSY_CALL_MS)  # a 2 ms call, the interpreter let go
                running.set()

    threads = [threading.Thread(target=busy) for _ in range(BUSY_THREADS)]
    for t in threads:
        t.start()
    running.wait()
    fork_ms, call_ms = [], []
    try:
        for _ in range(forks):
            time.sleep(0.003)
            begun = time.perf_counter()
            pid = os.fork()
            if pid == 0:
                os._exit(0)
            fork_ms.append((time.perf_counter() - begun) * 1e3)
            os.waitpid(pid, 0)
            time.sleep(0.003)
            begun = time.perf_counter()
            with _library.lock:
                call_ms.append((time.perf_counter() - begun) * 1e3)
                libc.poll(None, 0, BUSY_CALL_MS)
    finally:
        stop.set()
        for t in threads:
            t.join()
    figures = {
        "busy_threads": BUSY_THREADS, "busy_call_ms": BUSY_CALL_MS, "forks": forks,
        "fork_median_ms": statistics.median(fork_ms), "fork_max_ms": max(fork_ms),
        "call_median_ms": statistics.median(call_ms), "call_max_ms": max(call_ms),
    }
    print(f"fork-wait: {BUSY_THREADS} threads busy with {BUSY_CALL_MS} ms calls: os.fork() "
          f"median {figures['fork_median_ms']:.1f} ms, largest {figures['fork_max_ms']:.1f} ms; "
          f"a call waits median {figures['call_median_ms']:.1f} ms, largest "
          f"{figures['call_max_ms']:.1f} ms ({forks} of each)")
    if json_path:
        pathlib.Path(json_path).write_text(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("interface", choices=["usb", "uart", "null-usb", "null-uart", "fork-wait",
                                              "frame-cost", "usb-play"])
    parser.add_argument("--batches", type=int, default=0,
                        help="pairs of batches; default 100, 200 on USB")
    parser.add_argument("--calls", type=int, default=0,
                        help="calls per batch; default 100 serial, 10 USB, 2000 null-*")
    parser.add_argument("--json", help="write the figures to this file")
    parser.add_argument("--log", help="usb-play: the simulator's --log file (with --log-times)")
    args = parser.parse_args()
    if args.interface == "fork-wait":
        fork_wait(args.json)
        return
    if args.interface == "frame-cost":
        frame_cost(args.json)
        return
    if args.interface == "usb-play":
        usb_play(args.json, args.log)
        return
    null = args.interface.startswith("null-")
    transport = args.interface[5:] if null else args.interface
    batches = args.batches or (100 if null or transport == "uart" else 200)
    calls = args.calls or (2000 if null else 100 if transport == "uart" else 10)

    controller = kinovex.Controller(transport)
    lib = _library.library()  # the same handle, its argument types declared
    servo = 2
    if null:
        servo = 0
        lib = NullDevice(lib)
        controller._lib = lib
    angle, speed = ctypes.c_uint8(), ctypes.c_uint8()
    pa, ps = ctypes.byref(angle), ctypes.byref(speed)
    if transport == "uart":
        lib.setUART(0)
    else:
        lib.setUSB()

    def bare():
        if lib.getServo(servo, pa, ps) != 0:
            raise RuntimeError("getServo failed")

    def package():
        controller.get_servo(servo)

    if not null:
        controller.set_servo(servo, 120, 10)
    bare_us, package_us = [], []
    for i in range(batches):
        # Pairs of batches, in turn bare first and package first, so that neither always runs
        # on a simulator just warmed by the other.
        order = [(bare, bare_us), (package, package_us)]
        for function, times in order if i % 2 == 0 else order[::-1]:
            times.append(per_call_us(function, calls))
    added = sorted(p - b for p, b in zip(package_us, bare_us))
    quartiles = statistics.quantiles(added, n=4)
    figures = {
        "interface": args.interface,
        "bare_us": statistics.median(bare_us),
        "package_us": statistics.median(package_us),
        "added_us": statistics.median(added),
        "added_q1_us": quartiles[0],
        "added_q3_us": quartiles[2],
        "calls": batches * calls,
    }
    print(f"{args.interface}: getServo through bare ctypes {figures['bare_us']:.1f} us, "
          f"Controller.get_servo {figures['package_us']:.1f} us; "
          f"added {figures['added_us']:.1f} us (quartiles {quartiles[0]:.1f} to "
          f"{quartiles[2]:.1f}; {batches} pairs of batches of {calls} calls)")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(figures))


if __name__ == "__main__":
    main()
