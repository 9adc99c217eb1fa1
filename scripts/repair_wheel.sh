#!/usr/bin/env bash
# Makes the wheel in DIST portable, into OUT: auditwheel copies in the shared
# libraries it loads (oneTBB, OpenBLAS) and gives it a manylinux tag. The
# requirements on the PyPI packages that brought those libraries are dropped,
# since the wheel now carries its own copies.
# Usage: repair_wheel.sh DIST OUT pypi|system, with the build's venv first on PATH.
set -euo pipefail
dist=$1 out=$2 libs=$3
wheel=$(ls "$dist"/mervo-*.whl)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

library_path=""
if [ "$libs" = pypi ]; then
    # Installed, the module finds the PyPI libraries relative to itself; inside
    # the unpacked wheel those paths lead nowhere, so auditwheel is told where
    # the build's copies are.
    library_path=$(python -c 'import importlib.util, pathlib, sys
openblas = pathlib.Path(importlib.util.find_spec("scipy_openblas32").origin).parent / "lib"
print(f"{sys.prefix}/lib:{openblas}")')
fi
LD_LIBRARY_PATH=$library_path auditwheel repair --wheel-dir "$work/repaired" "$wheel" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; exit 1; }

repaired=$(ls "$work"/repaired/mervo-*.whl)
python -m wheel unpack --dest "$work/unpacked" "$repaired" >/dev/null
sed -i -E '/^Requires-Dist: (tbb|scipy-openblas32)([ ;<>=!~]|$)/d' "$work"/unpacked/mervo-*/mervo-*.dist-info/METADATA
mkdir -p "$out"
# Repacked under the same name; OUT may hold the wheels of other Pythons.
python -m wheel pack --dest-dir "$out" "$work"/unpacked/mervo-* >/dev/null
repaired=$out/$(basename "$repaired")
echo "portable wheel: $repaired ($(du -k "$repaired" | cut -f1) KiB)"
