"""Accuracy of every mervo imputer beside its scikit-learn counterpart on real
tables (iris, the Palmer penguins, scikit-learn's bundled diabetes, wine and
breast cancer) with 20% of the cells hidden at random. Prints, from one run,
each side's NRMSE over the hidden numeric cells (every column scaled by its
true std) and PFC, the share of hidden text cells imputed wrongly, averaged
over a few seeds.

scikit-learn gets the text columns as codes and its results rounded to the
nearest code; mervo reads them as text with `encoding`."""
import warnings

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import KNNImputer, SimpleImputer
from sklearn.linear_model import LinearRegression

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # recent releases say the import is no longer needed
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer

import mervo
from real_tables import TABLES, Codes, hide, nrmse, pfc, text_columns

SHARE = 0.2
SEEDS = 2
TREES = 30
LEAF = 5


def sklearn_simple(codes: Codes, coded: np.ndarray) -> np.ndarray:
    """Means for numbers, the most frequent code for texts."""
    out = SimpleImputer(strategy="mean", keep_empty_features=True).fit_transform(coded)
    texts = [j for j, name in enumerate(codes.columns) if name in codes.texts]
    if texts:
        out[:, texts] = SimpleImputer(strategy="most_frequent").fit_transform(coded[:, texts])
    return out


PAIRS = {
    "SimpleImputer": (
        lambda: mervo.SimpleImputer(encoding="label"),
        lambda codes, coded, seed: sklearn_simple(codes, coded)),
    "ConstantImputer": (
        lambda: mervo.ConstantImputer(value=0.0, encoding="label"),
        lambda codes, coded, seed: SimpleImputer(strategy="constant", fill_value=0.0).fit_transform(coded)),
    "KnnImputer": (
        lambda: mervo.KnnImputer(k=5, encoding="label"),
        lambda codes, coded, seed: KNNImputer(n_neighbors=5).fit_transform(coded)),
    "Mice": (
        lambda: mervo.Mice(max_iter=10, encoding="label"),
        lambda codes, coded, seed: IterativeImputer(LinearRegression(), max_iter=10).fit_transform(coded)),
    "MissForest": (
        lambda: mervo.MissForest(n_trees=TREES, max_depth=1000, min_samples_leaf=LEAF, seed=0, encoding="label"),
        lambda codes, coded, seed: IterativeImputer(
            RandomForestRegressor(n_estimators=TREES, min_samples_leaf=LEAF, n_jobs=2, random_state=seed),
            max_iter=10, random_state=seed).fit_transform(coded)),
}


def score(truth, imputed, mask):
    return nrmse(truth, imputed, mask), pfc(truth, imputed, mask)


def main() -> None:
    print(f"{SHARE:.0%} of cells hidden at random, mean over {SEEDS} seeds; "
          f"forests: {TREES} trees, at least {LEAF} rows a leaf")
    print(f"{'table':<14}{'imputer':<17}{'mervo nrmse':>12}{'sklearn nrmse':>14}{'ratio':>7}"
          f"{'mervo pfc':>11}{'sklearn pfc':>12}")
    for table, load in TABLES.items():
        truth = load()
        codes = Codes(truth)
        has_text = bool(text_columns(truth))
        for name, (ours, theirs) in PAIRS.items():
            scores = []
            for seed in range(SEEDS):
                holed, mask = hide(truth, SHARE, seed)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")  # experimental and encoding notices
                    mine = ours().fit(holed).transform(holed)
                    other = codes.decode(theirs(codes, codes.encode(holed), seed))
                scores.append(score(truth, mine, mask) + score(truth, other, mask))
            a_nr, a_pfc, b_nr, b_pfc = (np.mean([s[k] for s in scores]) if has_text or k % 2 == 0 else None
                                        for k in range(4))
            pfcs = f"{a_pfc:>11.3f}{b_pfc:>12.3f}" if has_text else f"{'-':>11}{'-':>12}"
            print(f"{table:<14}{name:<17}{a_nr:>12.4f}{b_nr:>14.4f}{a_nr / b_nr:>7.3f}{pfcs}", flush=True)


if __name__ == "__main__":
    main()
