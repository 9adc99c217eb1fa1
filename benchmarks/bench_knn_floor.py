"""KnnImputer(k=5) fit + transform of one table beside its floor: the three
matrix products of the same shapes (rows x cols times cols x rows), which give
every squared distance between the rows, timed in the same run with NumPy's
BLAS. The products are formed in square blocks small enough to stay in cache,
written into one reused buffer, by two single-threaded processes that share
the row blocks (BLAS's own threads only add waiting at these shapes), so the
floor is both cores at their best and holds no rows x rows matrix either. Each
side runs in a fresh interpreter, so its peak memory is its own, counted from
what it holds once its input is made. The machine
is shared: CPU seconds and the load average are printed beside each ratio.

    python bench_knn_floor.py [rows] [metric ...]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

from common import report, with_gaps

METRICS = ("nan_euclid", "expected_distance", "gower")
BLOCK = 256


CHILD = r"""
import os, sys, time
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import numpy as np
import bench_knn_floor as bench
from common import with_gaps
side, rows, cols, out = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
X = with_gaps(rows, cols)
if not side.startswith("floor"):
    import mervo, pandas  # loaded before the clocks and the memory baseline start
    X = bench.table_for(X, side)  # gower's input is a DataFrame, made before the baseline too
before = bench.reset_peak()
cpu, start = time.process_time(), time.perf_counter()
if side.startswith("floor"):
    part, parts = map(int, side[len("floor"):].split("/"))
    bench.three_products(X, part, parts)
else:
    np.save(out, bench.run_mervo(X, side))
wall, cpu = time.perf_counter() - start, time.process_time() - cpu
print(wall, cpu, before, bench.peak())
"""


def _status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise OSError(field)


def reset_peak():
    """The resident KiB now, from which the peak then counts: the kernel's
    high-water mark is reset, so memory the input's making took and gave back
    does not hide what follows. Without that, the peak so far."""
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return _status_kib("VmRSS")
    except OSError:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def peak():
    """The resident high-water mark in KiB."""
    try:
        return _status_kib("VmHWM")
    except OSError:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def three_products(X, part=0, parts=1):
    """The three rows x rows products of the squared distances, for the row
    blocks part, part + parts, ...: present-squares, squares-present, values-values."""
    present = (~np.isnan(X)).astype(np.float64)
    values = np.nan_to_num(X)
    squares = values * values
    n = X.shape[0]
    out = np.empty((BLOCK, BLOCK))
    for lo in range(part * BLOCK, n, parts * BLOCK):
        hi = min(n, lo + BLOCK)
        for lo2 in range(0, n, BLOCK):
            hi2 = min(n, lo2 + BLOCK)
            c = out[: hi - lo, : hi2 - lo2]
            np.matmul(squares[lo:hi], present[lo2:hi2].T, out=c)
            np.matmul(present[lo:hi], squares[lo2:hi2].T, out=c)
            np.matmul(values[lo:hi], values[lo2:hi2].T, out=c)


def table_for(X, metric):
    """What the metric imputes: gower a DataFrame, the others the array."""
    import pandas as pd

    return pd.DataFrame(X) if metric == "gower" else X


def run_mervo(table, metric):
    import mervo

    if metric == "gower":
        imp = mervo.KnnImputer(k=5, metric="gower", encoding="")
        return imp.fit(table).transform(table).to_numpy()
    return mervo.KnnImputer(k=5, metric=metric).fit(table).transform(table)


def start(side, rows, cols, folder):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1") if side.startswith("floor") else None
    out = os.path.join(folder, "out.npy")
    return subprocess.Popen([sys.executable, "-c", CHILD, os.path.abspath(__file__), side, str(rows), str(cols), out],
                            stdout=subprocess.PIPE, text=True, env=env)


def finish(child):
    text = child.communicate()[0].split()
    if child.returncode != 0:
        raise SystemExit(child.returncode)
    return float(text[0]), float(text[1]), int(text[2]) / 1024, int(text[3]) / 1024


def floor(rows, cols, folder):
    """Wall seconds of the slower process and CPU seconds of both."""
    children = [start(f"floor{p}/2", rows, cols, folder) for p in range(2)]
    times = [finish(c) for c in children]
    return max(t[0] for t in times), sum(t[1] for t in times)


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    metrics = sys.argv[2:] or list(METRICS)
    cols = 20
    limits = {"nan_euclid": 3, "expected_distance": 3, "gower": 5}
    with tempfile.TemporaryDirectory() as folder:
        floor_wall, floor_cpu = floor(rows, cols, folder)
        lines = [("floor: three products", f"{floor_wall:8.2f} s  (CPU {floor_cpu:7.2f} s)   {load()}")]
        for metric in metrics:
            child = start(metric, rows, cols, folder)
            wall, cpu, base, peak = finish(child)
            left = int(np.isnan(np.load(os.path.join(folder, "out.npy"))).sum())
            lines.append((f"mervo {metric}", f"{wall:8.2f} s  (CPU {cpu:7.2f} s)   {load()}"))
            lines.append(("  ratio to the floor (wall, CPU)",
                          f"{wall / floor_wall:6.2f} x, {cpu / floor_cpu:6.2f} x   (goal: within {limits[metric]} x)"))
            lines.append(("  memory, cells left missing",
                          f"+{peak - base:.0f} MiB peak RSS over the process with its table; {left}"))
        # The floor again, so a change of load in between shows.
        again_wall, again_cpu = floor(rows, cols, folder)
        lines.append(("floor again", f"{again_wall:8.2f} s  (CPU {again_cpu:7.2f} s)   {load()}"))
    report(f"KnnImputer(k=5) fit + transform, {rows:,} x {cols}, 20% NaN, beside three "
           f"{rows:,} x {cols} x {rows:,} products on two cores", lines)


if __name__ == "__main__":
    main()
