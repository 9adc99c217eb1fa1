#!/usr/bin/env bash
# Builds the module and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into BUILD_DIR, then runs ctest and pytest on that
# build. Any finding stops the run with a report.
# Usage: run_sanitized_tests.sh BUILD_DIR ON|OFF (MERVO_SYSTEM_LIBS), with the venv first on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "$1") system_libs=$2
python=$(command -v python)

# -O1 keeps the run quick and the reports exact; asserts stay on.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DPython_EXECUTABLE="$python" -DMERVO_SANITIZE=ON -DMERVO_BUILD_TESTS=ON -DMERVO_SYSTEM_LIBS="$system_libs" \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build"

# A huge allocation is a bad_alloc the module turns into MemoryError, as it is
# without the sanitizer, not a sanitizer report.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_stack_use_after_return=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$build" --output-on-failure

# The interpreter is not built with the sanitizer, so its runtime is loaded
# first, with libstdc++ beside it for the interception of C++ exceptions.
# Python's own allocator hides heap errors from the sanitizer, and the
# interpreter keeps memory to the end on purpose, so leaks are not looked for.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
preload="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)"
module=$(ls "$build"/mervo.*.so)
# The companion package, with its private module from this build beside its Python files.
companion="$build/companion"
rm -rf "$companion" && mkdir -p "$companion"
cp -r python/mervo_sklearn "$companion/"
cp "$build"/_engine.*.so "$companion/mervo_sklearn/"
# Tests that read peak memory skip under the sanitizer, whose quarantine keeps freed memory.
export MERVO_SANITIZED=1
LD_PRELOAD=$preload PYTHONMALLOC=malloc PYTHONPATH=$(dirname "$module"):$companion ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 \
    python -c "import mervo, mervo_sklearn._engine as e, sys; assert mervo.__file__ == sys.argv[1], mervo.__file__; \
assert e.__file__.startswith(sys.argv[2]), e.__file__" "$module" "$companion"
LD_PRELOAD=$preload PYTHONMALLOC=malloc PYTHONPATH=$(dirname "$module"):$companion ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 \
    python -m pytest -q -p no:cacheprovider tests/python
