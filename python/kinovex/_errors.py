"""The exceptions the package raises: one per result code of the C library."""

from typing import Dict, Optional, Type


class KinovexError(Exception):
    """A library operation failed; `code` is the library's result code (1 to 5)."""

    #: The library's result code; each subclass has its own.
    code: Optional[int] = None

    def __init__(self, message: str, code: Optional[int] = None) -> None:
        super().__init__(message)
        if code is not None:
            self.code = code


class OpenError(KinovexError):
    """Code 1: the controller is unreachable (USB device not found, serial port not opened)."""

    code = 1


class ReadError(KinovexError):
    """Code 2: a reading command was sent, but no valid reply came back."""

    code = 2


class WriteError(KinovexError):
    """Code 3: the command was not delivered, or the controller did not acknowledge it."""

    code = 3


class RangeError(KinovexError, ValueError):
    """Code 4: the library refused 255 as an angle, speed, minimum or maximum; nothing was sent."""

    code = 4


class InterfaceError(KinovexError):
    """Code 5: the library had no valid transport selected; nothing was sent."""

    code = 5


class LibraryNotFoundError(OSError):
    """The C library libkinovexWin could not be loaded."""


class DiscoveryWarning(UserWarning):
    """A USB device with the controller's IDs could not be opened or read while listing."""


BY_CODE: Dict[int, Type[KinovexError]] = {
    cls.code: cls for cls in (OpenError, ReadError, WriteError, RangeError, InterfaceError)
}


def error_for(code: int, message: str) -> KinovexError:
    """The exception for a non-zero result code."""
    cls = BY_CODE.get(code)
    if cls is None:
        return KinovexError(f"{message} (result code {code})", code)
    return cls(message)
