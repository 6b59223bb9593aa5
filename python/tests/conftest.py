"""Emulated controllers for the tests.

An emulated USB controller exists only for a process started under `kinovex-sim usb`, so a test
that needs controllers runs in a child pytest started under the simulators it names, and this
process reports the child's outcome. A test names its simulators through the indirect parameter
`controller` (a Sim) and through `@pytest.mark.sim(transport, *options)` markers. In an option,
"{dir}" stands for a folder the test can read afterwards (fixture `sim_dir`), for --log files.

KINOVEX_SIM and KINOVEX_LIBRARY name the simulator and the C library; by default those of the
build in <repository>/build.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
from typing import List, Optional

import pytest
from simulated import Sim

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
SIM = os.environ.get("KINOVEX_SIM") or str(REPOSITORY / "build/sim/kinovex-sim")
os.environ.setdefault("KINOVEX_LIBRARY", str(REPOSITORY / "build/library/libkinovexWin.so"))

# Set in the child: which simulators it runs under, and the test's folder.
INSIDE = "KINOVEX_TEST_SIMS"
DIR = "KINOVEX_TEST_SIM_DIR"
CHILD_TIMEOUT_S = 300


def _sims(item: pytest.Item) -> List[Sim]:
    found = []
    callspec = getattr(item, "callspec", None)
    if callspec is not None and isinstance(callspec.params.get("controller"), Sim):
        found.append(callspec.params["controller"])
    for mark in item.iter_markers("sim"):
        found.append(Sim(mark.args[0], tuple(mark.args[1:])))
    if len({s.transport for s in found}) != len(found):
        raise pytest.UsageError(f"{item.nodeid}: one simulator per transport")
    return [s for s in found if s.attached]


def _signature(sims: List[Sim]) -> str:
    return ";".join(sorted(repr(s) for s in sims))


def _child_command(sims: List[Sim], folder: str, nodeid: str) -> List[str]:
    # The USB simulator innermost: only the test process needs its preload.
    command: List[str] = []
    for s in sorted(sims, key=lambda s: s.transport != "serial"):
        command += [SIM, s.transport, *(o.replace("{dir}", folder) for o in s.options), "--"]
    return command + [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", "-rs",
                      "--no-header", "-W", "error::pytest.PytestUnknownMarkWarning", nodeid]


def _child_environment(sims: List[Sim], folder: str) -> dict:
    env = dict(os.environ)
    # A simulator sets these up for its own child; inherited ones would point elsewhere.
    for name in ("UMOCKDEV_DIR", "KINOVEX_COM1"):
        env.pop(name, None)
    preload = [p for p in env.get("LD_PRELOAD", "").split(":") if p and "umockdev" not in p]
    env["LD_PRELOAD"] = ":".join(preload)
    env[INSIDE] = _signature(sims)
    env[DIR] = folder
    env["TMPDIR"] = folder  # whatever the simulators leave goes with the folder
    return env


def _stop(child: subprocess.Popen) -> str:
    """Ends the child's session: the simulators pass SIGTERM on and clean up after themselves."""
    for sig, wait_s in ((signal.SIGTERM, 10), (signal.SIGKILL, None)):
        try:
            os.killpg(child.pid, sig)
        except ProcessLookupError:
            break
        try:
            return child.communicate(timeout=wait_s)[0]
        except subprocess.TimeoutExpired:
            continue
    return child.communicate()[0]


@pytest.hookimpl(tryfirst=True)
def pytest_pyfunc_call(pyfuncitem: pytest.Function) -> Optional[bool]:
    sims = _sims(pyfuncitem)
    if not sims or os.environ.get(INSIDE) == _signature(sims):
        return None  # no simulator needed, or this is the child: run the test here
    if not os.access(SIM, os.X_OK):
        pytest.fail(f"no simulator at {SIM}: build the project or set KINOVEX_SIM", pytrace=False)
    folder = tempfile.mkdtemp(prefix="kinovex-pytest.")
    try:
        command = _child_command(sims, folder, pyfuncitem.nodeid)
        child = subprocess.Popen(command, cwd=pyfuncitem.config.rootpath, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, start_new_session=True,
                                 env=_child_environment(sims, folder))
        try:
            output, _ = child.communicate(timeout=CHILD_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            output = _stop(child)
            pytest.fail(f"timed out after {CHILD_TIMEOUT_S} s under {command}:\n{output}",
                        pytrace=False)
        except BaseException:  # Ctrl-C: the child runs in a session of its own
            _stop(child)
            raise
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    summary = output.strip().splitlines()[-1] if output.strip() else ""
    if child.returncode == 0 and " skipped" in summary and " passed" not in summary:
        pytest.skip(f"in the child: {output}")
    if child.returncode != 0 or " passed" not in summary:
        pytest.fail(f"exit status {child.returncode} under {' '.join(command)}:\n{output}",
                    pytrace=False)
    return True


@pytest.fixture
def sim_dir() -> Optional[pathlib.Path]:
    """The folder "{dir}" stands for in simulator options (None outside the child)."""
    return pathlib.Path(os.environ[DIR]) if DIR in os.environ else None


@pytest.fixture
def controller(request: pytest.FixtureRequest, tmp_path: pathlib.Path,
               monkeypatch: pytest.MonkeyPatch):
    """A kinovex.Controller for the simulator given as the parameter."""
    import kinovex

    s: Sim = request.param
    if s.transport == "usb":
        return kinovex.Controller("usb")
    if not s.attached:
        monkeypatch.setenv("KINOVEX_COM1", str(tmp_path / "no-such-tty"))
    return kinovex.Controller("uart", port=0)


@pytest.fixture
def fast_thread_switching():
    """Threads switch as often as the interpreter can, so that an unguarded gap between selecting
    a controller and calling the library shows."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)
