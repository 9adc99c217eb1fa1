"""Helpers the test modules share: the internal-fault type, tables with gaps,
and calls whose warnings do not matter to the test."""
import os
import warnings

import numpy as np

import mervo


def _native_fault_type():
    try:
        mervo.KnnImputer(weights="none")
    except BaseException as error:  # noqa: BLE001 - the type itself is wanted
        return type(error)
    raise AssertionError("no fault raised")


# The internal-fault exception type, caught from a fault that is easy to provoke.
NativeFault = _native_fault_type()


def quietly(call, *args):
    """call(*args) with every warning ignored (MissForest warns on every fit)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(*args)


def fitted(make, data):
    """A new imputer from `make`, fitted on `data` without its warnings."""
    return quietly(make().fit, data)


def filled(data, value=np.nan, encoding="label"):
    """ConstantImputer's transform of `data`: the conversion both ways, gaps
    given `value` (NaN fills nothing)."""
    return fitted(lambda: mervo.ConstantImputer(value=value, encoding=encoding), None).transform(data)


def with_gaps(table, share, seed):
    """A float copy of `table` with about `share` of its cells hidden."""
    rng = np.random.default_rng(seed)
    out = np.array(table, dtype=float)
    out[rng.random(out.shape) < share] = np.nan
    return out


def normal_with_gaps(rows, cols, seed, share=0.2):
    """rows x cols standard normal cells, about `share` of them hidden."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    x[rng.random(x.shape) < share] = np.nan
    return x


def cpu_seconds_by_thread():
    """{native thread id: CPU seconds (user and system) it has run} for this process."""
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # a thread that ended meanwhile
        out[int(tid)] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return out
