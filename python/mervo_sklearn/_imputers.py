"""The five scikit-learn transformers, each a thin layer over its `mervo` class."""
from __future__ import annotations

from typing import Any, Literal, TypeAlias

import numpy as np

import mervo

from ._base import MervoImputer
from ._params import check_choice, check_integer, check_real, check_seed

Metric: TypeAlias = Literal["nan_euclid", "expected_distance", "gower"]
Weights: TypeAlias = Literal["uniform", "distance"]
Backend: TypeAlias = Literal["linear", "ridge", "pmm"]
PmmBackend: TypeAlias = Literal["linear", "ridge"]
RandomState: TypeAlias = int | np.random.RandomState | None

METRICS = ("nan_euclid", "expected_distance", "gower")
WEIGHTS = ("uniform", "distance")
BACKENDS = ("linear", "ridge", "pmm")
PMM_BACKENDS = ("linear", "ridge")

_COMMON_ATTRIBUTES = """
    imputer_ : mervo.{name}
        The fitted native imputer; it pickles with the transformer.
    encoded_ : bool
        Whether the table went through label encoding: it held text columns
        (or the imputer needs encoding, as ``KnnImputer(metric="gower")`` does).
    n_features_in_ : int
        Number of columns seen in `fit`.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names seen in `fit`, when they were all strings."""


def _attributes(name: str) -> str:
    return _COMMON_ATTRIBUTES.format(name=name)


class SimpleImputer(MervoImputer):
    """Fill each gap with its column's mean, or the most frequent text.

    Numeric columns are filled with the mean of their present cells; text
    columns (label-encoded on the way in, decoded on the way out) with their
    most frequent category. A column without any present cell stays NaN.
    `transform` works row by row.

    Attributes
    ----------{attributes}

    See Also
    --------
    ConstantImputer : one fixed value for every gap.
    sklearn.impute.SimpleImputer : scikit-learn's counterpart.

    Examples
    --------
    >>> import numpy as np
    >>> from mervo_sklearn import SimpleImputer
    >>> SimpleImputer().fit_transform(np.array([[1.0, np.nan], [3.0, 4.0]]))
    array([[1., 4.],
           [3., 4.]])
    """

    _native_class = mervo.SimpleImputer

    def __init__(self) -> None:
        pass

    def _settings(self) -> dict[str, Any]:
        return {}


class ConstantImputer(MervoImputer):
    """Fill every gap with one fixed value.

    `fit` learns nothing but the columns; `transform` copies the table and
    writes `value` into each gap, row by row. In a text column the value is
    taken as a category code (the category with that position in sorted
    order), so a number is the usual choice only for numeric tables.

    Parameters
    ----------
    value : float, default=0.0
        The fill value. Any real number, NaN and infinities included (NaN
        leaves the gaps as they are).

    Attributes
    ----------{attributes}

    See Also
    --------
    SimpleImputer : the column's mean or most frequent text.

    Examples
    --------
    >>> import numpy as np
    >>> from mervo_sklearn import ConstantImputer
    >>> ConstantImputer(value=-1.0).fit_transform(np.array([[np.nan, 2.0]]))
    array([[-1.,  2.]])
    """

    _native_class = mervo.ConstantImputer

    def __init__(self, *, value: float = 0.0) -> None:
        self.value = value

    def _settings(self) -> dict[str, Any]:
        return {"value": check_real("value", self.value)}


class KnnImputer(MervoImputer):
    """Fill each gap from the k nearest rows of the fitted table.

    `fit` keeps the table as the donors (and, for ``metric="gower"``, each
    column's span). For every gap, `transform` ranks the fitted rows that have
    a value in the gap's column by their distance to the row being filled and
    averages the values of the `k` nearest, with equal weights or weights of
    one over the distance. Ties in distance go to the earlier fitted row.
    `transform` works row by row; its cost grows with the product of the
    number of rows filled and the number of rows fitted.

    Parameters
    ----------
    k : int, default=5
        Number of donors per gap, at least 1. Fewer are used when fewer fitted
        rows have a value in the column.
    metric : {{"nan_euclid", "expected_distance", "gower"}}, default="nan_euclid"
        How rows are compared.

        - ``"nan_euclid"``: squared Euclidean distance over the columns
          present in both rows, scaled up by (columns / shared columns).
        - ``"expected_distance"``: Euclidean distance over the shared columns
          plus a penalty per column with a gap: max(v, 1 - v) where one row
          has the value v, 0.333 where both miss it (made for columns scaled
          to [0, 1]).
        - ``"gower"``: Gower's distance, for mixed tables: numeric columns
          compare by their difference over the column's fitted range, text
          columns by whether they are equal.
    weights : {{"uniform", "distance"}}, default="uniform"
        ``"uniform"`` averages the donors equally; ``"distance"`` weighs each
        by one over its distance (donors at distance 0 take all the weight).

    Attributes
    ----------{attributes}

    See Also
    --------
    sklearn.impute.KNNImputer : scikit-learn's counterpart.

    Examples
    --------
    >>> import numpy as np
    >>> from mervo_sklearn import KnnImputer
    >>> X = np.array([[1.0, np.nan], [1.1, 5.0], [9.0, 50.0]])
    >>> KnnImputer(k=1).fit_transform(X)
    array([[ 1. ,  5. ],
           [ 1.1,  5. ],
           [ 9. , 50. ]])
    """

    _native_class = mervo.KnnImputer

    def __init__(self, *, k: int = 5, metric: Metric = "nan_euclid", weights: Weights = "uniform") -> None:
        self.k = k
        self.metric = metric
        self.weights = weights

    def _settings(self) -> dict[str, Any]:
        return {
            "k": check_integer("k", self.k, low=1),
            "metric": check_choice("metric", self.metric, METRICS),
            "weights": check_choice("weights", self.weights, WEIGHTS),
        }

    def _always_encoded(self) -> bool:
        # Gower needs to know which columns are categories, which only the
        # encoded reading of a table tells, even when it has none.
        return bool(self.metric == "gower")


class Mice(MervoImputer):
    """Multiple imputation by chained equations: each column regressed on the others.

    `fit` fills the gaps with column means, then runs `max_iter` passes; in
    each pass every column with gaps is regressed, on the rows where it was
    observed, on all the other columns, and its gaps are overwritten with the
    predictions. Text columns are label-encoded and predicted by a
    logistic-regression classifier, which picks the most likely category.
    `fit` keeps the means and every pass's regressions; `transform` repeats
    the passes with them, predicting only. A column without any present
    value is neither modelled nor used as a feature.
    With ``backend="linear"`` or ``"ridge"``, `transform` works row by row;
    with ``"pmm"`` it draws donors at random in row order, so a row's result
    depends on the rows before it and on earlier calls.

    Parameters
    ----------
    max_iter : int, default=10
        Number of passes, at least 0 (0 keeps the mean fill).
    backend : {{"linear", "ridge", "pmm"}}, default="linear"
        The regression of numeric columns.

        - ``"linear"``: ordinary least squares with an intercept.
        - ``"ridge"``: least squares with an L2 penalty of `alpha`.
        - ``"pmm"``: predictive mean matching: a regression (`pmm_backend`)
          predicts, and the gap gets the observed value of a donor drawn at
          random among the five observed rows whose values are nearest to the
          prediction. Fills are always values seen in the column.
    alpha : float, default=1.0
        The ridge penalty, at least 0; used by ``backend="ridge"`` and by
        ``pmm_backend="ridge"``.
    pmm_backend : {{"linear", "ridge"}}, default="linear"
        The regression inside predictive mean matching; read only when
        ``backend="pmm"``.

    Attributes
    ----------{attributes}
    n_iter_ : int
        Number of passes run, equal to `max_iter`.

    See Also
    --------
    sklearn.impute.IterativeImputer : scikit-learn's counterpart.

    Examples
    --------
    >>> import numpy as np
    >>> from mervo_sklearn import Mice
    >>> X = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, np.nan], [4.0, 8.0]])
    >>> Mice().fit_transform(X)[2, 1].round(6)
    np.float64(6.0)
    """

    _native_class = mervo.Mice

    def __init__(
        self,
        *,
        max_iter: int = 10,
        backend: Backend = "linear",
        alpha: float = 1.0,
        pmm_backend: PmmBackend = "linear",
    ) -> None:
        self.max_iter = max_iter
        self.backend = backend
        self.alpha = alpha
        self.pmm_backend = pmm_backend

    def _settings(self) -> dict[str, Any]:
        return {
            "max_iter": check_integer("max_iter", self.max_iter, low=0),
            "backend": check_choice("backend", self.backend, BACKENDS),
            "alpha": check_real("alpha", self.alpha, low=0.0),
            "pmm_backend": check_choice("pmm_backend", self.pmm_backend, PMM_BACKENDS),
        }

    def _learned(self) -> None:
        self.n_iter_: int = int(self.max_iter)


class MissForest(MervoImputer):
    """Fill each column from the others with a random forest, iterated.

    `fit` fills the gaps with column means (most frequent category for text
    columns), then grows, for every column with present values, a forest that
    predicts it from all the other columns: regression trees for numbers,
    classification trees for text, each on a bootstrap sample, trying
    max(1, n_features / 3) columns per split. The gaps are refilled with the
    forests' predictions and the forests grown again on the new fill, for as
    long as the fill changes less from one round to the next (at most 10
    rounds). `transform` gives every row that holds the cells of a row seen by
    `fit` (gaps in the same places, the same values elsewhere) the fit's own
    filling of that row, so ``fit_transform(X)`` is the fit's filling of X.
    Any other row gets the means, then is refilled with the kept forests as
    many times as `fit` had rounds that improved. `transform` works row by
    row: a part of the fitted table, in any order, is filled as in the whole.

    Parameters
    ----------
    n_trees : int, default=15
        Trees per forest, at least 1.
    max_depth : int, default=15
        Greatest depth of a tree, at least 1.
    min_samples_leaf : int, default=5
        Fewest rows in a leaf, at least 1.
    random_state : int, RandomState instance or None, default=None
        Seeds the trees' bootstrap samples and split choices. An int in
        [0, 2**64 - 1] makes every `fit` give the same forests; None draws a
        seed from the operating system at each `fit`; a
        ``numpy.random.RandomState`` gives a seed drawn from it.

    Attributes
    ----------{attributes}

    See Also
    --------
    sklearn.impute.IterativeImputer : with a ``RandomForestRegressor``
        estimator, scikit-learn's counterpart.

    Notes
    -----
    The native class warns on every `fit` that it is experimental.

    Examples
    --------
    >>> import numpy as np
    >>> from mervo_sklearn import MissForest
    >>> X = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, np.nan], [4.0, 8.0]] * 5)
    >>> MissForest(random_state=0).fit_transform(X).shape  # doctest: +SKIP
    (20, 2)
    """

    _native_class = mervo.MissForest

    def __init__(
        self,
        *,
        n_trees: int = 15,
        max_depth: int = 15,
        min_samples_leaf: int = 5,
        random_state: RandomState = None,
    ) -> None:
        self.n_trees = n_trees
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.random_state = random_state

    def _settings(self) -> dict[str, Any]:
        return {
            "n_trees": check_integer("n_trees", self.n_trees, low=1),
            "max_depth": check_integer("max_depth", self.max_depth, low=1),
            "min_samples_leaf": check_integer("min_samples_leaf", self.min_samples_leaf, low=1),
            "seed": check_seed("random_state", self.random_state),
        }


for _cls in (SimpleImputer, ConstantImputer, KnnImputer, Mice, MissForest):
    _cls.__doc__ = (_cls.__doc__ or "").format(attributes=_attributes(_cls._native_class.__name__))
