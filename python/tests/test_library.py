"""Finding the C library, and importing the package in a fresh interpreter."""

import ctypes.util
import os
import pathlib
import re
import subprocess
import sys

import pytest

import kinovex

PACKAGE_PARENT = str(pathlib.Path(kinovex.__file__).parents[1])
REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def fresh(code, **env):
    """Runs code in a new interpreter that sees the package; returns (status, output)."""
    environment = dict(os.environ, PYTHONPATH=PACKAGE_PARENT, LD_LIBRARY_PATH="")
    environment.pop("KINOVEX_LIBRARY", None)
    environment.update(env)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=environment, timeout=60)
    return run.returncode, run.stdout + run.stderr


def test_import_and_help_need_no_library():
    status, output = fresh(
        "import kinovex, pydoc; print(pydoc.render_doc(kinovex, renderer=pydoc.plaintext))",
        KINOVEX_LIBRARY="/nonexistent/libkinovexWin.so")
    assert status == 0, output
    assert "class Controller" in output and "list_controllers()" in output


def test_library_named_by_the_variable():
    status, output = fresh("import kinovex; kinovex.Controller('uart'); print('loaded')",
                           KINOVEX_LIBRARY=os.environ["KINOVEX_LIBRARY"])
    assert (status, output.strip()) == (0, "loaded")


@pytest.mark.parametrize("variable", ["/nonexistent/libkinovexWin.so", None],
                         ids=["variable points nowhere", "variable unset"])
def test_error_names_both_ways(variable):
    if variable is None and ctypes.util.find_library("kinovexWin"):
        pytest.skip("libkinovexWin is installed on this machine")
    env = {} if variable is None else {"KINOVEX_LIBRARY": variable}
    status, output = fresh(
        "import kinovex\n"
        "try:\n    kinovex.Controller()\n"
        "except kinovex.LibraryNotFoundError as e:\n    print(e)\n", **env)
    assert status == 0, output
    assert "KINOVEX_LIBRARY" in output and "libkinovexWin.so.1" in output
    if variable is not None:
        assert variable in output


def test_version_is_the_projects():
    project = re.search(r"project\(Kinovex VERSION ([0-9.]+)",
                        (REPOSITORY / "CMakeLists.txt").read_text()).group(1)
    assert kinovex.__version__ == project
