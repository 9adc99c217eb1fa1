#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those still missing.
# Usage: install_system_packages.sh [pypi|system]. The compiler and GoogleTest
# are always Debian's; oneTBB and OpenBLAS too when the build is told to use
# the system's copies (with pypi they come from PyPI into .venv).
set -eu
packages=(g++ make libgtest-dev)
if [ "${1:-pypi}" = system ]; then
    packages+=(pkg-config libtbb-dev libopenblas-dev liblapacke-dev)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! command -v apt-get >/dev/null 2>&1; then
    echo "error: missing packages ${missing[*]} and no apt-get to install them; install them by hand" >&2
    exit 1
fi
echo "installing Debian packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
