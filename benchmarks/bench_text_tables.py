"""Speed on tables with text columns: Mice and KnnImputer on iris and the
Palmer penguins (20% of the cells hidden at random) beside scikit-learn's
IterativeImputer and KNNImputer on the same table, whose text columns it gets
as codes. mervo reads the DataFrame and its texts itself (`encoding`).

Prints, per table and pair, the wall time of each side over the same seeds
(the fastest of a few rounds, the two sides taking turns), the ratio (goal:
Mice 20x, KnnImputer 5x), the CPU time of each side (all of its threads, the
least of the rounds) and their ratio, the PFC of each side, and the load."""
import os
import time
import warnings

import numpy as np
from sklearn.impute import KNNImputer

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # recent releases say the import is no longer needed
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer

import mervo
from real_tables import Codes, hide, iris, penguins, pfc

SHARE = 0.2
SEEDS = 10
ROUNDS = 3
MAX_ITER = 10

PAIRS = {
    "Mice": (lambda: mervo.Mice(max_iter=MAX_ITER, encoding="label"),
             lambda seed: IterativeImputer(max_iter=MAX_ITER, random_state=seed), 20),
    "KnnImputer": (lambda: mervo.KnnImputer(k=5, encoding="label"), lambda seed: KNNImputer(n_neighbors=5), 5),
}


def timed(fn, tables):
    """Wall and CPU seconds (every thread of the process) of fn over the tables, and its results."""
    start, cpu = time.perf_counter(), time.process_time()
    out = [fn(seed, table) for seed, table in enumerate(tables)]
    return time.perf_counter() - start, time.process_time() - cpu, out


def main() -> None:
    print(f"{SHARE:.0%} of cells hidden, {SEEDS} seeds per run, fastest of {ROUNDS} rounds in turns")
    print(f"{'table':<10}{'imputer':<12}{'mervo ms':>10}{'sklearn ms':>12}{'ratio':>8}{'goal':>6}"
          f"{'mervo cpu':>11}{'sklearn cpu':>12}{'cpu ratio':>10}{'mervo pfc':>11}{'sklearn pfc':>12}")
    for name, load in (("iris", iris), ("penguins", penguins)):
        truth = load()
        codes = Codes(truth)
        holed = [hide(truth, SHARE, seed) for seed in range(SEEDS)]
        frames = [h for h, _ in holed]
        coded = [codes.encode(h) for h, _ in holed]
        for pair, (ours, theirs, goal) in PAIRS.items():
            mine = lambda seed, frame: ours().fit(frame).transform(frame)
            other = lambda seed, table: theirs(seed).fit(table).transform(table)
            best_ours = best_theirs = cpu_ours = cpu_theirs = float("inf")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # encoding and convergence notices
                mine(0, frames[0])  # the worker pool and BLAS started outside the timings
                for _ in range(ROUNDS):
                    t, cpu, filled = timed(mine, frames)
                    best_ours, cpu_ours = min(best_ours, t), min(cpu_ours, cpu)
                    t, cpu, imputed = timed(other, coded)
                    best_theirs, cpu_theirs = min(best_theirs, t), min(cpu_theirs, cpu)
            pfc_ours = np.mean([pfc(truth, f, m) for f, (_, m) in zip(filled, holed)])
            pfc_theirs = np.mean([pfc(truth, codes.decode(f), m) for f, (_, m) in zip(imputed, holed)])
            print(f"{name:<10}{pair:<12}{best_ours * 1e3:>10.1f}{best_theirs * 1e3:>12.1f}"
                  f"{best_theirs / best_ours:>7.1f}x{goal:>5}x{cpu_ours * 1e3:>11.1f}{cpu_theirs * 1e3:>12.1f}"
                  f"{cpu_theirs / cpu_ours:>9.1f}x{pfc_ours:>11.3f}{pfc_theirs:>12.3f}", flush=True)
    print("load average (1, 5, 15 min): " + " ".join(f"{v:.2f}" for v in os.getloadavg()))


if __name__ == "__main__":
    main()
