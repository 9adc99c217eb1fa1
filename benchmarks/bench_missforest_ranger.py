"""MissForest against the missForest loop over R's ranger (missforest_loop.R:
the same trees per forest, min.node.size 5, mtry p/3, both cores), on 20-column
tables of four latent factors with non-linear columns, 20% of the cells hidden.
Per shape: wall and CPU seconds of both, their ratio (whole runs, and per
round), rounds run, CPU milliseconds per tree, the normalised RMSE of both
beside the one MissForest's exact split search gave on the same table (recorded
from a run of the exact search, which the Python surface does not reach), and
at 50,000 x 20 MissForest's time on one core over its time on two (the results
compared bit for bit). Load average beside every figure. R is skipped with a
note where R or ranger is missing.

  (default)       10,000 x 15 trees with whole R runs, and 50,000 x 15 trees
                  with the R loop stopped after one round (compared per round)
  --full          every shape (10,000 and 50,000 rows, 15 and 100 trees) with
                  whole R runs: hours on two cores
  --quick         10,000 rows only
  --shape R,T     only this many rows and trees (repeatable)
  --r-rounds N    stop the R loop after N rounds: then compare rounds and trees,
                  not whole runs
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import warnings

import numpy as np

import mervo

HERE = pathlib.Path(__file__).parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))
from record_fields import fields  # noqa: E402  (reads the rounds from the saved record)

MAX_ROUNDS = 10


def table(rows, seed):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(rows, 4))
    x = z @ rng.normal(size=(4, 20)) + 0.5 * rng.normal(size=(rows, 20))
    x[:, 10:15] = 2.0 * np.sin(x[:, :5]) + 0.3 * x[:, 10:15]
    x[:, 15:20] = x[:, 5:10] ** 2 / 4.0 + 0.5 * x[:, 15:20]
    holed = x.copy()
    mask = rng.random(x.shape) < 0.2
    holed[mask] = np.nan
    return x, holed, mask


def nrmse(imputed, truth, mask):
    scaled = (imputed - truth) / truth.std(axis=0)
    return float(np.sqrt(np.mean(scaled[mask] ** 2)))


def load():
    return os.getloadavg()[0]


def rounds_of(model):
    """Rounds run: the rounds kept, and the one that stopped the loop unless the cap did."""
    record = model.__reduce__()[2]
    at, _ = fields(record)["passes"]
    kept = int.from_bytes(record[at:at + 8], "little")
    return kept + (kept < MAX_ROUNDS)


def run_mervo(holed, trees):
    model = mervo.MissForest(n_trees=trees, seed=0)
    wall, cpu = time.perf_counter(), time.process_time()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = model.fit(holed).transform(holed)
    return out, time.perf_counter() - wall, time.process_time() - cpu, rounds_of(model)


PINNED = textwrap.dedent("""
    import sys, time, warnings
    import numpy as np
    import mervo
    holed = np.load(sys.argv[1])
    warnings.simplefilter("ignore")
    cpu = time.process_time()
    wall = time.perf_counter()
    out = mervo.MissForest(n_trees=int(sys.argv[2]), seed=0).fit(holed).transform(holed)
    wall = time.perf_counter() - wall
    np.save(sys.argv[3], out)
    print(wall, time.process_time() - cpu)
""")


def run_on(cpus, path, trees, out):
    """MissForest in a subprocess pinned to `cpus`: its result, wall and CPU seconds."""
    cmd = [sys.executable, "-c", PINNED, str(path), str(trees), str(out)]
    done = subprocess.run(["taskset", "-c", cpus] + cmd, check=True, capture_output=True, text=True)
    wall, cpu = map(float, done.stdout.split())
    return np.load(out), wall, cpu


# NRMSE of the exact split search (the default before the bins) on these
# tables, seed 0, (rows, trees) -> NRMSE.
EXACT_NRMSE = {(10_000, 15): 0.3451, (10_000, 100): 0.3802, (50_000, 15): 0.3644}


def have_ranger():
    if shutil.which("Rscript") is None:
        return False
    return subprocess.run(["Rscript", "-e", "library(ranger)"], capture_output=True).returncode == 0


def run_ranger(holed, trees, most, tmp):
    path, out = tmp / "table.bin", tmp / "filled.bin"
    np.ascontiguousarray(holed).tofile(path)
    rows, cols = holed.shape
    done = subprocess.run(["Rscript", str(HERE / "missforest_loop.R"), str(path), str(rows), str(cols), str(trees),
                           str(most), str(out), "2"], check=True, capture_output=True, text=True)
    wall, cpu, rounds, grown = done.stdout.split("\n")[-2].split()
    filled = np.fromfile(out).reshape(rows, cols)
    return filled, float(wall), float(cpu), int(rounds), int(grown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--r-rounds", type=int, default=None)
    parser.add_argument("--shape", action="append", default=[])
    args = parser.parse_args()
    if args.full:
        shapes = [(10_000, 15), (10_000, 100), (50_000, 15), (50_000, 100)]
    elif args.quick:
        shapes = [(10_000, 15), (10_000, 100)]
    else:
        shapes = [(10_000, 15), (50_000, 15)]
    if args.shape:
        shapes = [tuple(int(v) for v in shape.split(",")) for shape in args.shape]
    ranger = have_ranger()
    if not ranger:
        print("note: Rscript or the ranger package is missing; the R loop is skipped")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for rows, trees in shapes:
            truth, holed, mask = table(rows, seed=rows + trees)
            cols = holed.shape[1]
            print(f"\n== MissForest(n_trees={trees}) fit + transform, {rows:,} x {cols}, 20% NaN")
            out, wall, cpu, rounds = run_mervo(holed, trees)
            grown = rounds * cols * trees
            ours = nrmse(out, truth, mask)
            exact = EXACT_NRMSE.get((rows, trees))
            versus = f" (exact search {exact:.4f}: {ours / exact - 1:+.2%})" if exact else ""
            print(f"  mervo:   {wall:8.2f} s wall {cpu:8.2f} CPU-s  rounds {rounds:2d}  "
                  f"{cpu / grown * 1e3:7.2f} CPU-ms/tree  NRMSE {ours:.4f}{versus}  (load {load():.2f})")
            if ranger:
                most = args.r_rounds or (MAX_ROUNDS if args.full or rows < 50_000 else 1)
                r_out, r_wall, r_cpu, r_rounds, r_grown = run_ranger(holed, trees, most, tmp)
                capped = " (capped)" if r_rounds >= most and most < MAX_ROUNDS else ""
                print(f"  ranger:  {r_wall:8.2f} s wall {r_cpu:8.2f} CPU-s  rounds {r_rounds:2d}{capped}  "
                      f"{r_cpu / r_grown * 1e3:7.2f} CPU-ms/tree  NRMSE {nrmse(r_out, truth, mask):.4f}  "
                      f"(load {load():.2f})")
                whole = "" if capped else f"whole runs {r_wall / wall:5.1f}x wall {r_cpu / cpu:5.1f}x CPU, "
                print(f"  ranger / mervo: {whole}per round {r_wall / r_rounds / (wall / rounds):5.1f}x wall "
                      f"{r_cpu / r_rounds / (cpu / rounds):5.1f}x CPU, per tree {r_cpu / r_grown / (cpu / grown):5.1f}x CPU"
                      f"  (load {load():.2f})")
            if rows >= 50_000 and trees == 15:
                path = tmp / "holed.npy"
                np.save(path, holed)
                one, one_wall, one_cpu = run_on("0", path, trees, tmp / "one.npy")
                load_one = load()
                two, two_wall, two_cpu = run_on("0,1", path, trees, tmp / "two.npy")
                print(f"  one core {one_wall:7.2f} s ({one_cpu:.2f} CPU-s, load {load_one:.2f}), "
                      f"two cores {two_wall:7.2f} s ({two_cpu:.2f} CPU-s, load {load():.2f}): "
                      f"{one_wall / two_wall:.2f}x; results {'identical' if np.array_equal(one, two) else 'DIFFER'}")


if __name__ == "__main__":
    main()
