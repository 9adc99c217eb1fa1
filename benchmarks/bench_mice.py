"""Mice (linear and ridge back-ends) beside scikit-learn's IterativeImputer on
tables grown from a real data set, 20% of cells missing at random.

Prints, for each table and back-end, both run times, their ratio and the largest
difference between the two imputations relative to each column's std; then
predictive mean matching against the linear back-end on a large table, one
pass on short, wide tables against IterativeImputer(LinearRegression()), and
the time and peak memory of a table with an identifier-like text column.

    python benchmarks/bench_mice.py            # everything
    python benchmarks/bench_mice.py 10000x20   # one size of the first table only
"""
import inspect
import pickle
import subprocess
import sys
import textwrap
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
PMM_SIZE = (50_000, 20)
WIDE_SIZES = [(5, 1_000), (50, 2_000)]
WIDE_BUDGET = 300  # seconds scikit-learn gets on a wide table before it is stopped
IDENTIFIER_ROWS = 100_000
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


def run_pmm(n, p):
    """Donor pools come from targets sorted once per column: PMM should cost a
    small multiple of the linear back-end it wraps."""
    X = real_table(n, p)
    linear, t_linear = timed(lambda: mervo.Mice(max_iter=MAX_ITER).fit(X).transform(X))
    pmm, t_pmm = timed(lambda: mervo.Mice(max_iter=MAX_ITER, backend="pmm").fit(X).transform(X))
    observed = all(set(pmm[np.isnan(X[:, j]), j]) <= set(X[~np.isnan(X[:, j]), j]) for j in range(p))
    print(
        f"{n:>7} x {p:<4} pmm {t_pmm:7.3f} s   linear {t_linear:7.3f} s   pmm / linear {t_pmm / t_linear:5.2f}x   "
        f"every imputed value observed in its column: {observed}",
        flush=True,
    )


def sklearn_one_pass(n, p):
    """scikit-learn's time for one pass on the wide table, in a child process
    stopped after WIDE_BUDGET seconds (None then): on 50 x 2,000 it runs for
    many minutes."""
    code = textwrap.dedent(f"""
        import pickle, sys, time, warnings
        sys.path.insert(0, {str(__import__("pathlib").Path(__file__).parent)!r})
        from bench_mice import real_table, least_squares, prepare_wide
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            from sklearn.experimental import enable_iterative_imputer
            from sklearn.impute import IterativeImputer
            X = prepare_wide({n}, {p})
            start = time.perf_counter()
            IterativeImputer(estimator=least_squares(), max_iter=1, tol=0, imputation_order="roman",
                             initial_strategy="mean").fit(X).transform(X)
        sys.stdout.buffer.write(pickle.dumps(time.perf_counter() - start))
    """)
    try:
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, check=True, timeout=WIDE_BUDGET)
    except subprocess.TimeoutExpired:
        return None
    return pickle.loads(run.stdout)


def prepare_wide(n, p):
    X = real_table(n, p, seed=1)
    X[0] = np.where(np.isnan(X[0]), np.nanmean(X, axis=0), X[0])  # keep one row complete
    return X


def run_wide(n, p):
    """Tables with far fewer rows than columns, one pass, as the issue measured them."""
    X = prepare_wide(n, p)
    ours, t_ours = timed(lambda: mervo.Mice(max_iter=1).fit(X).transform(X), budget=1.0)
    t_ref = sklearn_one_pass(n, p)
    theirs = f"{t_ref:7.2f} s   ratio {t_ref / t_ours:6.1f}x" if t_ref else f"stopped after {WIDE_BUDGET} s"
    print(
        f"{n:>7} x {p:<5} linear, 1 pass  mervo {t_ours:7.3f} s   scikit-learn {theirs}   "
        f"all cells finite: {np.isfinite(ours).all()}",
        flush=True,
    )


def run_identifiers(n):
    """A text column whose values are all distinct has as many classes as rows;
    the classifier must stay within rows x classes. Timed in a fresh process,
    whose peak memory is then the run's own."""
    code = textwrap.dedent(f"""
        import pickle, resource, sys, time
        import numpy as np, pandas as pd, mervo
        rng = np.random.default_rng(0)
        x = rng.normal(size={n})
        df = pd.DataFrame({{"id": [f"id{{i:07d}}" for i in range({n})], "x": x, "y": 2 * x + rng.normal(size={n})}})
        df.loc[rng.random({n}) < 0.1, "id"] = np.nan
        df.loc[rng.random({n}) < 0.1, "y"] = np.nan
        start = time.perf_counter()
        out = mervo.Mice(max_iter=1, encoding="label").fit(df).transform(df)
        took = time.perf_counter() - start
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        sys.stdout.buffer.write(pickle.dumps((took, peak, int(df["id"].nunique()), int(out.isna().sum().sum()))))
    """)
    took, peak_mib, distinct, left = pickle.loads(subprocess.run([sys.executable, "-c", code], capture_output=True,
                                                       check=True).stdout)
    print(f"{n:>7} rows, {distinct:,} distinct texts: {took:6.2f} s, peak memory of the process {peak_mib:6.0f} MiB, "
          f"gaps left {left}", flush=True)


def main():
    sizes = SIZES
    if len(sys.argv) > 1:
        sizes = [tuple(int(v) for v in arg.split("x")) for arg in sys.argv[1:]]
    print(f"Mice(max_iter={MAX_ITER}).fit(X).transform(X) against IterativeImputer, 20% missing; best of up to 3 runs")
    mervo.Mice(max_iter=1).fit(real_table(100, 5))  # starts the worker pool and BLAS outside the timings
    for n, p in sizes:
        run(n, p)
    if len(sys.argv) > 1:
        return
    print(f"\nMice(max_iter={MAX_ITER}, backend=\"pmm\") against the linear back-end, 20% missing")
    run_pmm(*PMM_SIZE)
    print("\nMice(max_iter=1) on short, wide tables against IterativeImputer(LinearRegression(), max_iter=1)")
    for n, p in WIDE_SIZES:
        run_wide(n, p)
    print("\nMice(max_iter=1, encoding=\"label\") with an identifier column, two numeric columns, 10% missing")
    run_identifiers(IDENTIFIER_ROWS)


if __name__ == "__main__":
    main()
