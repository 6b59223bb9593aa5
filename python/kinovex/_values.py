"""Values of the Controller's API, checked as they go in and named as they come out."""

import operator
from typing import Any, NamedTuple


class Servo(NamedTuple):
    """One servo's target angle and speed, each 0 to 254 (a controller may report 255)."""

    angle: int
    speed: int


class Limits(NamedTuple):
    """One servo's angle limits."""

    minimum: int
    maximum: int


def _byte(name: str, value: Any, why: str = "the controller takes 0 to 254",
          highest: int = 255) -> int:
    """value as an int 0..highest, or TypeError / ValueError: a C byte would wrap 300 to 44.
    why is the range the message gives beside the check's own."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if not 0 <= number <= highest:
        raise ValueError(f"{name} must be 0 to {highest} ({why}), not {shown(number)}")
    return number


def shown(value: Any) -> str:
    """repr(value), but an integer too long to be worth printing (Python refuses one of over
    4300 digits) by its size."""
    if isinstance(value, int) and not isinstance(value, bool) and value.bit_length() > 64:
        return f"an integer of about {int(value.bit_length() * 0.30103) + 1} digits"
    return repr(value)
