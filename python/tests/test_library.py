"""Finding the C library, and importing the package in a fresh interpreter."""

import ctypes.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import kinovex

PACKAGE_PARENT = str(pathlib.Path(kinovex.__file__).parents[1])
REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def fresh(code, package_parent=PACKAGE_PARENT, cwd=None, timeout=60, **env):
    """Runs code in a new interpreter that sees the package; returns (status, output)."""
    environment = dict(os.environ, PYTHONPATH=str(package_parent), LD_LIBRARY_PATH="")
    environment.pop("KINOVEX_LIBRARY", None)
    environment.update(env)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=environment, timeout=timeout, cwd=cwd)
    return run.returncode, run.stdout + run.stderr


def outside_the_source_tree(tmp_path):
    """A copy of the package that is no checkout's python/ folder."""
    shutil.copytree(pathlib.Path(kinovex.__file__).parent, tmp_path / "site" / "kinovex",
                    ignore=shutil.ignore_patterns("__pycache__"))
    return tmp_path / "site"


LOAD_AND_SAY_WHICH = ("import kinovex\n"
                      "try:\n    kinovex.Controller('uart')\n"
                      "except kinovex.LibraryNotFoundError as e:\n    print(e)\n"
                      "else:\n    print('loaded', kinovex._library._library_path)\n")


def test_import_and_help_need_no_library():
    status, output = fresh(
        "import kinovex, pydoc; print(pydoc.render_doc(kinovex, renderer=pydoc.plaintext))",
        KINOVEX_LIBRARY="/nonexistent/libkinovexWin.so")
    assert status == 0, output
    assert "class Controller" in output and "list_controllers()" in output


@pytest.mark.parametrize("relative", [False, True], ids=["absolute", "relative"])
def test_library_named_by_the_variable(relative):
    chosen = pathlib.Path(os.environ["KINOVEX_LIBRARY"]).resolve()
    # A bare name is a file in the current folder, not a search of the system's folders.
    value, cwd = (chosen.name, chosen.parent) if relative else (str(chosen), None)
    status, output = fresh(LOAD_AND_SAY_WHICH, cwd=cwd, KINOVEX_LIBRARY=value)
    assert (status, output.strip()) == (0, f"loaded {chosen}")


def test_error_names_both_ways_when_unset(tmp_path):
    if ctypes.util.find_library("kinovexWin"):
        pytest.skip("libkinovexWin is installed on this machine")
    status, output = fresh(LOAD_AND_SAY_WHICH, package_parent=outside_the_source_tree(tmp_path))
    assert status == 0, output
    assert "KINOVEX_LIBRARY" in output and "libkinovexWin.so.1" in output


def _fifo(tmp_path):
    os.mkfifo(tmp_path / "fifo.so")
    return str(tmp_path / "fifo.so")


# KINOVEX_LIBRARY set to something that is no library file: refused with the value in the
# message, never loaded from elsewhere. dlopen of a FIFO blocks for a writer: the old hang.
@pytest.mark.parametrize("value,why", [
    (lambda tmp: "/nonexistent/libkinovexWin.so", "No such file or directory"),
    (_fifo, "a FIFO, not a library file"),
    (lambda tmp: "/dev/null", "a character device, not a library file"),
    (lambda tmp: str(tmp), "a folder, not a library file"),
    (lambda tmp: "", "it is set but empty, so it names no library"),
], ids=["missing", "fifo", "device", "folder", "empty"])
def test_variable_that_names_no_library_file(tmp_path, value, why):
    value = value(tmp_path)
    status, output = fresh(LOAD_AND_SAY_WHICH, timeout=20, KINOVEX_LIBRARY=value)
    assert status == 0, output
    expected = f"cannot load the Kinovex C library: KINOVEX_LIBRARY={value}: {why}."
    assert output.startswith(expected), output
    assert "unset it" in output


def test_source_tree_finds_its_build():
    built = REPOSITORY / "build" / "library" / "libkinovexWin.so.1"
    if not built.exists():
        pytest.skip(f"no build in {built.parent}")
    status, output = fresh(LOAD_AND_SAY_WHICH)
    assert (status, output.strip()) == (0, f"loaded {built}")


def test_version_is_the_projects():
    project = re.search(r"project\(Kinovex VERSION ([0-9.]+)",
                        (REPOSITORY / "CMakeLists.txt").read_text()).group(1)
    assert kinovex.__version__ == project
