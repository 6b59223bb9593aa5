"""How a device's string is shown to a person: the same table as the C side's escape.

Printable ASCII stays, except the double quote and the backslash (\\" and \\\\); a newline, a
carriage return and a tab become \\n, \\r and \\t; every other byte (the controls 0x00 to 0x1f and
0x7f, and all bytes from 0x80) becomes \\x and two lower-case hexadecimal digits. So the shown text
is printable ASCII only, one device stays on one line, and nothing reaches a terminal raw.
"""

_NAMED = {0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t", 0x22: '\\"', 0x5C: "\\\\"}
_SHOWN = tuple(_NAMED.get(b, chr(b) if 0x20 <= b < 0x7F else f"\\x{b:02x}") for b in range(256))


def escape(data: bytes) -> str:
    """The shown form of a device's string, given as its bytes."""
    return "".join(_SHOWN[b] for b in data)
