import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Panel  # noqa: E402


@pytest.fixture(scope="module", params=["usb", "serial"])
def panel(request, tmp_path_factory):
    """One panel per transport, shared by the tests of a module; each test leaves it as it was."""
    p = Panel(request.param, tmp_path_factory.mktemp("panel-" + request.param))
    yield p
    try:
        assert p.stop() == 0, "the panel did not stop cleanly on SIGTERM"
    finally:
        p.close()
