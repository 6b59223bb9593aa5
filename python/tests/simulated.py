"""How a test names the emulated controllers it runs with (see conftest.py)."""

from dataclasses import dataclass
from typing import Tuple

import pytest


@dataclass(frozen=True)
class Sim:
    """One simulator: transport "usb" or "serial", its options; attached=False for a serial
    port that leads nowhere."""

    transport: str
    options: Tuple[str, ...] = ()
    attached: bool = True

    def __str__(self) -> str:
        if not self.attached:
            return f"{self.transport}-absent"
        return "-".join((self.transport,) + tuple(o.lstrip("-") for o in self.options))


def sim(transport: str, *options: str, attached: bool = True) -> Sim:
    return Sim(transport, tuple(options), attached)


def on_both(*options_by_transport, **marks):
    """Parameters for `controller`: one Sim per transport, the same options on both unless a
    dict {"usb": [...], "serial": [...]} gives them per transport."""
    params = []
    for transport in ("usb", "serial"):
        options = options_by_transport
        if len(options) == 1 and isinstance(options[0], dict):
            options = options[0][transport]
        s = sim(transport, *options)
        params.append(pytest.param(s, id=str(s), **marks))
    return params
