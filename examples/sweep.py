#!/usr/bin/env python3
"""Sweeps one servo across its range and back, waiting at each stop until it is at rest.

    python3 examples/sweep.py                       # servo 0 on the USB controller
    python3 examples/sweep.py --interface uart --port 0 --servo 2 --low 40 --high 140

Try it without hardware under the simulator, with servos that take time to move (installed; or
from the project's root after scripts/demo, with the package and library of the source tree):

    kinovex-sim usb --motion -- python3 examples/sweep.py
    PYTHONPATH=python build/sim/kinovex-sim usb --motion -- python3 examples/sweep.py
"""

import argparse
import sys

import kinovex


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--interface", choices=["usb", "uart"], default="usb")
    parser.add_argument("--port", type=int, default=0, help="serial port index (uart)")
    parser.add_argument("--serial", help="serial-number pattern of the USB controller")
    parser.add_argument("--servo", type=int, default=0)
    parser.add_argument("--low", type=int, default=30, help="lowest angle")
    parser.add_argument("--high", type=int, default=150, help="highest angle")
    parser.add_argument("--step", type=int, default=40, help="degrees between stops")
    parser.add_argument("--speed", type=int, default=200, help="0 (slowest) to 254")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait at a stop")
    args = parser.parse_args()

    if args.interface == "uart":
        controller = kinovex.Controller("uart", port=args.port)
    else:
        controller = kinovex.Controller("usb", serial=args.serial)

    up = list(range(args.low, args.high + 1, args.step))
    stops = up + up[-2::-1]  # there and back
    try:
        for angle in stops:
            controller.set_servo(args.servo, angle=angle, speed=args.speed)
            controller.wait_until_at_rest(timeout=args.timeout)
            print(f"servo {args.servo} at rest at {controller.get_servo(args.servo).angle}")
    except (kinovex.KinovexError, TimeoutError) as error:
        print(f"sweep: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
