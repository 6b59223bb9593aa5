"""What the simulator's --log (with --log-times) says a test's calls sent."""

import pathlib
from typing import List, NamedTuple, Tuple


class Logged(NamedTuple):
    frames: List[Tuple[float, List[int], List[int]]]  # (time, angles, speeds) of each setServos
    reads: List[float]  # times of each getServos
    limits: List[Tuple[int, int, int]]  # (servo, min, max) of each setConfigServo


def read(path: pathlib.Path, transport: str) -> Logged:
    """The all-servo settings, all-servo reads and limit settings the simulator received. Times
    are time.monotonic() seconds (the simulator's clock is the same); 0.0 without --log-times.
    Speeds are as the caller gave them (the wire carries 254 - speed)."""
    frames, reads, limits = [], [], []
    text = path.read_text() if path.exists() else ""
    for line in text.splitlines():
        head, _, rest = line.partition(" ")
        try:
            at = float(head)
        except ValueError:
            at, rest = 0.0, line
        if transport == "serial":
            if rest.startswith("rx s"):
                fields = [int(f) for f in rest[4:].replace("\\n", "").split(";")[:-1]]
                half = len(fields) // 2
                frames.append((at, fields[:half], [254 - s for s in fields[half:]]))
            elif rest.startswith("rx g"):
                reads.append(at)
            elif rest.startswith("rx w"):
                servo, low, high = (int(f) for f in rest[4:].replace("\\n", "").split(";")[:3])
                limits.append((servo, low, high))
        elif " error" not in rest:
            data = [int(b, 16) for b in rest.split(": ", 1)[-1].split(" -> ")[0].split()
                    ] if " out: " in rest or " in: " in rest else []
            if "bRequest=0x73" in rest:
                half = len(data) // 2
                frames.append((at, data[:half], [254 - s for s in data[half:]]))
            elif "bRequest=0x67" in rest:
                reads.append(at)
            elif "bRequest=0x77" in rest:
                limits.append(tuple(data[:3]))
    return Logged(frames, reads, limits)
