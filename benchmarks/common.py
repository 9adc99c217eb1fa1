"""Shared helpers of the benchmarks: data with gaps, timing, and the report."""
import time

import numpy as np


def with_gaps(rows, cols, share=0.2, seed=0, order="C"):
    """A normal float64 table with `share` of its cells missing at random."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, cols))
    X[rng.random(X.shape) < share] = np.nan
    return np.asarray(X, order=order)


def best_time(fn, repeat=5):
    """The fastest of `repeat` runs of fn(), in seconds, and its last result."""
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def report(title, rows):
    """Prints rows of (label, value) under a title."""
    print(f"\n== {title}")
    width = max(len(label) for label, _ in rows)
    for label, value in rows:
        print(f"  {label:<{width}}  {value}")
