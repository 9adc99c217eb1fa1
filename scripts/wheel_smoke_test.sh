#!/usr/bin/env bash
# Installs each portable wheel of WHEELHOUSE into a fresh venv of the Python it
# is tagged for and runs it there with the system's libraries out of sight
# (scripts/wheel_smoke_test.py says how). Every supported Python found must
# have its wheel.
# Usage: wheel_smoke_test.sh WHEELHOUSE, with the build's venv first on PATH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wheelhouse=$(cd "$1" && pwd)
# Outside the source tree, so that nothing but the installed wheel is importable.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
while read -r version python; do
    tag=cp${version/./}
    wheel=$(ls "$wheelhouse"/mervo-*-"$tag"-"$tag"-*.whl 2>/dev/null) ||
        { echo "wheel smoke test: no wheel for Python $version in $wheelhouse" >&2; exit 1; }
    venv=$root/build/smoke-venv-$version
    rm -rf "$venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check "$wheel"
    (cd "$scratch" && env -u LD_PRELOAD -u PYTHONPATH LD_LIBRARY_PATH= \
        "$venv/bin/python" "$root/scripts/wheel_smoke_test.py" "$wheel")
done < <("$root/scripts/find_python.sh" --all)
