"""The stubs of mervo and the annotations of mervo_sklearn, as mypy reads them
from the installed package."""
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).parent
SAMPLE = HERE / "typing" / "uses_every_class.py"
CACHE = HERE.parents[1] / "build" / "mypy-cache"


@pytest.mark.parametrize("target", [[str(SAMPLE)], ["-p", "mervo_sklearn"]], ids=["program", "layer"])
def test_mypy_strict_accepts_the_program_and_the_layer(target):
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(CACHE), *target],
                         capture_output=True, text=True, cwd=HERE)
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.slow
def test_the_stubs_agree_with_the_module(tmp_path):
    # In a scratch folder, where stubtest leaves its cache, and where only the
    # installed module and its installed stubs can be found.
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "mervo"], capture_output=True, text=True,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_the_typed_program_runs():
    code = compile(SAMPLE.read_text(), str(SAMPLE), "exec")
    exec(code, {"__name__": "sample"})
