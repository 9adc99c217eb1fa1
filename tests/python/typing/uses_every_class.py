"""Uses every class of mervo and mervo_sklearn as a typed program would; mypy
--strict must accept it, and it must run."""
from typing import Any, assert_type

import numpy as np
import pandas as pd
from numpy.typing import NDArray

import mervo
import mervo_sklearn

X: NDArray[np.float64] = np.array([[1.0, np.nan], [3.0, 4.0], [np.nan, 8.0], [2.0, 5.0]])
frame = pd.DataFrame({"city": ["Oslo", "Rome", None, "Rome"], "t": [1.0, np.nan, 3.0, 4.0]})

simple = mervo.SimpleImputer()
assert_type(simple.fit(X), mervo.SimpleImputer)
assert_type(simple.transform(X), NDArray[np.float64])
assert_type(mervo.SimpleImputer(encoding="label").fit(frame).transform(frame), pd.DataFrame)
texts: NDArray[Any] = mervo.SimpleImputer(encoding="label").fit(frame).transform(X.astype(object))

constant = mervo.ConstantImputer(value=-1)
assert_type(constant.fit(None).transform(X), NDArray[np.float64])
assert_type(mervo.ConstantImputer.zero(), mervo.ConstantImputer)

knn = mervo.KnnImputer(k=2, metric="expected_distance", weights="distance")
knn.k = 3
k: int = knn.k
filled: NDArray[np.float64] = knn.fit(X).transform(X)

mice = mervo.Mice(max_iter=3, backend="pmm", alpha=0.5, pmm_backend="ridge")
filled = mice.fit(X).transform(X)
forest = mervo.MissForest(n_trees=4, max_depth=5, min_samples_leaf=1, seed=3)
filled = forest.fit(X).transform(X)

layer: list[mervo_sklearn.SimpleImputer | mervo_sklearn.ConstantImputer | mervo_sklearn.KnnImputer
            | mervo_sklearn.Mice | mervo_sklearn.MissForest] = [
    mervo_sklearn.SimpleImputer(),
    mervo_sklearn.ConstantImputer(value=2.0),
    mervo_sklearn.KnnImputer(k=2, metric="gower", weights="uniform"),
    mervo_sklearn.Mice(max_iter=2, backend="ridge", alpha=1.0, pmm_backend="linear"),
    mervo_sklearn.MissForest(n_trees=3, max_depth=4, min_samples_leaf=1, random_state=0),
]
for imputer in layer:
    fitted = imputer.fit(X)
    out: NDArray[Any] | pd.DataFrame = fitted.transform(X)
    count: int = fitted.n_features_in_
    both = imputer.fit_transform(frame)
assert_type(mervo_sklearn.Mice().fit(X).n_iter_, int)
assert_type(mervo_sklearn.KnnImputer().fit(X), mervo_sklearn.KnnImputer)
