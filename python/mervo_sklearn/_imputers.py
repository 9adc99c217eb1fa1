"""The five scikit-learn transformers, each a thin layer over its `mervo` class."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal, TypeAlias

import numbers
import textwrap

import numpy as np
from numpy.typing import ArrayLike, NDArray

from sklearn.utils.validation import check_is_fitted  # type: ignore[import-untyped]

import mervo

from . import _engine
from ._base import ENCODING, MervoImputer, Output, Table, holds_words, limited
from ._multiple import as_tables, chain_frame, check_posterior
from ._fills import column_fills, write_fills
from ._out_of_bag import oob_by_column
from ._params import (
    check_bool,
    check_choice,
    check_integer,
    check_limit,
    check_real,
    check_seed,
    check_tol,
    limits_per_column,
)

if TYPE_CHECKING:
    import pandas as pd

Metric: TypeAlias = Literal["nan_euclid", "expected_distance", "gower"]
Weights: TypeAlias = Literal["uniform", "distance"]
Backend: TypeAlias = Literal["linear", "ridge", "pmm"]
PmmBackend: TypeAlias = Literal["linear", "ridge"]
RandomState: TypeAlias = int | np.random.RandomState | None
Strategy: TypeAlias = Literal["mean", "median", "most_frequent", "constant"]

METRICS = ("nan_euclid", "expected_distance", "gower")
WEIGHTS = ("uniform", "distance")
BACKENDS = ("linear", "ridge", "pmm")
PMM_BACKENDS = ("linear", "ridge")
INITIAL_STRATEGIES = ("mean", "median", "most_frequent", "constant")
IMPUTATION_ORDERS = ("ascending", "descending", "roman", "arabic", "random")
InitialStrategy: TypeAlias = Literal["mean", "median", "most_frequent", "constant"]
ImputationOrder: TypeAlias = Literal["ascending", "descending", "roman", "arabic", "random"]
Limit: TypeAlias = float | ArrayLike | None
STRATEGIES = ("mean", "median", "most_frequent", "constant")

# Native warnings this layer silences where they do not describe what it does.
ENCODING_INCOMPLETE = "Encoding Parameter is passed, but categorical handling is incomplete"
KNN_ENCODING = ("Passed Label encoding but didn't select a metric that supports categoricals! "
                "Please pass one of the metrics that support categoricals [gower]")

_COMMON_PARAMETERS = """
    missing_values : int, float, str, np.nan, None or pandas.NA, default=np.nan
        The marker of a gap. NaN, None and pandas.NA all stand for the usual
        gaps: NaN, and in a DataFrame any pandas missing marker. A number
        (such as -999) or a string (such as ``""``) makes the cells equal to
        it the gaps; a NaN cell is then refused, as scikit-learn refuses it.
    add_indicator : bool, default=False
        Append, after the filled columns, scikit-learn's `MissingIndicator`
        columns: one per column that had gaps in `fit`, True (1.0 in an
        array of numbers) where the cell was a gap. They are named
        ``missingindicator_<name>`` by `get_feature_names_out`.
    keep_empty_features : bool, default=False
{empty}"""

_KEEP_EMPTY = """What becomes of a column without any present cell in `fit`: False
drops it from the output ({empty}); True keeps it, its gaps filled with 0
unless said otherwise. The native `mervo` classes keep such a column and
leave its gaps as they are."""

_COMMON_ATTRIBUTES = """
    imputer_ : {name}
        The fitted native imputer; it pickles with the transformer.
    encoded_ : bool
        Whether the table went through label encoding: it held text columns
        (or the imputer needs encoding, as ``KnnImputer(metric="gower")`` does).
    indicator_ : sklearn.impute.MissingIndicator or None
        The indicator of gaps with ``add_indicator=True``; None otherwise.
    n_features_in_ : int
        Number of columns seen in `fit`.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names seen in `fit`, when they were all strings."""

_EMPTY = {
    "SimpleImputer": "with scikit-learn's warning at each `transform`; kept, it is filled with "
                     "`fill_value` under ``strategy=\"constant\"``",
    "ConstantImputer": "with scikit-learn's warning at each `transform`; kept, it is filled with `value`",
    "KnnImputer": "silently, as scikit-learn's `KNNImputer` does",
}
_EMPTY_DEFAULT = "with scikit-learn's warning at each `transform`"

_DTYPES = """
    A DataFrame comes back with the types it went in with: a ``category``
    column keeps its categories and their order and is filled with one of
    them ({category}); ``Int64`` and the other integer types get integer
    fills ({integer}); ``boolean`` and ``bool`` columns get a vote
    ({boolean}); ``string`` columns stay strings and narrow floats keep
    their width. Present cells come back unchanged."""


_N_JOBS = """
    n_jobs : int or None, default=None
        Most threads the native work of `fit` and `transform` runs on: None
        or -1 for every core, a positive count, or below -1 every core but
        ``-1 - n_jobs`` of them (at least one). Results never depend on it."""

_VERBOSE = """
    verbose : int, default=0
        Progress of the native work on long calls: 0 says nothing, 1 draws a
        progress bar ({progress}, the current column and the estimated time
        left; tqdm's when it is installed, so it renders in Jupyter, else a
        line on stderr), 2 writes a line on stderr per {line} with the time
        elapsed. A call shorter than about a second draws nothing; the
        results never depend on it."""


def _verbose(unit: str | None) -> str:
    if unit is None:
        return _VERBOSE.format(progress="the share done", line="column worked on")
    return _VERBOSE.format(progress=f"the {unit}es done" if unit.endswith("s") else f"the {unit}s done",
                           line=f"{unit} and column")


def _attributes(name: str) -> str:
    return _COMMON_ATTRIBUTES.format(name=name)


def _wrapped(text: str, indent: int) -> str:
    """`text` as one paragraph of a docstring, indented by `indent` spaces."""
    return textwrap.fill(" ".join(text.split()), 79, initial_indent=" " * indent, subsequent_indent=" " * indent)


def _parameters(name: str) -> str:
    empty = _KEEP_EMPTY.format(empty=_EMPTY.get(name, _EMPTY_DEFAULT))
    return _COMMON_PARAMETERS.format(empty=_wrapped(empty, 8))


class SimpleImputer(MervoImputer):
    """Fill each gap with its column's mean (or median, mode, constant), or the most frequent text.

    Numeric columns are filled with a statistic of their present cells,
    `strategy`; text columns (label-encoded on the way in, decoded on the way
    out) with their most frequent category, whatever the strategy.
    `transform` works row by row.
{dtypes}

    Parameters
    ----------
    strategy : {{"mean", "median", "most_frequent", "constant"}}, default="mean"
        The fill of numeric columns, as in scikit-learn: the mean or the
        median of the present cells, the most frequent value (the smallest
        of those tied), or `fill_value`.
    fill_value : float, str or None, default=None
        The fill under ``strategy="constant"``: a number fills the numeric
        columns (None: 0); a string fills the text columns (None: their most
        frequent category) and is refused beside numeric columns.{parameters}{verbose}{n_jobs}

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
    # The defaults also serve transformers pickled before these options existed.
    strategy: Strategy = "mean"
    fill_value: float | str | None = None
    _fills_: dict[int, object] = {}  # never written, only replaced

    def __init__(
        self,
        *,
        missing_values: Any = np.nan,
        strategy: Strategy = "mean",
        fill_value: float | str | None = None,
        add_indicator: bool = False,
        keep_empty_features: bool = False,
        verbose: int = 0,
        n_jobs: int | None = None,
    ) -> None:
        self.verbose = verbose
        self.n_jobs = n_jobs
        self.missing_values = missing_values
        self.strategy = strategy
        self.fill_value = fill_value
        self.add_indicator = add_indicator
        self.keep_empty_features = keep_empty_features

    def _settings(self) -> dict[str, Any]:
        check_choice("strategy", self.strategy, STRATEGIES)
        if self.fill_value is not None and not isinstance(self.fill_value, str):
            check_real("fill_value", self.fill_value)
        return {}

    def _empty_strategy(self) -> str | None:
        return str(self.strategy)

    def _empty_fill(self) -> float:
        numeric = self.strategy == "constant" and isinstance(self.fill_value, numbers.Real)
        return float(self.fill_value) if numeric else 0.0  # type: ignore[arg-type]

    def _learn_fills(self, table: Any, gaps: NDArray[np.bool_]) -> None:
        self._fills_ = column_fills(table, gaps, str(self.strategy), self.fill_value)

    def _writes_fills(self) -> bool:
        return bool(self._fills_)

    def _refill(self, out: Any, gaps: NDArray[np.bool_]) -> None:
        write_fills(out, gaps, self._fills_)


class ConstantImputer(MervoImputer):
    """Fill every gap with one fixed value.

    `fit` learns nothing but the columns; `transform` copies the table and
    writes `value` into each gap, row by row. In a text column the value is
    taken as a category code (the category with that position in sorted
    order), so a number is the usual choice only for numeric tables.
{dtypes}

    Parameters
    ----------
    value : float, default=0.0
        The fill value. Any real number, NaN and infinities included (NaN
        leaves the gaps as they are).{parameters}{verbose}{n_jobs}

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

    def __init__(
        self,
        *,
        value: float = 0.0,
        missing_values: Any = np.nan,
        add_indicator: bool = False,
        keep_empty_features: bool = False,
        verbose: int = 0,
        n_jobs: int | None = None,
    ) -> None:
        self.verbose = verbose
        self.n_jobs = n_jobs
        self.value = value
        self.missing_values = missing_values
        self.add_indicator = add_indicator
        self.keep_empty_features = keep_empty_features

    def _empty_strategy(self) -> str | None:
        return "constant"

    def _empty_fill(self) -> float:
        return float(self.value)

    def _silenced(self, table: Any) -> tuple[str, ...]:
        return (ENCODING_INCOMPLETE,)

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
{dtypes}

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
        by one over its distance (donors at distance 0 take all the weight).{parameters}{verbose}{n_jobs}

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

    def __init__(
        self,
        *,
        k: int = 5,
        metric: Metric = "nan_euclid",
        weights: Weights = "uniform",
        missing_values: Any = np.nan,
        add_indicator: bool = False,
        keep_empty_features: bool = False,
        verbose: int = 0,
        n_jobs: int | None = None,
    ) -> None:
        self.verbose = verbose
        self.n_jobs = n_jobs
        self.k = k
        self.metric = metric
        self.weights = weights
        self.missing_values = missing_values
        self.add_indicator = add_indicator
        self.keep_empty_features = keep_empty_features

    def _empty_strategy(self) -> str | None:
        return None

    def _silenced(self, table: Any) -> tuple[str, ...]:
        # The advice to use gower stands for text; codes of other categories are this layer's own.
        return () if holds_words(table) else (KNN_ENCODING,)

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

    `fit` fills the gaps with column means (or the `initial_strategy`), then
    runs `max_iter` passes (fewer when `tol` stops it early); in each pass
    every column is regressed in turn (left to right, or in the
    `imputation_order`), on the rows where it was observed, on all the other
    columns, and its gaps are overwritten with the predictions, clipped to
    [`min_value`, `max_value`]. Text columns are label-encoded and predicted by a
    logistic-regression classifier, which picks the most likely category.
    `fit` keeps the means and every pass's regressions; `transform` repeats
    the passes with them, predicting only. A column without any present
    value is neither modelled nor used as a feature.
{dtypes}

    With ``backend="linear"`` or ``"ridge"``, `transform` works row by row;
    with ``"pmm"`` it draws donors at random in row order, so a row's result
    depends on the rows before it and on earlier calls.

    With ``sample_posterior=True`` the passes draw instead of predicting, so
    that the filled tables carry the uncertainty of the fill (multiple
    imputation): `n_imputations` independent chains, each seeded from
    (`random_state`, chain number), run side by side, and
    `fit_transform_all` returns every chain's table, to be analysed one by one
    and pooled by Rubin's rules. In each pass:

    - numeric columns (``"linear"``, ``"ridge"``): Bayesian linear regression
      (the ``norm`` method): the residual variance is drawn as the residual
      sum of squares over a chi-square with (observed rows - coefficients)
      degrees of freedom, the coefficients from their normal posterior given
      it (ridge: with the penalty in the normal equations), and each gap gets
      the drawn prediction plus normal noise of the drawn spread;
    - ``"pmm"``: the coefficients are drawn as above for the rows to fill,
      the observed rows are keyed by the fitted coefficients, and each gap
      takes the value of one of its 5 nearest observed rows, drawn at random;
    - text columns: the softmax's coefficients are drawn from their normal
      approximation (the inverse Hessian at the optimum), then each category
      from the probabilities they give.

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
    sample_posterior : bool, default=False
        Draw each fill from its posterior predictive distribution instead of
        predicting it. False keeps the single deterministic (or, with PMM,
        fixed-seed) table of the native `mervo.Mice`. The chains visit every
        column in column order from the mean fill: `fit` refuses
        `min_value`, `max_value`, `initial_strategy`, `fill_value`,
        `imputation_order` and `skip_complete` other than their defaults
        beside it.
    n_imputations : int, default=1
        Number of chains, and of tables `fit_transform_all` and
        `transform_all` return; in [1, 2**20]. More than one needs
        ``sample_posterior=True``.
    random_state : int, RandomState instance or None, default=None
        Seeds the draws: predictive mean matching's donors and the
        ``imputation_order="random"`` shuffles, or, with
        ``sample_posterior=True``, every draw. An int in [0, 2**64 - 1] makes
        every `fit` draw the same; a ``numpy.random.RandomState`` gives a
        seed drawn from it. None: with ``sample_posterior=True``, a seed
        drawn from the operating system at each `fit`; otherwise the fixed
        streams of the native `mervo.Mice` (so the default keeps its tables).
    min_value : float or array-like of shape (n_features,), default=None
        Lower bound of the fills of numeric columns, one for all or one per
        column (None: -inf): each pass clips its predictions before the next
        column is regressed, as `transform` does when it replays the passes.
        Text columns are never bounded.
    max_value : float or array-like of shape (n_features,), default=None
        Upper bound, as `min_value` (None: +inf); each must lie above its
        ``min_value``.
    initial_strategy : {{"mean", "median", "most_frequent", "constant"}}, default="mean"
        The fill the first pass starts from. Under any but ``"mean"`` text
        columns start from their most frequent category (under ``"mean"``,
        from the mean of their codes, as the native `mervo.Mice` does).
    fill_value : float or None, default=None
        The start of numeric columns under ``initial_strategy="constant"``;
        None means 0.
    imputation_order : {{"ascending", "descending", "roman", "arabic", "random"}}, default="roman"
        The order of the columns within a pass: ``"roman"`` left to right,
        ``"arabic"`` right to left, ``"ascending"`` fewest gaps first (ties
        left to right), ``"descending"`` the reverse of ``"ascending"``,
        ``"random"`` shuffled afresh each pass (see `random_state`).
    skip_complete : bool, default=False
        Columns without gaps in `fit` are features only, never regressed;
        gaps they have in `transform` keep the initial fill.
    tol : float, default=0.0
        Early stop, as scikit-learn defines it: `fit` stops after the first
        pass whose largest change of a row (the sum over its columns of how
        much each fill moved) lies below ``tol`` times the largest magnitude
        among the present cells. At least 0; 0 (unlike scikit-learn's 1e-3)
        runs every pass. Read only without ``sample_posterior``, as in
        scikit-learn.{parameters}{verbose}{n_jobs}

    Attributes
    ----------{attributes}
    n_iter_ : int
        Number of passes run: `max_iter`, or fewer when `tol` stopped the fit
        early. `transform` replays that many.
    chains_ : pandas.DataFrame
        Only with ``sample_posterior=True``: one row per chain (``imputation``,
        from 0, the position in the list `fit_transform_all` returns), pass
        (``iteration``, from 1) and column with gaps (``column``, its name or
        position): the ``mean`` and the standard deviation (``std``, n - 1) of
        the cells that pass filled, codes for text columns (R mice's
        ``chainMean`` and ``chainVar``). Chains that have mixed wander around
        the same level; a trend over the passes asks for more of them.

    See Also
    --------
    sklearn.impute.IterativeImputer : scikit-learn's counterpart.

    Notes
    -----
    `transform` returns chain 0's table and `transform_all` every chain's: new
    rows are filled by replaying each chain's drawn regressions pass by pass,
    with noise (and donors) drawn afresh from a stream of the chain's seed, so
    the same call on the same fitted model gives the same tables. With
    ``sample_posterior=True``, `fit_transform` is `fit` then `transform`; the
    tables of `fit` itself come from `fit_transform_all`. A model fitted
    with ``backend="pmm"`` keeps the fitted table and each chain's fills, as
    the donors of `transform`.

    Examples
    --------
    >>> import numpy as np
    >>> from mervo_sklearn import Mice
    >>> X = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, np.nan], [4.0, 8.0]])
    >>> Mice().fit_transform(X)[2, 1].round(6)
    np.float64(6.0)
    >>> tables = Mice(sample_posterior=True, n_imputations=5, random_state=0).fit_transform_all(X)
    >>> len(tables)
    5
    """

    _native_class = mervo.Mice
    _progress_unit = "pass"

    def __init__(
        self,
        *,
        max_iter: int = 10,
        backend: Backend = "linear",
        alpha: float = 1.0,
        pmm_backend: PmmBackend = "linear",
        sample_posterior: bool = False,
        n_imputations: int = 1,
        random_state: RandomState = None,
        min_value: Limit = None,
        max_value: Limit = None,
        initial_strategy: InitialStrategy = "mean",
        fill_value: float | None = None,
        imputation_order: ImputationOrder = "roman",
        skip_complete: bool = False,
        tol: float = 0.0,
        missing_values: Any = np.nan,
        add_indicator: bool = False,
        keep_empty_features: bool = False,
        verbose: int = 0,
        n_jobs: int | None = None,
    ) -> None:
        self.verbose = verbose
        self.n_jobs = n_jobs
        self.missing_values = missing_values
        self.add_indicator = add_indicator
        self.keep_empty_features = keep_empty_features
        self.max_iter = max_iter
        self.backend = backend
        self.alpha = alpha
        self.pmm_backend = pmm_backend
        self.sample_posterior = sample_posterior
        self.n_imputations = n_imputations
        self.random_state = random_state
        self.min_value = min_value
        self.max_value = max_value
        self.initial_strategy = initial_strategy
        self.fill_value = fill_value
        self.imputation_order = imputation_order
        self.skip_complete = skip_complete
        self.tol = tol

    def _settings(self) -> dict[str, Any]:
        settings: dict[str, Any] = {
            "max_iter": check_integer("max_iter", self.max_iter, low=0),
            "backend": check_choice("backend", self.backend, BACKENDS),
            "alpha": check_real("alpha", self.alpha, low=0.0),
            "pmm_backend": check_choice("pmm_backend", self.pmm_backend, PMM_BACKENDS),
        }
        posterior, m = check_posterior(self.sample_posterior, self.n_imputations)
        seed = check_seed("random_state", self.random_state)
        chain = self._chain_options()
        tol = chain.pop("tol", 0.0)
        if posterior:
            if chain:
                raise ValueError(
                    f"{', '.join(sorted(chain))} cannot be combined with sample_posterior=True: the chains "
                    "of multiple imputation draw from every column in column order, from the mean fill"
                )
            settings["n_imputations"] = m
            settings["seed"] = seed
        elif chain or tol or seed is not None:
            settings.update(chain, tol=tol, seed=seed)
        return settings

    def _chain_options(self) -> dict[str, Any]:
        """The chained-equation options that differ from mervo.Mice's fixed ones, checked."""
        given = {
            "min_value": check_limit("min_value", self.min_value),
            "max_value": check_limit("max_value", self.max_value),
            "initial_strategy": check_choice("initial_strategy", self.initial_strategy, INITIAL_STRATEGIES),
            "fill_value": 0.0 if self.fill_value is None else check_real("fill_value", self.fill_value),
            "imputation_order": check_choice("imputation_order", self.imputation_order, IMPUTATION_ORDERS),
            "skip_complete": check_bool("skip_complete", self.skip_complete),
            "tol": check_tol(self.tol),
        }
        fixed = {"min_value": None, "max_value": None, "initial_strategy": "mean", "fill_value": 0.0,
                 "imputation_order": "roman", "skip_complete": False, "tol": 0.0}
        if given["initial_strategy"] != "constant":
            given["fill_value"] = 0.0  # read only by "constant"
        def changed(value: Any, default: Any) -> bool:
            if default is None or isinstance(value, np.ndarray):
                return value is not None
            return bool(value != default)

        return {name: value for name, value in given.items() if changed(value, fixed[name])}

    def _native(self, settings: dict[str, Any], encoded: bool) -> Any:
        encoding = ENCODING if encoded else None
        if "n_imputations" in settings:
            return _engine.Chains(**settings, encoding=encoding)
        if "seed" not in settings:
            return mervo.Mice(**settings, encoding=encoding)
        chain = dict(settings)
        if "min_value" in chain or "max_value" in chain:
            chain["min_value"], chain["max_value"] = limits_per_column(
                chain.pop("min_value", None), chain.pop("max_value", None), self.n_features_in_)
        chain["skip_complete"] = int(chain.get("skip_complete", False))
        return _engine.SingleChain(**chain, encoding=encoding)

    def _learned(self) -> None:
        if isinstance(self.imputer_, _engine.SingleChain):
            self.n_iter_: int = self.imputer_.passes_run()[0]
        else:
            self.n_iter_ = int(self.max_iter)
        if isinstance(self.imputer_, _engine.Chains):
            names = getattr(self, "feature_names_in_", None)
            self.chains_: pd.DataFrame = chain_frame(
                self.imputer_.trace(), names, int(self.n_imputations), self.n_iter_)
        elif hasattr(self, "chains_"):
            del self.chains_

    def fit_transform_all(self, X: Table, y: object = None) -> list[Output]:
        """Fit, and return every chain's completed table of `X`.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The table, with NaN (or, in a DataFrame, any pandas missing
            marker) in its gaps.
        y : None
            Ignored.

        Returns
        -------
        tables : list of `n_imputations` ndarrays or DataFrames
            Chain by chain, the table with its gaps filled by that chain's
            last pass. A DataFrame comes back as DataFrames with its index
            and columns; an array as arrays (object dtype with text columns).
        """
        def run(imputer: Any, data: Any) -> list[Any]:
            if isinstance(imputer, _engine.Chains):
                return list(imputer.fit_transform_all(data))
            return [imputer.fit(data).transform(data)]

        results, table = self._fit_native(X, run)
        return self._tables(results, table)

    def transform_all(self, X: Table) -> list[Output]:
        """Every chain's completion of `X`, a table with the columns seen in `fit`.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The table to fill.

        Returns
        -------
        tables : list of `n_imputations` ndarrays or DataFrames
            As `fit_transform_all` returns them; chain 0's is what
            `transform` returns.
        """
        check_is_fitted(self)
        verbose = self._verbosity()
        table, data = self._read(X)
        threads = self._threads()
        with self._report(verbose, "transform_all"):
            if isinstance(self.imputer_, _engine.Chains):
                results = limited(threads, self.imputer_.transform_all, data)
            else:
                results = [limited(threads, self.imputer_.transform, data)]
        return self._tables(results, table)

    def _tables(self, results: list[Any], table: Any) -> list[Output]:
        """Each native result in the caller's form, from one gap mask of `table`."""
        gaps = self._output_gaps(table)
        return as_tables(results, table, lambda result, frame: self._shape(result, table, gaps, frame=frame))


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
{dtypes}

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
        ``numpy.random.RandomState`` gives a seed drawn from it.{parameters}{verbose}{n_jobs}

    Attributes
    ----------{attributes}
    oob_error_ : pandas.Series or dict
        The out-of-bag estimate of the fill's error, per column (a Series
        indexed by `feature_names_in_` when the table had string column
        names, else a dict by column position): for a numeric column the normalised root mean squared
        error, sqrt(mean((observed - predicted)**2) / variance of the
        observed values), for a text column the proportion falsely
        classified. Each observed cell is predicted by the trees of the
        kept (last) round whose bootstrap sample left its row out, averaged
        (numbers) or by majority vote (text), and compared with its value.
        NaN for a column without trees.
    oob_nrmse_ : float
        The out-of-bag NRMSE over the numeric columns with gaps, as R's
        missForest reports it: sqrt(mean of their mean squared errors /
        variance of all their observed cells together); NaN without such
        columns.
    oob_pfc_ : float
        The out-of-bag proportion falsely classified over the text columns
        with gaps: the mean of their proportions; NaN without such columns.

    See Also
    --------
    sklearn.impute.IterativeImputer : with a ``RandomForestRegressor``
        estimator, scikit-learn's counterpart.

    Examples
    --------
    >>> import numpy as np
    >>> from mervo_sklearn import MissForest
    >>> X = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, np.nan], [4.0, 8.0]] * 5)
    >>> MissForest(random_state=0).fit_transform(X).shape  # doctest: +SKIP
    (20, 2)
    """

    _native_class = mervo.MissForest
    _progress_unit = "round"

    def __init__(
        self,
        *,
        n_trees: int = 15,
        max_depth: int = 15,
        min_samples_leaf: int = 5,
        random_state: RandomState = None,
        missing_values: Any = np.nan,
        add_indicator: bool = False,
        keep_empty_features: bool = False,
        verbose: int = 0,
        n_jobs: int | None = None,
    ) -> None:
        self.verbose = verbose
        self.n_jobs = n_jobs
        self.missing_values = missing_values
        self.add_indicator = add_indicator
        self.keep_empty_features = keep_empty_features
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

    def _native(self, settings: dict[str, Any], encoded: bool) -> Any:
        # The engine's MissForest fills as mervo.MissForest does and keeps the out-of-bag error.
        return _engine.EstimatedForest(**settings, encoding=ENCODING if encoded else None)

    def _learned(self) -> None:
        if not isinstance(self.imputer_, _engine.EstimatedForest):
            for name in ("oob_error_", "oob_nrmse_", "oob_pfc_"):
                self.__dict__.pop(name, None)
            return
        errors, _, nrmse, pfc = self.imputer_.oob_error()
        self.oob_error_: pd.Series | dict[int, float] = oob_by_column(errors, getattr(self, "feature_names_in_", None))
        self.oob_nrmse_: float = nrmse
        self.oob_pfc_: float = pfc


_FILLS = {
    "SimpleImputer": ("the most frequent", "the statistic rounded half to even", "the most frequent value"),
    "ConstantImputer": ("the category at position `value`", "`value` rounded half to even",
                        "`value` rounded and held to 0 or 1"),
    "KnnImputer": ("the donors' most frequent category", "the donors' average rounded half to even",
                   "the donors' majority, ties to False"),
    "Mice": ("the classifier's most likely category, or a drawn one", "the prediction rounded half to even, "
             "or under PMM an observed value", "the prediction rounded and held to 0 or 1"),
    "MissForest": ("the classification forest's vote", "the regression forest's prediction rounded half to even",
                   "the forest's vote"),
}

def _indented_like(doc: str, text: str) -> str:
    """`text`, written with four spaces, at the indentation of `doc`'s
    sections (Python 3.13 strips docstrings' indentation when compiling)."""
    return text if "\n    Attributes\n" in doc else textwrap.dedent(text)


for _cls in (SimpleImputer, ConstantImputer, KnnImputer, Mice, MissForest):
    _doc = _cls.__doc__ or ""
    _name = _cls._native_class.__name__
    _native_name = "mervo_sklearn._engine.EstimatedForest" if _cls is MissForest else f"mervo.{_name}"
    _category, _integer, _boolean = _FILLS[_name]
    _cls.__doc__ = _doc.format(
        attributes=_indented_like(_doc, _attributes(_native_name)),
        parameters=_indented_like(_doc, _parameters(_name)),
        verbose=_indented_like(_doc, _verbose(_cls._progress_unit)),
        n_jobs=_indented_like(_doc, _N_JOBS),
        dtypes="\n" + _indented_like(_doc, _wrapped(_DTYPES.format(category=_category, integer=_integer,
                                                                  boolean=_boolean), 4)))
