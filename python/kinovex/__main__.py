"""python3 -m kinovex list: the controllers plugged in over USB."""

import argparse
import sys
import warnings
from typing import List, Optional

from . import list_controllers
from ._errors import DiscoveryWarning, LibraryNotFoundError


def _list() -> int:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", DiscoveryWarning)
        try:
            found = list_controllers()
        except LibraryNotFoundError as error:
            print(f"kinovex: {error}", file=sys.stderr)
            return 2
    for w in caught:
        print(str(w.message), file=sys.stderr)
    if caught:
        print("A device that cannot be opened is usually a permission problem: install the udev "
              "rule 70-kinovex.rules (see the README), or try as root.", file=sys.stderr)
    for c in found:
        serial = f'serial "{c.serial}"' if c.serial else "no serial number"
        print(f'Bus {c.bus:03d} Device {c.device:03d}: "{c.manufacturer}" "{c.product}", {serial}')
    if not found:
        print("No Kinovex controller found on USB.")
        return 1
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m kinovex", description="Kinovex servo controllers from the shell.",
        epilog="Exit status of list: 0 when a controller was listed, 1 when none was found.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("list", help="list the controllers plugged in over USB")
    parser.parse_args(argv)
    return _list()


if __name__ == "__main__":
    sys.exit(main())
