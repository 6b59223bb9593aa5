"""Strict JSON for motion files: the same text is accepted and refused as by the C++ front ends.

Python's json module lets through what the C++ parser refuses (NaN, lone surrogates, a key twice
in one object, where the last one silently wins), and it builds objects from the inside out, so
it cannot name the first repeated key in file order. This parser reads the text once, front to
back, without recursion:

- objects keep their keys in file order; a key met twice raises `PATH: duplicate key "K"`;
- integers are int; a negative one ("-0" included) is NegativeInt, because the file's numbers
  that must be integers are all 0 or more and "-0" is refused like any negative number; an
  integer beyond 64 bits is a float, as it is for the C++ parser;
- an array or object nested more than MAX_NESTING deep raises `line L, column C: arrays and
  objects nested more than 10 deep` where it opens;
- syntax errors raise `line L, column C: TEXT` (the column counts characters); a NUL anywhere in
  the text is refused before the rest is read.
"""

import re
from typing import Any, List, Optional, Tuple


class JsonError(ValueError):
    """Text that is no JSON, or a repeated key. `where` is "line L, column C" or a path."""

    def __init__(self, where: str, text: str) -> None:
        super().__init__(f"{where}: {text}" if where else text)
        self.where = where
        self.text = text


class NegativeInt(int):
    """An integer written with a minus sign."""


_NUMBER = re.compile(r"-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")
_WHITESPACE = re.compile(r"[ \t\n\r]*")
_PLAIN = re.compile(r'[^"\\\x00-\x1f]*')
_ESCAPES = {'"': '"', "\\": "\\", "/": "/", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t"}
_LITERALS = (("true", True), ("false", False), ("null", None))
_INT64_MIN = -(1 << 63)
MAX_NESTING = 10  # as the C++ reader
_UINT64_MAX = (1 << 64) - 1


def printable(text: str) -> str:
    """text for a message on one line: control characters as \\xNN (C1 ones as their UTF-8 bytes)."""
    return "".join("".join(f"\\x{b:02X}" for b in c.encode())
                   if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f else c for c in text)


def join_path(parent: str, key: str) -> str:
    return f"{parent}.{key}" if parent else key


def index_path(parent: str, index: int) -> str:
    return f"{parent}[{index}]"


class _Container:
    """An object or array being read. Its path is made only for a message: building every
    level's path as the text is read would take time in the square of the nesting depth."""

    __slots__ = ("value", "parent", "slot", "key")

    def __init__(self, value: Any, parent: Optional["_Container"], slot: Any) -> None:
        self.value = value
        self.parent = parent
        self.slot = slot  # its key in the parent object, or its index in the parent array
        self.key: Optional[str] = None  # the key whose value is read next, in an object

    def path(self) -> str:
        parts = []
        node: Optional[_Container] = self
        while node is not None and node.parent is not None:
            parts.append(node.slot)
            node = node.parent
        path = ""
        for slot in reversed(parts):
            path = index_path(path, slot) if isinstance(slot, int) else join_path(
                path, printable(slot))
        return path


class _Parser:
    def __init__(self, text: str) -> None:
        self.text = text
        self.at = 0

    def fail(self, text: str, at: Optional[int] = None) -> JsonError:
        at = self.at if at is None else at
        line = self.text.count("\n", 0, at) + 1
        column = at - (self.text.rfind("\n", 0, at) + 1) + 1
        return JsonError(f"line {line}, column {column}", text)

    def skip(self) -> None:
        self.at = _WHITESPACE.match(self.text, self.at).end()

    def peek(self) -> str:
        return self.text[self.at] if self.at < len(self.text) else ""

    def expect(self, what: str) -> str:
        c = self.peek()
        if not c:
            raise self.fail(f"the text ends where {what} should be")
        return c

    def string(self) -> str:
        self.at += 1  # the opening quote
        parts: List[str] = []
        while True:
            plain = _PLAIN.match(self.text, self.at)
            parts.append(plain.group())
            self.at = plain.end()
            c = self.peek()
            if c == '"':
                self.at += 1
                return "".join(parts)
            if not c:
                raise self.fail("the text ends inside a string")
            if c != "\\":
                raise self.fail(f"control character U+{ord(c):04X} inside a string: write "
                                "it as an escape")
            escape = self.text[self.at + 1:self.at + 2]
            if escape in _ESCAPES:
                parts.append(_ESCAPES[escape])
                self.at += 2
                continue
            if escape != "u":
                raise self.fail(f"invalid escape \\{printable(escape)}" if escape else
                                "the text ends inside a string")
            unit = self.unicode_unit(self.at)
            self.at += 6
            if 0xDC00 <= unit <= 0xDFFF:
                raise self.fail("a low surrogate without a high one before it", self.at - 6)
            if 0xD800 <= unit <= 0xDBFF:
                if self.text[self.at:self.at + 2] != "\\u":
                    raise self.fail("a high surrogate without a low one after it")
                low = self.unicode_unit(self.at)
                if not 0xDC00 <= low <= 0xDFFF:
                    raise self.fail("a high surrogate without a low one after it")
                self.at += 6
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)
            parts.append(chr(unit))

    def unicode_unit(self, at: int) -> int:
        digits = self.text[at + 2:at + 6]
        if len(digits) != 4 or not all(d in "0123456789abcdefABCDEF" for d in digits):
            raise self.fail("\\u must be followed by four hexadecimal digits", at)
        return int(digits, 16)

    def scalar(self) -> Any:
        c = self.expect("a value")
        if c == '"':
            return self.string()
        if c == "-" or "0" <= c <= "9":
            number = _NUMBER.match(self.text, self.at)
            if number is None:
                raise self.fail("invalid number")
            self.at = number.end()
            if number.group(1) is None and number.group(2) is None:
                value = int(number.group())
                if not _INT64_MIN <= value <= _UINT64_MAX:
                    return float(value)
                return NegativeInt(value) if number.group().startswith("-") else value
            return float(number.group())
        for word, value in _LITERALS:
            if self.text.startswith(word, self.at):
                self.at += len(word)
                return value
        raise self.fail(f"unexpected {_shown(c)}: a value should be here")

    def parse(self) -> Any:
        if self.text.startswith("\ufeff"):
            self.at = 1
        stack: List[_Container] = []
        root: Any = None
        while True:
            self.skip()
            # A value: a container opens, anything else is complete at once.
            c = self.expect("a value")
            if c in "{[":
                if len(stack) == MAX_NESTING:
                    raise self.fail(f"arrays and objects nested more than {MAX_NESTING} deep")
                self.at += 1
                parent = stack[-1] if stack else None
                slot = None if parent is None else (
                    parent.key if isinstance(parent.value, dict) else len(parent.value))
                container = _Container({} if c == "{" else [], parent, slot)
                stack.append(container)
                self.skip()
                if self.peek() == ("}" if c == "{" else "]"):
                    self.at += 1
                    value = stack.pop().value
                elif c == "{":
                    self.key(container)
                    continue
                else:
                    continue
            else:
                value = self.scalar()
            # Place it, then close every container that ends here.
            while True:
                if not stack:
                    root = value
                    self.skip()
                    if self.at != len(self.text):
                        raise self.fail(f"unexpected {_shown(self.peek())} after the end of "
                                        "the JSON value")
                    return root
                top = stack[-1]
                if isinstance(top.value, dict):
                    top.value[top.key] = value
                else:
                    top.value.append(value)
                self.skip()
                c = self.peek()
                close = "}" if isinstance(top.value, dict) else "]"
                if c == ",":
                    self.at += 1
                    if close == "}":
                        self.skip()
                        self.key(top)
                    break
                if c == close:
                    self.at += 1
                    value = stack.pop().value
                    continue
                if not c:
                    raise self.fail("the text ends inside an object" if close == "}" else
                                    "the text ends inside an array")
                raise self.fail(f"unexpected {_shown(c)}: expected ',' or '{close}'")

    def key(self, container: _Container) -> None:
        """Reads `"key":` of the next member of an object."""
        c = self.expect("a key")
        if c != '"':
            raise self.fail(f"unexpected {_shown(c)}: a key in double quotes should be here")
        name = self.string()
        if name in container.value:
            raise JsonError(container.path(), f'duplicate key "{printable(name)}"')
        self.skip()
        if self.expect("':'") != ":":
            raise self.fail(f"unexpected {_shown(self.peek())}: expected ':' after the key")
        self.at += 1
        container.key = name


def _shown(c: str) -> str:
    return f"'{printable(c)}'"


def loads(text: str) -> Any:
    """The JSON value of text; JsonError naming the place of the first fault."""
    parser = _Parser(text)
    # Refused before anything else, as the C++ parser must (its lexer ends the input at a NUL).
    nul = text.find("\0")
    if nul >= 0:
        raise parser.fail("unexpected NUL byte (0x00)", nul)
    return parser.parse()


def decode(data: bytes) -> str:
    """UTF-8 bytes as text; JsonError at the first byte that is not UTF-8."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        head = data[:error.start]
        line = head.count(b"\n") + 1
        column = len(head[head.rfind(b"\n") + 1:].decode("utf-8", "replace")) + 1
        raise JsonError(f"line {line}, column {column}",
                        f"byte 0x{data[error.start]:02X} is not UTF-8") from None


def position_of(error: JsonError) -> Optional[Tuple[int, int]]:
    """(line, column) of a syntax error, None for one named by its path."""
    found = re.fullmatch(r"line (\d+), column (\d+)", error.where)
    return (int(found.group(1)), int(found.group(2))) if found else None
