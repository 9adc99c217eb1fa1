"""The installed extension exports its entry point and nothing else, so no
symbol of it can stand in for one of another library in the process."""
import shutil
import subprocess

import pytest

import mervo


def test_the_extension_exports_only_its_entry_point():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is missing")
    run = subprocess.run([nm, "-D", "--defined-only", mervo.__file__], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in run.stdout.splitlines()] == ["PyInit_mervo"]
