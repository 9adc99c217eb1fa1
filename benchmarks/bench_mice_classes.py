"""Mice's text columns beside scikit-learn's IterativeImputer: the share of
hidden text cells imputed wrongly (PFC) on iris and the Palmer penguins, with
10%, 20% and 30% of the cells hidden at random, averaged over 100 seeds, with
the mean paired difference and its standard error.

mervo reads the text columns as text (`encoding`) and fills them with its
softmax classifier; scikit-learn gets them as codes and its results rounded to
the nearest code."""
import warnings

import numpy as np

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # recent releases say the import is no longer needed
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer

import mervo
from real_tables import Codes, hide, iris, penguins, pfc

SHARES = (0.1, 0.2, 0.3)
SEEDS = 100
MAX_ITER = 10


def main() -> None:
    print(f"PFC of Mice(max_iter={MAX_ITER}) and IterativeImputer(max_iter={MAX_ITER}), mean over {SEEDS} seeds")
    print(f"{'table':<10}{'hidden':>7}{'mervo':>8}{'sklearn':>9}{'difference':>17}")
    for name, load in (("iris", iris), ("penguins", penguins)):
        truth = load()
        codes = Codes(truth)
        for share in SHARES:
            ours, theirs = [], []
            for seed in range(SEEDS):
                holed, mask = hide(truth, share, seed)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")  # encoding notices, convergence notices
                    mine = mervo.Mice(max_iter=MAX_ITER, encoding="label").fit(holed).transform(holed)
                    other = IterativeImputer(max_iter=MAX_ITER, random_state=seed).fit_transform(codes.encode(holed))
                ours.append(pfc(truth, mine, mask))
                theirs.append(pfc(truth, codes.decode(other), mask))
            gap = np.subtract(ours, theirs)
            spread = gap.std(ddof=1) / np.sqrt(SEEDS)
            print(f"{name:<10}{share:>7.0%}{np.mean(ours):>8.3f}{np.mean(theirs):>9.3f}"
                  f"{gap.mean():>+9.3f} ± {spread:.3f}", flush=True)


if __name__ == "__main__":
    main()
