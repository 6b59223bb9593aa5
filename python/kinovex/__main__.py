"""python3 -m kinovex list: the controllers plugged in over USB."""

import argparse
import os
import sys
import warnings
from typing import List, Optional

from . import _facts, list_controllers
from ._config import VERSION
from ._controller import SERIAL_VARIABLE
from ._errors import DiscoveryWarning, LibraryNotFoundError
from ._listing import listing_line
from ._text import escape


def _list() -> int:
    pattern = os.environ.get(SERIAL_VARIABLE) or None  # as in the library: empty is no pattern
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", DiscoveryWarning)
        try:
            found = list_controllers(pattern)
        except LibraryNotFoundError as error:
            print(f"kinovex: {error}", file=sys.stderr)
            return 2
    for w in caught:
        print(str(w.message), file=sys.stderr)
    if any("cannot open" in str(w.message) for w in caught):
        print(f"kinovex: {_facts.ADVICE_USB_PERMISSION}", file=sys.stderr)
    # The lines of kinovex-list: the place on the bus, then discovery's own listing line.
    try:
        for c in found:
            print(listing_line(c, _facts.USB_VENDOR_ID, _facts.USB_PRODUCT_ID))
        sys.stdout.flush()
    except OSError as error:
        # A reader that left early (| grep -q) wants nothing more; a full disk is said. Either
        # way no traceback, and nothing left for the flush at exit to fail on again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        if not isinstance(error, BrokenPipeError):
            print(f"kinovex: cannot write the listing: {error.strerror}", file=sys.stderr)
        return 2
    if not found and pattern is not None:
        print(f'kinovex: no controller found with a serial number matching '
              f'"{escape(os.fsencode(pattern))}" ({SERIAL_VARIABLE})', file=sys.stderr)
        return 1
    if not found:
        print("kinovex: no controller found", file=sys.stderr)
        return 1
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m kinovex", description="Kinovex servo controllers from the shell.",
        epilog=f"With {SERIAL_VARIABLE} set (a shell-style pattern), list shows only the "
        "controllers whose serial number matches it. Exit status of list: 0 when a controller "
        "was listed, 1 when none was found, 2 when the C library cannot be loaded or the listing "
        "cannot be written.")
    parser.add_argument("--version", action="version", version=f"kinovex {VERSION}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("list", help="list the controllers plugged in over USB (filtered by "
                        f"{SERIAL_VARIABLE} when set)")
    parser.parse_args(argv)
    return _list()


if __name__ == "__main__":
    sys.exit(main())
