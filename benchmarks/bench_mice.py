"""Mice (linear and ridge back-ends) beside scikit-learn's IterativeImputer on
tables grown from a real data set, 20% of cells missing at random.

Prints, for each table and back-end, both run times, their ratio and the largest
difference between the two imputations relative to each column's std.

    python benchmarks/bench_mice.py            # all three table sizes
    python benchmarks/bench_mice.py 10000x20   # one size
"""
import inspect
import sys
import time
import warnings

import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LinearRegression, Ridge

import mervo

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # recent releases say the import is no longer needed
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer

SIZES = [(10_000, 20), (100_000, 20), (10_000, 100)]
MAX_ITER = 10
ALPHA = 1.0


def real_table(n, p, seed=0):
    """n rows drawn from the breast cancer table with a little noise; columns past
    its 30 are sparse mixtures of its standardised columns, plus noise."""
    rng = np.random.default_rng(seed)
    base = load_breast_cancer().data
    base = (base - base.mean(0)) / base.std(0)
    rows = base[rng.integers(0, len(base), n)]
    cols = [rows[:, j] for j in range(min(p, rows.shape[1]))]
    while len(cols) < p:
        pick = rng.choice(rows.shape[1], 3, replace=False)
        cols.append(rows[:, pick] @ rng.normal(size=3))
    table = np.column_stack(cols)
    table += 0.1 * rng.normal(size=table.shape)
    # Back to varied scales and offsets, as real columns have.
    table = table * rng.uniform(0.01, 100, p) + rng.uniform(-50, 50, p)
    missing = table.copy()
    missing[rng.random(table.shape) < 0.2] = np.nan
    return missing


def least_squares():
    # Recent scikit-learn releases truncate singular values below tol * the largest
    # one (tol 1e-6 by default) on dense data; tol=0 keeps the plain least-squares
    # solution that Mice computes.
    if "tol" in inspect.signature(LinearRegression).parameters:
        return LinearRegression(tol=0)
    return LinearRegression()


def timed(f, budget=5.0, runs=3):
    """The result of f and its best time over up to `runs` runs, stopping once
    the runs so far took more than `budget` seconds (a loaded machine makes single
    short runs noisy)."""
    best, spent, out = float("inf"), 0.0, None
    for _ in range(runs):
        start = time.perf_counter()
        out = f()
        took = time.perf_counter() - start
        best, spent = min(best, took), spent + took
        if spent > budget:
            break
    return out, best


def run(n, p):
    X = real_table(n, p)
    std = np.nanstd(X, axis=0)
    for backend, estimator in [("linear", least_squares()), ("ridge", Ridge(alpha=ALPHA))]:
        ours, t_ours = timed(lambda: mervo.Mice(max_iter=MAX_ITER, backend=backend, alpha=ALPHA).fit(X).transform(X))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ref, t_ref = timed(
                lambda: IterativeImputer(
                    estimator=estimator, max_iter=MAX_ITER, tol=0, imputation_order="roman", initial_strategy="mean"
                )
                .fit(X)
                .transform(X)
            )
        diff = np.max(np.abs(ours - ref) / std)
        print(
            f"{n:>7} x {p:<4} {backend:<7} mervo {t_ours:7.3f} s   scikit-learn {t_ref:7.2f} s   "
            f"ratio {t_ref / t_ours:6.1f}x   max |diff| / std {diff:.1e}",
            flush=True,
        )


def main():
    sizes = SIZES
    if len(sys.argv) > 1:
        sizes = [tuple(int(v) for v in arg.split("x")) for arg in sys.argv[1:]]
    print(f"Mice(max_iter={MAX_ITER}).fit(X).transform(X) against IterativeImputer, 20% missing; best of up to 3 runs")
    mervo.Mice(max_iter=1).fit(real_table(100, 5))  # starts the worker pool and BLAS outside the timings
    for n, p in sizes:
        run(n, p)


if __name__ == "__main__":
    main()
