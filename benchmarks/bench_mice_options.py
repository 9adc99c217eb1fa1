"""mervo_sklearn.Mice's chained-equation options beside scikit-learn's
IterativeImputer (least squares) on one table grown from a real data set, 20%
of cells missing; then the CPU seconds of each thread a KnnImputer transform
keeps busy under n_jobs.

Prints, per option set, both CPU times, their ratio, the passes each ran and
the largest difference between the two imputations relative to each column's
std, with the machine's load beside them.

    python benchmarks/bench_mice_options.py
"""
import os
import pathlib
import sys
import threading
import time
import warnings

import numpy as np

from bench_mice import least_squares, real_table

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "tests" / "python"))
from support import cpu_seconds_by_thread  # noqa: E402  the tests' own reading of /proc
from mervo_sklearn import KnnImputer, Mice

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer

SIZE = (20_000, 20)
OPTIONS = [
    {},
    {"min_value": "q5", "max_value": "q95"},
    {"initial_strategy": "median"},
    {"imputation_order": "ascending", "skip_complete": True},
    {"imputation_order": "descending"},
    {"tol": 1e-2, "max_iter": 30},
]


def cpu(f):
    """f's result and the CPU seconds of the whole process it took."""
    start = time.process_time()
    out = f()
    return out, time.process_time() - start


def resolved(options, X):
    out = dict(options)
    for name, q in (("min_value", 5), ("max_value", 95)):
        if out.get(name) == f"q{q}":
            out[name] = np.nanpercentile(X, q, axis=0)
    return out


def run_options():
    X = real_table(*SIZE)
    std = np.nanstd(X, axis=0)
    print(f"{SIZE[0]} x {SIZE[1]}, load {os.getloadavg()[0]:.1f}")
    for options in OPTIONS:
        settings = {"max_iter": 10, **resolved(options, X)}
        ours = Mice(**settings)
        theirs = IterativeImputer(estimator=least_squares(), **{"tol": 0, "imputation_order": "roman", **settings})
        mine, t_ours = cpu(lambda: ours.fit_transform(X))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ref, t_ref = cpu(lambda: theirs.fit_transform(X))
        diff = np.max(np.abs(mine - ref) / std)
        print(f"  {str(options):58} mervo {t_ours:6.2f} cpu s   scikit-learn {t_ref:6.2f} cpu s   "
              f"ratio {t_ref / t_ours:5.1f}x   passes {ours.n_iter_}/{theirs.n_iter_}   max |diff| / std {diff:.1e}",
              flush=True)


def run_threads():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(10_000, 20))
    X[rng.random(X.shape) < 0.2] = np.nan
    me = threading.get_native_id()
    print(f"KnnImputer transform, 10000 x 20, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    for n_jobs in (1, 2, None):
        imp = KnnImputer(n_jobs=n_jobs).fit(X)
        before = cpu_seconds_by_thread()
        imp.transform(X)
        after = cpu_seconds_by_thread()
        spent = {t: after[t] - before.get(t, 0.0) for t in after}
        busy = sorted((s for s in spent.values() if s > 0), reverse=True)
        print(f"  n_jobs={n_jobs!s:5} threads busy {len(busy)}   calling thread {spent[me]:.2f} cpu s   "
              f"all {sum(busy):.2f} cpu s")


if __name__ == "__main__":
    run_options()
    run_threads()
