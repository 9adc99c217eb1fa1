"""Pickled size and the time to pickle and unpickle each fitted imputer, beside
its scikit-learn counterpart fitted on the same 10,000 x 20 float64 table with
20% of cells missing. The restored imputer's transform is compared with the
original's (mervo: bit for bit). The forest peer runs one round, so that it
keeps one forest per column as MissForest does."""
import pickle
import warnings

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.experimental import enable_iterative_imputer  # noqa: F401 - makes IterativeImputer importable
from sklearn.impute import IterativeImputer, KNNImputer, SimpleImputer
from sklearn.linear_model import BayesianRidge

import mervo
from common import best_time, with_gaps

ROWS, COLS = 10_000, 20

PAIRS = [
    ("SimpleImputer", lambda: mervo.SimpleImputer(), lambda: SimpleImputer()),
    ("ConstantImputer", lambda: mervo.ConstantImputer(value=0.0),
     lambda: SimpleImputer(strategy="constant", fill_value=0.0)),
    ("KnnImputer(k=5)", lambda: mervo.KnnImputer(k=5), lambda: KNNImputer(n_neighbors=5)),
    ("Mice(linear, 10 passes)", lambda: mervo.Mice(), lambda: IterativeImputer(max_iter=10, tol=0)),
    ("Mice(pmm, 10 passes)", lambda: mervo.Mice(backend="pmm"),
     lambda: IterativeImputer(BayesianRidge(), max_iter=10, tol=0, sample_posterior=True, random_state=0)),
    ("MissForest(defaults)", lambda: mervo.MissForest(seed=0),
     lambda: IterativeImputer(RandomForestRegressor(n_estimators=15, max_depth=15, min_samples_leaf=5,
                                                    n_jobs=-1, random_state=0), max_iter=1, random_state=0)),
]


def measure(imputer, X):
    blob = pickle.dumps(imputer, protocol=pickle.HIGHEST_PROTOCOL)
    dump_time, _ = best_time(lambda: pickle.dumps(imputer, protocol=pickle.HIGHEST_PROTOCOL), repeat=3)
    load_time, restored = best_time(lambda: pickle.loads(blob), repeat=3)
    return len(blob), dump_time, load_time, restored


def same_bits(a, b):
    return np.array_equal(np.asarray(a).view(np.uint64), np.asarray(b).view(np.uint64))


def main():
    X = with_gaps(ROWS, COLS)
    print(f"\n== pickled size, {ROWS:,} x {COLS} float64, 20% NaN, fitted imputers (protocol "
          f"{pickle.HIGHEST_PROTOCOL}; times best of 3)")
    print(f"  {'imputer':<25} {'mervo':>11} {'dump':>9} {'load':>9}   {'scikit-learn':>12} {'dump':>9} "
          f"{'load':>9}   restored transform")
    for name, ours, theirs in PAIRS:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            mine = ours().fit(X)
            size, dump, load, restored = measure(mine, X)
            expected = mine.transform(X)
            agree = same_bits(restored.transform(X), expected)
            peer = theirs().fit(X)
            peer_size, peer_dump, peer_load, _ = measure(peer, X)
        print(f"  {name:<25} {size / 1e6:8.3f} MB {dump * 1e3:6.1f} ms {load * 1e3:6.1f} ms   "
              f"{peer_size / 1e6:9.3f} MB {peer_dump * 1e3:6.1f} ms {peer_load * 1e3:6.1f} ms   "
              f"{'bit for bit' if agree else 'DIFFERS'}")


if __name__ == "__main__":
    main()
