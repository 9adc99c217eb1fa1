"""What finding the fitted rows costs MissForest's transform, on 100,000 x 20
tables: new rows (every lookup misses, the forests fill every row), the fitted
table itself (one comparison of the whole table), its rows in another order
(every lookup hits, no forest runs, so this bounds the lookup from above), and
the fitted rows with one new row among them."""
import pickle
import time
import warnings

import numpy as np

import mervo
from common import best_time, report, with_gaps

ROWS, COLS = 100_000, 20


def main():
    fitted = with_gaps(ROWS, COLS, seed=0)
    fitted[:, 1] += fitted[:, 0] ** 2  # something for the forests to learn
    new = with_gaps(ROWS, COLS, seed=1)
    model = mervo.MissForest(n_trees=5, max_depth=10, seed=0)
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.fit(fitted)
    t_fit = time.perf_counter() - start
    shuffled = fitted[np.random.default_rng(2).permutation(ROWS)]
    one_new = fitted.copy()
    one_new[0] = new[0]
    t_new, _ = best_time(lambda: model.transform(new), 3)
    t_fitted, _ = best_time(lambda: model.transform(fitted), 3)
    t_shuffled, _ = best_time(lambda: model.transform(shuffled), 3)
    t_one_new, _ = best_time(lambda: model.transform(one_new), 3)
    record = pickle.dumps(model)
    t_load, _ = best_time(lambda: pickle.loads(record), 3)
    t_copy, _ = best_time(lambda: fitted.copy(), 3)
    report(f"MissForest(n_trees=5, max_depth=10), {ROWS:,} x {COLS}, 20% NaN", [
        ("fit (includes indexing the rows)", f"{t_fit:8.2f} s"),
        ("transform, new rows", f"{t_new * 1e3:8.1f} ms"),
        ("transform, the fitted table", f"{t_fitted * 1e3:8.1f} ms"),
        ("transform, fitted rows shuffled", f"{t_shuffled * 1e3:8.1f} ms"),
        ("transform, fitted rows and one new", f"{t_one_new * 1e3:8.1f} ms"),
        ("pickle.loads (rebuilds the index)", f"{t_load * 1e3:8.1f} ms"),
        ("X.copy()", f"{t_copy * 1e3:8.1f} ms"),
        ("shuffled / new rows", f"{t_shuffled / t_new:8.3f} x"),
    ])


if __name__ == "__main__":
    main()
