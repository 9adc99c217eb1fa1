#!/usr/bin/env bash
# Makes one portable wheel per supported CPython found, all into OUT: the wheel
# of .venv's build in DIST, and for every other Python one built in a venv and
# build directory of its own (build/py3.N/), kept between runs so that a
# second run recompiles only what changed.
# Usage: portable_wheels.sh DIST OUT pypi|system, with .venv first on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$1 out=$2 libs=$3
system_libs=$([ "$libs" = system ] && echo ON || echo OFF)
rm -rf "$out"
mkdir -p "$out"
scripts/repair_wheel.sh "$dist" "$out" "$libs"

main=$(python -c 'import sys; print("%d.%d" % sys.version_info[:2])')
scripts/find_python.sh --all | while read -r version python; do
    [ "$version" != "$main" ] || continue
    home=$PWD/build/py$version
    venv=$home/venv
    # Remade when the requirements change; otherwise kept, like .venv.
    if [ ! -x "$venv/bin/python" ] || [ requirements-wheel.txt -nt "$venv/requirements" ]; then
        echo "making the build venv of Python $version with $python"
        rm -rf "$venv"
        "$python" -m venv "$venv"
        "$venv/bin/python" -m pip install --quiet -r requirements-wheel.txt
        cp requirements-wheel.txt "$venv/requirements"
    fi
    rm -rf "$home/dist-$libs"
    # The venv first on PATH, as for .venv: CMake finds its tbb-devel through it.
    PATH=$venv/bin:$PATH python -m pip wheel --quiet --no-build-isolation --no-deps \
        --wheel-dir "$home/dist-$libs" -Cbuild-dir="$home/$libs" \
        -Ccmake.define.MERVO_SYSTEM_LIBS="$system_libs" .
    PATH=$venv/bin:$PATH scripts/repair_wheel.sh "$home/dist-$libs" "$out" "$libs"
done
