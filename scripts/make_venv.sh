#!/usr/bin/env bash
# Makes .venv with the newest CPython 3.12+ found, unless a working one is there.
set -eu
cd "$(dirname "$0")/.."
if [ -x .venv/bin/python ] && .venv/bin/python -c 'import sys; sys.exit(sys.version_info < (3, 12))' 2>/dev/null; then
    exit 0
fi
python=$(scripts/find_python.sh)
echo "making .venv with $python"
rm -rf .venv
"$python" -m venv .venv
