#!/usr/bin/env bash
# Installs the portable wheel of WHEELHOUSE into a fresh venv and runs it there
# with the system's libraries out of sight (scripts/wheel_smoke_test.py says how).
# Usage: wheel_smoke_test.sh WHEELHOUSE, with the build's venv first on PATH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wheel=$(cd "$1" && pwd)/$(ls "$1" | grep '^mervo-.*\.whl$')
venv=$root/build/smoke-venv
rm -rf "$venv"
python -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check "$wheel"
# Outside the source tree, so that nothing but the installed wheel is importable.
cd "$(mktemp -d)"
env -u LD_PRELOAD -u PYTHONPATH LD_LIBRARY_PATH= "$venv/bin/python" "$root/scripts/wheel_smoke_test.py" "$wheel"
