"""Two controllers of different transports, used alternately from two threads; the package's
lock shared fairly between busy threads."""

import os
import re
import signal
import threading
import time

import pytest

import kinovex
from kinovex import _library

ROUNDS = 150


def value(name, i):
    """Round i's angle and speed: even angles for USB, odd ones for serial."""
    return (2 * i + (name == "uart")) % 254, i


@pytest.mark.sim("usb", "--log", "{dir}/usb.log")
@pytest.mark.sim("serial", "--log", "{dir}/serial.log")
def test_each_call_reaches_its_own_device(sim_dir, fast_thread_switching):
    controllers = {"usb": kinovex.Controller("usb"), "uart": kinovex.Controller("uart", port=0)}
    start = threading.Barrier(2)
    wrong = []

    def drive(name):
        c = controllers[name]
        start.wait()
        for i in range(ROUNDS):
            # A call that reached the other device reads back the other thread's value.
            angle, speed = value(name, i)
            c.set_servo(1, angle, speed)
            got = c.get_servo(1)
            if got != (angle, speed):
                wrong.append((name, i, got))

    threads = [threading.Thread(target=drive, args=(name,)) for name in controllers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []
    for name, c in controllers.items():
        assert c.get_servo(1) == value(name, ROUNDS - 1)
    # Each simulator saw exactly its own thread's requests (and the final read).
    usb_requests = re.findall(r"\bbmRequestType=0x(?:40|c0)", (sim_dir / "usb.log").read_text(),
                              re.M)
    serial_requests = re.findall(r"^rx ", (sim_dir / "serial.log").read_text(), re.M)
    assert (len(usb_requests), len(serial_requests)) == (2 * ROUNDS + 1, 2 * ROUNDS + 1)


BUSY_THREADS = 4
BUSY_LIMIT = 400  # turns the busy threads take at most, so that the old, unfair lock fails fast


def _a_call(tmp_path, monkeypatch):
    monkeypatch.setenv("KINOVEX_COM1", str(tmp_path / "no-such-tty"))
    with pytest.raises(kinovex.OpenError):
        kinovex.Controller("uart", port=0).get_servo(0)


def _a_fork(tmp_path, monkeypatch):
    pid = os.fork()
    if pid == 0:  # the busy threads queued for the lock do not exist here: it is free
        os._exit(0 if _library.lock.acquire(timeout=5) else 1)
    assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0


@pytest.mark.parametrize("enter", [_a_call, _a_fork], ids=["call", "fork"])
def test_the_lock_is_taken_in_turn(tmp_path, monkeypatch, enter):
    # Four threads each hold the package's lock in a loop, as four threads making calls do. A call
    # (or a fork) of this thread waits for the turns queued before it, not until they stop.
    turns = [0]
    running = threading.Barrier(BUSY_THREADS + 1)

    def busy():
        running.wait()
        while turns[0] < BUSY_LIMIT:
            with _library.lock:
                turns[0] += 1
                time.sleep(0.002)

    threads = [threading.Thread(target=busy) for _ in range(BUSY_THREADS)]
    for t in threads:
        t.start()
    try:
        running.wait()
        while turns[0] < 2 * BUSY_THREADS:
            time.sleep(0.001)
        before = turns[0]
        enter(tmp_path, monkeypatch)
        waited_for = turns[0] - before
    finally:
        turns[0] = BUSY_LIMIT
        for t in threads:
            t.join()
    # The holder and the three queued before it, with room for a loaded machine's scheduling.
    assert waited_for <= 2 * BUSY_THREADS


def test_ctrl_c_while_waiting_for_the_lock_leaves_it_working():
    # The main thread, interrupted while queued for the lock, leaves the queue: the lock still
    # passes from the thread holding it to the next one.
    held, main = threading.Event(), threading.get_ident()
    release = threading.Event()

    def holder():
        with _library.lock:
            held.set()
            time.sleep(0.2)
            signal.pthread_kill(main, signal.SIGINT)
            release.wait(10)

    thread = threading.Thread(target=holder)
    thread.start()
    held.wait(10)
    with pytest.raises(KeyboardInterrupt):
        _library.lock.acquire()
    release.set()
    thread.join(10)
    other = threading.Thread(target=lambda: _library.lock.acquire(timeout=10) and
                             _library.lock.release())
    other.start()
    other.join(10)
    assert not other.is_alive()
    assert _library.lock.acquire(timeout=10)
    _library.lock.release()


@pytest.mark.sim("usb")
def test_other_threads_call_between_the_frames_of_a_move():
    # The player takes the package's lock for each frame, and waits for the next with the
    # interpreter let go: another thread's calls go in while the move plays.
    c = kinovex.Controller("usb")
    answered = []

    def reader():
        for _ in range(5):
            c.get_servo(4)
        answered.append(time.monotonic())

    thread = threading.Thread(target=reader)
    thread.start()
    played = c.move({0: 200}, duration=1.0)
    ended = time.monotonic()
    thread.join()
    assert played.frames >= 2 and not played.stopped
    assert answered and answered[0] < ended
