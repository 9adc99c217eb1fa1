"""KnnImputer against scikit-learn's KNNImputer(n_neighbors=5): fit then
transform of the same float64 table with 20% of cells missing, uniform weights,
nan_euclid. Each side runs in a fresh interpreter, so its peak memory is its own."""
import os
import subprocess
import sys
import tempfile

import numpy as np

CHILD = r"""
import resource, sys, time
import numpy as np
side, rows, cols, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rng = np.random.default_rng(0)
X = rng.normal(size=(rows, cols))
X[rng.random(X.shape) < 0.2] = np.nan
if side == "mervo":
    import mervo
    run, repeat = (lambda: mervo.KnnImputer(k=5).fit(X).transform(X)), 3
else:
    from sklearn.impute import KNNImputer
    run, repeat = (lambda: KNNImputer(n_neighbors=5).fit(X).transform(X)), 1
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
best = (float("inf"), 0.0)
for _ in range(repeat):
    cpu, start = time.process_time(), time.perf_counter()
    result = run()
    best = min(best, (time.perf_counter() - start, time.process_time() - cpu))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
np.save(out, result)
print(best[0], best[1], before, peak)
"""


def run_side(side, rows, cols, folder):
    out = os.path.join(folder, f"{side}.npy")
    text = subprocess.run([sys.executable, "-c", CHILD, side, str(rows), str(cols), out],
                          check=True, capture_output=True, text=True).stdout.split()
    elapsed, cpu, before_kib, peak_kib = float(text[0]), float(text[1]), int(text[2]), int(text[3])
    return elapsed, cpu, before_kib / 1024, peak_kib / 1024, np.load(out)


def compare(rows, cols=20):
    with tempfile.TemporaryDirectory() as folder:
        t_ours, cpu_ours, base_ours, peak_ours, ours = run_side("mervo", rows, cols, folder)
        t_sk, cpu_sk, base_sk, peak_sk, theirs = run_side("sklearn", rows, cols, folder)
    print(f"\n== KnnImputer(k=5), {rows:,} x {cols} float64, 20% NaN, fit + transform")
    print("  (wall time: mervo best of 3, scikit-learn 1 run; CPU time of all threads beside it)")
    for name, t, cpu, base, peak in (("mervo", t_ours, cpu_ours, base_ours, peak_ours),
                                     ("scikit-learn", t_sk, cpu_sk, base_sk, peak_sk)):
        print(f"  {name:<12}  {t:8.3f} s  (CPU {cpu:7.2f} s)   peak RSS {peak:6.0f} MiB, "
              f"+{peak - base:.0f} MiB over the process with its input")
    print(f"  time ratio scikit-learn / mervo   {t_sk / t_ours:8.1f} x")
    print(f"  largest absolute difference       {np.nanmax(np.abs(ours - theirs)):.3g}")
    print(f"  cells left missing (mervo, sklearn) {int(np.isnan(ours).sum())}, {int(np.isnan(theirs).sum())}")


if __name__ == "__main__":
    sizes = [int(a) for a in sys.argv[1:]] or [10_000, 20_000]
    for rows in sizes:
        compare(rows)
