"""Shared fixtures: a run of the same code pinned to one CPU, for checks that
results do not depend on the number of workers."""
import os
import pickle
import subprocess
import sys
import textwrap

import pytest


def _run_pinned(code: str, cpus) -> object:
    """Runs `code` (which must assign `result`) in a fresh interpreter limited
    to `cpus`, and returns the unpickled `result`."""
    script = textwrap.dedent(
        f"""
        import os, pickle, sys
        os.sched_setaffinity(0, {sorted(cpus)!r})
        {textwrap.indent(textwrap.dedent(code), '        ').lstrip()}
        sys.stdout.buffer.write(pickle.dumps(result))
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True)
    if out.returncode != 0:
        raise AssertionError(f"the pinned run failed ({out.returncode}):\n{out.stderr.decode(errors='replace')}")
    return pickle.loads(out.stdout)


@pytest.fixture
def on_cpus():
    """on_cpus(code) -> (result on one CPU, result on all CPUs)."""
    def run(code: str):
        all_cpus = os.sched_getaffinity(0)
        return _run_pinned(code, {min(all_cpus)}), _run_pinned(code, all_cpus)
    return run
