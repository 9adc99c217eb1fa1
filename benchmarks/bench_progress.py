"""The cost of progress reports: the KNN and Mice benchmarks' work through
mervo_sklearn with verbose=0 (nobody listens: the work only counts its units)
and verbose=1 (a bar redrawn from the counter at every 50 ms poll), runs
interleaved in one process on the same data. The native counting itself is
one relaxed atomic add per unit (a tile of rows, a column of a pass): a few
hundred per call, never a share of the time worth measuring apart."""
import contextlib
import io
import os
import time

import numpy as np

import mervo_sklearn
from common import with_gaps
from mervo_sklearn import _progress

REPEAT = 5


def run(make, X, verbose):
    cpu, start = time.process_time(), time.perf_counter()
    with contextlib.redirect_stderr(io.StringIO()) as drawn:
        make(verbose).fit(X).transform(X)
    return time.perf_counter() - start, time.process_time() - cpu, drawn.getvalue()


def compare(title, make, X):
    _progress.quiet_seconds = 0.0  # draw from the first poll on: the most work the listener can cause
    times = {0: [], 1: []}
    drawn = ""
    run(make, X, 0)  # warm-up
    for _ in range(REPEAT):
        for verbose in (0, 1):
            wall, cpu, text = run(make, X, verbose)
            times[verbose].append((wall, cpu))
            drawn = text or drawn
    best = {v: min(t[0] for t in times[v]) for v in times}
    median = {v: float(np.median([t[0] for t in times[v]])) for v in times}
    cpu = {v: float(np.median([t[1] for t in times[v]])) for v in times}
    print(f"\n== {title} (best / median of {REPEAT} interleaved runs)")
    for v in (0, 1):
        print(f"  verbose={v}   best {best[v]:7.3f} s   median {median[v]:7.3f} s   CPU (median) {cpu[v]:7.2f} s")
    print(f"  ratio verbose=1 / verbose=0: best {best[1] / best[0]:.3f}, median {median[1] / median[0]:.3f}, "
          f"CPU {cpu[1] / cpu[0]:.3f}")
    print(f"  redraws of the bar in the last run: {drawn.count(chr(13))}")


if __name__ == "__main__":
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    compare("KnnImputer(k=5), 10,000 x 20, 20% NaN, fit + transform",
            lambda v: mervo_sklearn.KnnImputer(k=5, verbose=v), with_gaps(10_000, 20))
    compare("Mice(max_iter=10), 50,000 x 40, 20% NaN, fit + transform",
            lambda v: mervo_sklearn.Mice(max_iter=10, verbose=v), with_gaps(50_000, 40))
    print(f"\nload average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
