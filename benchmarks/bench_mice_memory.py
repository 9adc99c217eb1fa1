"""Peak memory of Mice against the size of its input, per back-end: each run in
a fresh process, whose peak resident set, less what it held once the table was
made, is the fit's and the transform's own. Also the size of the saved record
and the run times.

    python benchmarks/bench_mice_memory.py              # 500,000 x 20, max_iter=3
    python benchmarks/bench_mice_memory.py 100000x20    # another size
"""
import pickle
import subprocess
import sys
import textwrap

ROWS, COLS, MAX_ITER = 500_000, 20, 3
BACKENDS = ["linear", "ridge", "pmm"]


def measure(n, p, backend):
    code = textwrap.dedent(f"""
        import pickle, resource, sys, time
        import numpy as np, mervo
        rng = np.random.default_rng(0)
        X = rng.normal(size=({n}, {p}))
        X[:, 1] += 2 * X[:, 0]
        X[rng.random(X.shape) < 0.2] = np.nan
        def peak():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        before = peak()
        start = time.perf_counter()
        imp = mervo.Mice(max_iter={MAX_ITER}, backend="{backend}").fit(X)
        fit_s = time.perf_counter() - start
        after_fit = peak()
        start = time.perf_counter()
        imp.transform(X)
        transform_s = time.perf_counter() - start
        after_transform = peak()
        record = len(pickle.dumps(imp))
        sys.stdout.buffer.write(pickle.dumps((X.nbytes, before, after_fit, after_transform, record, fit_s,
                                              transform_s)))
    """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, check=True)
    return pickle.loads(run.stdout)


def main():
    n, p = (ROWS, COLS)
    if len(sys.argv) > 1:
        n, p = (int(v) for v in sys.argv[1].split("x"))
    mib = 1 << 20
    print(f"Mice(max_iter={MAX_ITER}) on {n:,} x {p}, 20% missing: peak memory above the table, in MiB and in "
          f"multiples of the table's cells")
    for backend in BACKENDS:
        cells, before, fit, transform, record, fit_s, transform_s = measure(n, p, backend)
        print(f"  {backend:<7} cells {cells / mib:6.0f} MiB   fit {(fit - before) / mib:6.0f} MiB "
              f"({(fit - before) / cells:4.1f}x)   fit and transform {(transform - before) / mib:6.0f} MiB "
              f"({(transform - before) / cells:4.1f}x)   record {record / mib:6.0f} MiB   "
              f"fit {fit_s:5.1f} s, transform {transform_s:5.1f} s", flush=True)


if __name__ == "__main__":
    main()
