#!/usr/bin/env bash
# Prints the path of the newest CPython 3.12+ interpreter on this machine; with
# --all, one line "X.Y path" for the newest of each supported minor version.
# Looks on PATH first, then in pyenv's installed versions; every candidate is
# run to read its real version, because pyenv shims exist for versions that
# are installed but not selected.
set -u

looked=()
best=""
best_version=""
# Minor version -> newest interpreter and its full version, for --all.
declare -A minor_path minor_version

# newer A B: true when version A sorts after version B.
newer() {
    [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

consider() {
    local candidate=$1
    looked+=("$candidate")
    local version
    version=$("$candidate" -c 'import sys; v = sys.version_info; print(f"{v[0]}.{v[1]}.{v[2]}") if v >= (3, 12) else None' 2>/dev/null) || return 0
    [ -n "$version" ] && [ "$version" != "None" ] || return 0
    if [ -z "$best_version" ] || newer "$version" "$best_version"; then
        best=$candidate
        best_version=$version
    fi
    local minor=${version%.*}
    if [ -z "${minor_version[$minor]:-}" ] || newer "$version" "${minor_version[$minor]}"; then
        minor_path[$minor]=$candidate
        minor_version[$minor]=$version
    fi
}

for name in python3.15 python3.14 python3.13 python3.12 python3; do
    path=$(command -v "$name" 2>/dev/null) && consider "$path"
done

pyenv_root=${PYENV_ROOT:-}
if [ -z "$pyenv_root" ] && command -v pyenv >/dev/null 2>&1; then
    pyenv_root=$(pyenv root 2>/dev/null)
fi
[ -n "$pyenv_root" ] || pyenv_root=$HOME/.pyenv
for path in "$pyenv_root"/versions/3.*/bin/python3; do
    [ -x "$path" ] && consider "$path"
done

if [ -z "$best" ]; then
    {
        echo "error: no CPython 3.12 or newer found; mervo needs one."
        echo "looked at:"
        printf '  %s\n' "${looked[@]}" "$pyenv_root/versions/3.*/bin/python3"
        echo "install python3.12 or newer (apt-get install python3.13, or pyenv install 3.12) and retry."
    } >&2
    exit 1
fi
if [ "${1:-}" = --all ]; then
    for minor in "${!minor_path[@]}"; do
        echo "$minor ${minor_path[$minor]}"
    done | sort -V
else
    echo "$best"
fi
