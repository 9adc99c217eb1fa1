"""SimpleImputer against its floor: fit + transform of a 1,000,000 x 20 float64
table beside one `X.copy()` of it, timed in turns in one run, so both see the
same load. The fit only reads the table, the transform writes one new table,
so together they should cost little more than the copy.

Prints the best time of each, their ratios to the copy (goal: fit + transform
within 1.5x), the CPU seconds of the process over the timed runs, and the load."""
import os
import time

import numpy as np

import mervo
from common import report, with_gaps

ROWS, COLS = 1_000_000, 20
ROUNDS = 9


def best_in_turns(jobs, rounds):
    """The best wall time of each job and the CPU seconds it used, the jobs taking turns."""
    best = {name: float("inf") for name in jobs}
    cpu = {name: 0.0 for name in jobs}
    for _ in range(rounds):
        for name, job in jobs.items():
            wall, used = time.perf_counter(), time.process_time()
            job()
            best[name] = min(best[name], time.perf_counter() - wall)
            cpu[name] += time.process_time() - used
    return best, {name: cpu[name] / rounds for name in jobs}


def main():
    X = with_gaps(ROWS, COLS)
    fitted = mervo.SimpleImputer().fit(X)
    jobs = {
        "X.copy()": lambda: X.copy(),
        "fit": lambda: mervo.SimpleImputer().fit(X),
        "transform": lambda: fitted.transform(X),
        "fit + transform": lambda: mervo.SimpleImputer().fit(X).transform(X),
    }
    for job in jobs.values():  # pages and the worker pool warmed up outside the timings
        job()
    best, cpu = best_in_turns(jobs, ROUNDS)
    copy = best["X.copy()"]
    filled = mervo.SimpleImputer().fit(X).transform(X)
    means = np.array([np.mean(X[~np.isnan(X[:, j]), j]) for j in range(COLS)])
    fills = fitted.transform(np.full((1, COLS), np.nan))[0]
    report(f"SimpleImputer at the copy floor, {ROWS:,} x {COLS} float64, 20% NaN, best of {ROUNDS} in turns", [
        *((name, f"{best[name] * 1e3:8.1f} ms  ({cpu[name] * 1e3:6.1f} CPU-ms a run)") for name in jobs),
        ("fit / X.copy()", f"{best['fit'] / copy:8.2f} x"),
        ("transform / X.copy()", f"{best['transform'] / copy:8.2f} x"),
        ("fit + transform / X.copy() (goal <= 1.5)", f"{best['fit + transform'] / copy:8.2f} x"),
        ("gaps filled, cells kept", str(bool(np.isfinite(filled).all() and np.array_equal(filled[~np.isnan(X)],
                                                                                         X[~np.isnan(X)])))),
        ("fill values within 1e-12 of NumPy's means", str(np.allclose(fills, means, rtol=0, atol=1e-12))),
        ("load average (1, 5, 15 min)", " ".join(f"{v:.2f}" for v in os.getloadavg())),
    ])


if __name__ == "__main__":
    main()
