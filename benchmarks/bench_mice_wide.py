"""Mice on short, wide tables, where every column's regression has more
unknowns than rows and is solved in the rows' space from the products of the
rows, kept up to date as the columns change.

On smaller wide tables the road that forms those products for every column
(mervo_sklearn._engine._mice_forming_row_products) runs beside it on the same
data: both times (wall and CPU), their ratio and the largest difference of the
two imputations relative to each column's spread; then 50 x 5,000 with
max_iter=3, both roads for the linear back-end and the kept one for the others.
The load average stands beside every figure.

    python benchmarks/bench_mice_wide.py              # everything
    python benchmarks/bench_mice_wide.py 50x1000      # one side-by-side size only
"""
import os
import sys
import time

import numpy as np

import mervo
from mervo_sklearn._engine import _mice_forming_row_products

from common import with_gaps

SIDE_BY_SIDE = [(20, 500), (50, 1_000), (50, 2_000)]
LARGE = (50, 5_000)
MAX_ITER = 3
BACKENDS = ["linear", "ridge", "pmm"]


def timed(fn):
    """fn()'s result with its wall and CPU seconds."""
    cpu, start = time.process_time(), time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start, time.process_time() - cpu


def load():
    return "load {:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def side_by_side(rows, cols, backend):
    X = with_gaps(rows, cols, share=0.2, seed=1)
    kept, t_kept, cpu_kept = timed(lambda: mervo.Mice(max_iter=MAX_ITER, backend=backend).fit(X).transform(X))
    formed, t_formed, cpu_formed = timed(lambda: _mice_forming_row_products(X, MAX_ITER, backend))
    spread = np.nanstd(X, axis=0)
    if backend == "pmm":
        agreement = f"cells drawn alike {np.mean(kept == formed):.4f}"
    else:
        agreement = f"largest difference {np.max(np.abs(kept - formed) / spread):.1e} of a column's std"
    print(f"  {rows:>3} x {cols:<6,} {backend:<6} kept {t_kept:7.2f} s (CPU {cpu_kept:7.2f})   "
          f"formed {t_formed:7.2f} s (CPU {cpu_formed:7.2f})   ratio {t_formed / t_kept:5.1f}x   {agreement}   "
          f"[{load()}]", flush=True)


def main():
    sizes = SIDE_BY_SIDE
    if len(sys.argv) > 1:
        sizes = [tuple(int(v) for v in sys.argv[1].split("x"))]
    print(f"Mice(max_iter={MAX_ITER}), 20% missing, {os.cpu_count()} CPUs: the rows' products kept up to date "
          f"against formed for every column, same data, same run")
    for rows, cols in sizes:
        for backend in BACKENDS:
            side_by_side(rows, cols, backend)
    if len(sys.argv) > 1:
        return
    rows, cols = LARGE
    side_by_side(rows, cols, "linear")
    X = with_gaps(rows, cols, share=0.2, seed=2)
    for backend in BACKENDS[1:]:
        out, t, cpu = timed(lambda: mervo.Mice(max_iter=MAX_ITER, backend=backend).fit(X).transform(X))
        print(f"  {rows} x {cols:,} {backend:<6} kept {t:7.2f} s (CPU {cpu:7.2f}), every cell filled: "
              f"{not np.isnan(out).any()}   [{load()}]", flush=True)


if __name__ == "__main__":
    main()
