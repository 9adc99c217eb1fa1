"""MissForest against scikit-learn's IterativeImputer with a random forest, on
scikit-learn's bundled diabetes, wine and breast cancer tables with 20% of the
cells hidden at random. Prints, from one run, each method's time, the time
ratio, and each method's normalised RMSE against the hidden values (every
column scaled by its true standard deviation)."""
import time
import warnings

import numpy as np
from sklearn.datasets import load_breast_cancer, load_diabetes, load_wine
from sklearn.ensemble import RandomForestRegressor
with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # recent releases say the import is no longer needed
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer

import mervo

MISSING = 0.2


def hide(x: np.ndarray, seed: int):
    mask = np.random.default_rng(seed).random(x.shape) < MISSING
    holed = x.copy()
    holed[mask] = np.nan
    return holed, mask


def nrmse(imputed: np.ndarray, truth: np.ndarray, mask: np.ndarray) -> float:
    scaled = (imputed - truth) / truth.std(axis=0)
    return float(np.sqrt(np.mean(scaled[mask] ** 2)))


def run_mervo(holed: np.ndarray):
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = mervo.MissForest(n_trees=15, max_depth=15, min_samples_leaf=5, seed=0).fit(holed).transform(holed)
    return out, time.perf_counter() - start


def run_sklearn(holed: np.ndarray):
    start = time.perf_counter()
    forest = RandomForestRegressor(n_estimators=15, max_depth=15, min_samples_leaf=5, max_features=1 / 3,
                                   n_jobs=2, random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = IterativeImputer(estimator=forest, max_iter=10, random_state=0).fit_transform(holed)
    return out, time.perf_counter() - start


def main() -> None:
    tables = {"diabetes": load_diabetes, "wine": load_wine, "breast_cancer": load_breast_cancer}
    print(f"{'table':<14}{'shape':>10}{'mervo s':>10}{'sklearn s':>11}{'ratio':>8}"
          f"{'mervo nrmse':>13}{'sklearn nrmse':>15}{'rmse ratio':>12}")
    for seed, (name, load) in enumerate(tables.items()):
        truth = load().data.astype(np.float64)
        holed, mask = hide(truth, seed)
        ours, t_ours = run_mervo(holed)
        theirs, t_theirs = run_sklearn(holed)
        e_ours, e_theirs = nrmse(ours, truth, mask), nrmse(theirs, truth, mask)
        shape = f"{truth.shape[0]}x{truth.shape[1]}"
        print(f"{name:<14}{shape:>10}{t_ours:>10.3f}{t_theirs:>11.2f}{t_theirs / t_ours:>7.0f}x"
              f"{e_ours:>13.4f}{e_theirs:>15.4f}{e_ours / e_theirs:>12.3f}")


if __name__ == "__main__":
    main()
