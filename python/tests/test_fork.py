"""A forked child keeps working although another thread was inside a call at the fork, and a pool
of forked workers (multiprocessing's default on Linux) each reach the controller."""

import ctypes
import json
import multiprocessing
import os
import re
import select
import signal
import threading
import time

import pytest

import kinovex
from kinovex import _library

# The serial simulator answers this late: the call is still in progress when the main thread
# forks, and still well inside the library's 1000 ms reply limit.
SLOW_SERIAL = ("serial", "--delay", "400", "--log", "{dir}/serial.log")
CHILD_LIMIT_S = 20.0  # a child that hangs is killed after this and the test fails
USB_CALL_LIMIT_S = 5.0  # one USB exchange with a present controller, on a loaded machine


def _wait_for(condition, limit_s=10.0):
    deadline = time.monotonic() + limit_s
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.005)


def _through_the_package(uart):
    uart.get_servo(1)


def _straight_into_the_library(uart):
    # Holds only the library's own lock: what a fork has to cope with on the C side.
    lib = _library.library()
    angle, speed = ctypes.c_uint8(), ctypes.c_uint8()
    with _library.lock:
        lib.setUART(0)
    assert lib.getServo(1, ctypes.byref(angle), ctypes.byref(speed)) == 0


def _in_child(usb, uart, go, report):
    """The child's calls; reports what it saw through the pipe `report` and never returns."""
    status, seen = 1, {}
    try:
        begun = time.monotonic()
        usb.set_servo(0, 33, 3)
        seen["usb"] = [list(usb.get_servo(0)), time.monotonic() - begun]
        # The serial call once the parent's exchange is over: the pseudo-terminal is shared.
        if select.select([go], [], [], CHILD_LIMIT_S / 2)[0]:
            begun = time.monotonic()
            uart.set_servo(1, 44, 4)
            seen["serial"] = [list(uart.get_servo(1)), time.monotonic() - begun]
        status = 0
    except BaseException as error:  # noqa: B902 - everything goes back to the parent
        seen["error"] = repr(error)
    finally:
        os.write(report, json.dumps(seen).encode())
        os._exit(status)


def _reap(pid, limit_s):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


@pytest.mark.sim("usb")
@pytest.mark.sim(*SLOW_SERIAL)
@pytest.mark.parametrize("slow_call", [_through_the_package, _straight_into_the_library],
                         ids=["package", "library"])
def test_child_works_after_a_fork_during_a_serial_call(sim_dir, slow_call):
    usb, uart = kinovex.Controller("usb"), kinovex.Controller("uart", port=0)
    usb.get_servo(0)  # the library is loaded before the fork
    log = sim_dir / "serial.log"
    go_read, go_write = os.pipe()
    report_read, report_write = os.pipe()
    failed = []

    def slow():
        try:
            slow_call(uart)
        except BaseException as error:  # noqa: B902
            failed.append(error)
        finally:
            os.write(go_write, b"x")

    thread = threading.Thread(target=slow)
    thread.start()
    # The request has reached the simulator: the thread is inside the call, waiting for the reply.
    _wait_for(lambda: log.exists() and "rx " in log.read_text())
    pid = os.fork()
    if pid == 0:
        _in_child(usb, uart, go_read, report_write)
    os.close(report_write)
    thread.join(CHILD_LIMIT_S)
    assert not thread.is_alive() and failed == []
    status = _reap(pid, CHILD_LIMIT_S)
    seen = json.loads(os.read(report_read, 65536) or b"{}")
    for fd in (go_read, go_write, report_read):
        os.close(fd)
    assert status == 0, f"child: exit status {status} (None: hung and killed), saw {seen}"
    assert seen["usb"][0] == [33, 3] and seen["usb"][1] < USB_CALL_LIMIT_S
    assert seen["serial"][0] == [44, 4]  # an answer at all means within the 1000 ms reply limit
    # The parent goes on as before.
    assert uart.get_servo(1) == (44, 4) and usb.get_servo(0) == (33, 3)


WORKERS = 4
CALLS = 50


def _worker(k):
    """50 calls on servo k of the USB controller, set and read back in turn; how many were
    answered as expected (a failing call raises, and the pool passes it on)."""
    c = kinovex.Controller("usb")
    answered = 0
    for i in range(CALLS // 2):
        c.set_servo(k, 10 * k + i, k)
        if c.get_servo(k) == (10 * k + i, k):
            answered += 2
    return answered


@pytest.mark.sim("usb", "--log", "{dir}/usb.log")
@pytest.mark.sim("serial", "--delay", "100", "--log", "{dir}/serial.log")
def test_pool_of_forked_workers(sim_dir):
    # A thread keeps a serial call in progress nearly all the time, so the pool forks its
    # workers while the package's lock is held.
    uart = kinovex.Controller("uart", port=0)
    stop = threading.Event()

    def busy():
        while not stop.is_set():
            uart.get_servo(1)

    thread = threading.Thread(target=busy)
    thread.start()
    try:
        serial_log = sim_dir / "serial.log"
        _wait_for(lambda: serial_log.exists() and "rx " in serial_log.read_text())
        with multiprocessing.get_context("fork").Pool(WORKERS) as pool:
            answered = pool.map_async(_worker, range(WORKERS)).get(timeout=60)
    finally:
        stop.set()
        thread.join(CHILD_LIMIT_S)
    assert answered == [CALLS] * WORKERS
    # Every call reached the controller: one control transfer each.
    requests = re.findall(r"\bbmRequestType=0x(?:40|c0)", (sim_dir / "usb.log").read_text())
    assert len(requests) == WORKERS * CALLS


def _lock_passes_to_another_thread():
    taken = []
    other = threading.Thread(target=lambda: taken.append(_library.lock.acquire(timeout=5)))
    other.start()
    other.join()
    return taken == [True]


def test_fork_by_the_thread_holding_the_lock():
    # A fork inside a call of the same thread (a signal handler's, say) goes ahead at once; the
    # child holds the lock as the parent did, until that call ends.
    begun = time.monotonic()
    pid, status = -1, 1
    try:
        _library.lock.acquire()
        try:
            pid = os.fork()
        finally:
            _library.lock.release()
        if pid == 0:
            status = 0 if _lock_passes_to_another_thread() else 1
    finally:
        if pid == 0:
            os._exit(status)
    assert time.monotonic() - begun < _library.FORK_WAIT_S / 2
    assert _reap(pid, CHILD_LIMIT_S) == 0
