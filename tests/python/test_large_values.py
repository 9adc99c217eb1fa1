"""Large finite values: every mean the imputers take of observed values stays
finite and inside the range of those values."""
import numpy as np
import pytest

import mervo
from support import fitted

nan = np.nan
top = np.finfo(np.float64).max

IMPUTERS = {
    "simple": lambda: mervo.SimpleImputer(),
    "knn uniform": lambda: mervo.KnnImputer(k=3),
    "knn distance": lambda: mervo.KnnImputer(k=3, weights="distance"),
    "missforest": lambda: mervo.MissForest(n_trees=20, min_samples_leaf=1, seed=0),
}

TABLES = {
    "three 1e308": [[1e308], [1e308], [1e308], [nan]],
    "the largest double": [[top, 1.0], [top, 2.0], [top, 3.0], [nan, 4.0]],
    "mixed signs": [[1e308, -1e308], [-1e308, nan], [nan, 1e308], [1e308, 3.0]],
    "negative": [[-1e308, 1.0], [-1.7e308, nan], [nan, 2.0], [-1.5e308, 3.0]],
}


@pytest.mark.parametrize("table", TABLES.values(), ids=TABLES.keys())
@pytest.mark.parametrize("make", IMPUTERS.values(), ids=IMPUTERS.keys())
def test_gaps_get_finite_values_within_the_observed_range(make, table):
    X = np.array(table)
    out = fitted(make, X).transform(X)
    gaps = np.isnan(X)
    assert np.isfinite(out).all()
    np.testing.assert_array_equal(out[~gaps], X[~gaps])
    low, high = np.nanmin(X, axis=0), np.nanmax(X, axis=0)
    for i, j in zip(*np.nonzero(gaps)):
        assert low[j] <= out[i, j] <= high[j]


def test_mean_stays_inside_the_values_despite_rounding():
    # 0.1 three times sums to 0.30000000000000004, a third of which is above 0.1.
    X = np.array([[0.1], [0.1], [0.1], [nan]])
    assert mervo.SimpleImputer().fit(X).transform(X)[3, 0] == 0.1
