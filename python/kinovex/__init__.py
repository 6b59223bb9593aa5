"""Drive a Kinovex servo controller from Python, over USB or a serial port.

The controller holds, for each servo (numbered from 0), a target angle, a speed and a minimum
and maximum angle, and tells whether any servo is still moving. This package calls the C library
libkinovexWin through ctypes; it needs nothing beyond the Python standard library.

Quick start
    import kinovex

    c = kinovex.Controller()                     # USB, the default
    c = kinovex.Controller("uart", port=0)       # serial port 0: KINOVEX_COM1, else /dev/ttyS0
    c = kinovex.Controller("usb", serial="A1*")  # one of several USB controllers

    c.set_servo(2, angle=120, speed=10)
    c.get_servo(2)                   # Servo(angle=120, speed=10)
    c.set_servos([10, 20, 30, 40, 50], [1, 2, 3, 4, 5])   # servos 0..4: angles, speeds
    c.get_servos(5)                  # [Servo(angle=10, speed=1), ...]
    c.set_limits(1, minimum=20, maximum=200)
    c.get_limits(1)                  # Limits(minimum=20, maximum=200)
    c.at_rest()                      # True when no servo moves
    c.wait_until_at_rest(timeout=10.0)

    kinovex.list_controllers()       # [ControllerInfo(bus=1, device=2, manufacturer=...), ...]

    python3 -m kinovex list          # the same from the shell

Values
    Servo numbers, angles, speeds, minima and maxima are ints 0 to 255. The controller takes 0 to
    254: the library refuses 255 with RangeError (also a ValueError) and sends nothing. Anything
    outside 0 to 255, or not an int (a float, a str, a bool), raises ValueError or TypeError
    before the library is called. The all-servo calls carry at most 31 servos over serial and
    127 over USB (Controller.max_servos). Values read back are not tested: a getter can return
    255.

Errors
    Every failure raises an exception; none returns a code. KinovexError carries the library's
    result code in .code and says what to check:

        OpenError       1  controller not found / serial port did not open
        ReadError       2  no valid reply to a reading command
        WriteError      3  command not delivered or not acknowledged
        RangeError      4  255 given as a value (also a ValueError)
        InterfaceError  5  no valid transport selected in the library

    A controller answers nothing for a servo number it does not have, just as on a broken line;
    when the same Controller object had answers before, the message says the servo number may be
    outside the controller's range.

Timing
    Each call opens the device, does one exchange and closes it. Serial: the reply must come within
    1000 ms. USB: up to 30 attempts 20 ms apart, so an absent controller takes about 0.6 s to fail.
    A move, pose, play, capture or apply over USB opens the controller once for its whole length
    (through libkinovex-ext) and closes it when it ends, however it ends; without libkinovex-ext
    1.1, or when it cannot be opened, each request opens it as a call does.

Threads and processes
    The C library keeps its transport selection in one process-wide variable. The package holds
    one process-wide lock around every call and selects the calling controller's transport (and
    serial pattern) inside it, so any number of Controller objects may be used from any threads.
    The lock is taken in turn: a call waits for the calls queued before it, however busy the
    other threads are. os.fork() (and multiprocessing's fork start method) waits the same way
    for calls in other threads, so a forked child starts with no call half done and can use the
    controller.
    While one process holds a serial port (during each call), another's call on it fails with
    OpenError.

Several controllers
    Serial controllers are chosen by port index. USB controllers are chosen by a shell-style pattern
    for their serial number ("A1B2", "A1*", "[AB]?7"), which the library reads from the
    environment variable KINOVEX_USB_SERIAL on every USB operation; Controller("usb", serial=...)
    sets it for its own calls only. Without serial=, the value the variable had when the
    Controller was made applies.

Timed moves, poses and sequences
    c.move({0: 30, 1: 200}, duration=0.5, easing="ease-in-out")  # together, in half a second
    m = kinovex.Motion.load("wave.json")     # the motion file kinovex-motion and the panel use
    m.poses, m.sequences, m.limits           # plain dicts
    c.pose(m, "rest", duration=1.0)
    c.play(m, "wave", loop=2, stop=event)    # a threading.Event set by another thread stops it
    c.capture(m, "here"); m.save("wave.json")  # the targets read back, as a new pose
    c.apply(m)                               # the file's limits, then its home pose

    The host sends the frames, each due on a fixed schedule from the start (50 a second over
    USB, what the line carries over serial), so every servo arrives together and a late frame
    does not stretch the move. The motion file, the planner and the player are those of
    kinovex-motion and the panel: the C library libkinovex-motion, loaded from beside
    libkinovexWin. While a move plays other threads run, and their calls go in between frames. A refused file raises MotionError (a ValueError) naming the
    place, e.g. 'sequences.hello.steps[2].pose: no pose "wav"', as kinovex-motion does. The
    stop event or KeyboardInterrupt ends a move between frames: the servos hold the last frame
    sent, and the next call works.

Finding the C library
    The file named by the environment variable KINOVEX_LIBRARY when it is set (a relative path
    from the current folder; it must be a regular file, and an empty value names nothing);
    otherwise the library installed with this package; from a source checkout's python/ folder,
    the checkout's build/library/libkinovexWin.so.1; then libkinovexWin.so.1 from the system's
    library folders. LibraryNotFoundError (an OSError) names what was tried.
"""

from ._config import VERSION as __version__
from ._controller import MAX_SERVOS, Controller, Limits, Servo
from ._errors import (DiscoveryWarning, InterfaceError, KinovexError, LibraryNotFoundError,
                      OpenError, RangeError, ReadError, WriteError)
from ._listing import ControllerInfo, list_controllers
from ._motion import Motion, MotionError, Sequence, Step
from ._playing import Played

__all__ = [
    "Controller", "Servo", "Limits", "MAX_SERVOS",
    "list_controllers", "ControllerInfo",
    "KinovexError", "OpenError", "ReadError", "WriteError", "RangeError", "InterfaceError",
    "LibraryNotFoundError", "DiscoveryWarning",
    "Motion", "MotionError", "Sequence", "Step", "Played",
]

# Public names print as kinovex.X in help(), tracebacks and reprs.
for _name in __all__:
    if hasattr(globals()[_name], "__module__"):
        globals()[_name].__module__ = __name__
del _name
