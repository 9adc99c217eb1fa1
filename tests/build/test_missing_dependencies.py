"""A build that lacks a compiler or a library stops at configure time with a
message naming the package that brings it."""
import os
import pathlib
import subprocess
import sys

import pytest

pytestmark = pytest.mark.slow  # each case configures the project afresh

SOURCE = pathlib.Path(__file__).resolve().parents[2]
# The environment's programs first, as when make or pip runs the build.
BIN = os.path.dirname(sys.executable)


def configure(tmp_path, *args, env=None):
    run = subprocess.run(
        ["cmake", "-S", SOURCE, "-B", tmp_path / "build", f"-DPython_EXECUTABLE={sys.executable}", *args],
        capture_output=True, text=True, env={**os.environ, "PATH": BIN + os.pathsep + os.environ["PATH"], **(env or {})})
    return run.returncode, " ".join((run.stdout + run.stderr).split())


@pytest.mark.parametrize("args, names", [
    (["-DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON"], ["pip package tbb-devel", "libtbb-dev"]),
    (["-DCMAKE_DISABLE_FIND_PACKAGE_OpenBLAS=ON"], ["pip package scipy-openblas32", "libopenblas-dev"]),
    (["-DMERVO_SYSTEM_LIBS=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON"], ["Debian package libtbb-dev"]),
    (["-DMERVO_SYSTEM_LIBS=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON"], ["Debian package pkg-config"]),
    (["-DMERVO_BUILD_TESTS=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"], ["Debian package libgtest-dev"]),
])
def test_a_missing_library_names_its_package(tmp_path, args, names):
    code, output = configure(tmp_path, *args)
    assert code != 0
    for name in names:
        assert name in output


def test_a_missing_compiler_names_its_package(tmp_path):
    code, output = configure(tmp_path, env={"CXX": str(tmp_path / "no-such-compiler")})
    assert code != 0
    assert "C++20 compiler" in output and "apt-get install g++" in output
