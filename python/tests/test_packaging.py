"""The package installs offline with pip, from a copy of the source folder."""

import pathlib
import shutil
import subprocess
import sys

import kinovex

SOURCE = pathlib.Path(__file__).resolve().parents[1]


def test_pip_install_offline(tmp_path):
    # setuptools writes build/ and *.egg-info beside the sources: build from a copy.
    source = tmp_path / "src"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info",
                                                                  "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=120)
    python = venv / "bin" / "python"
    run = subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-build-isolation",
                          "--no-index", str(source)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    shown = subprocess.run(
        [str(python), "-c", "import kinovex, pathlib; where = pathlib.Path(kinovex.__file__); "
         "print(kinovex.__version__, where.parent, (where.parent / 'py.typed').exists())"],
        cwd=tmp_path, capture_output=True, text=True, timeout=60)
    version, folder, typed = shown.stdout.split()
    assert (version, typed) == (kinovex.__version__, "True"), shown.stderr
    assert folder.startswith(str(venv))
