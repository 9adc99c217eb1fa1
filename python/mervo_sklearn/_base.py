"""The frame the five transformers share: input checks, the road a table takes
through the native imputer (float64 array, or text label-encoded), and the
shape of the output."""
from __future__ import annotations

import re
import sys
import warnings
from abc import abstractmethod
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import TYPE_CHECKING, Any, ClassVar, Protocol, Self, TypeAlias

import numpy as np
from numpy.typing import ArrayLike, NDArray
from scipy import sparse  # type: ignore[import-untyped]
from sklearn import get_config  # type: ignore[import-untyped]
from sklearn.base import BaseEstimator, TransformerMixin  # type: ignore[import-untyped]
from sklearn.impute import MissingIndicator  # type: ignore[import-untyped]
from sklearn.utils.validation import (  # type: ignore[import-untyped]
    _check_feature_names_in,
    check_is_fitted,
    validate_data,
)

from ._fills import fill
from ._dtypes import for_native, needs_restoring, restore
from ._gaps import check_missing_values, gap_mask, is_nan_marker, with_gaps
from . import _engine
from ._params import check_bool, check_integer, check_n_jobs
from ._progress import Report

if TYPE_CHECKING:
    import pandas as pd

    Table: TypeAlias = ArrayLike | pd.DataFrame
    Output: TypeAlias = NDArray[Any] | pd.DataFrame
else:
    Table = Output = Any

# Any string switches the native label encoding on; its content is not kept.
ENCODING = "label"


class NativeImputer(Protocol):
    """What the wrapper uses of a `mervo` class."""

    def fit(self, data: Any, /) -> Any: ...
    def transform(self, data: Any, /) -> Any: ...


def limited(threads: int | None, function: Callable[..., Any], *args: Any) -> Any:
    """function(*args), its native work on at most `threads` threads (None: every core)."""
    if threads is None:
        return function(*args)
    return _engine.with_threads(threads, function, *args)


def _is_dataframe(X: object) -> bool:
    """Whether `X` is a pandas DataFrame (pandas is imported only by its users)."""
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(X, pandas.DataFrame)


def holds_text(X: object) -> bool:
    """Whether a table has a column that is not numbers: strings, objects that
    are not numbers, categories or dates. Such a table goes to the native
    imputer as it is, with label encoding on."""
    if _is_dataframe(X):
        from pandas.api.types import is_bool_dtype, is_numeric_dtype

        return not all(is_numeric_dtype(d) or is_bool_dtype(d) for d in X.dtypes)  # type: ignore[attr-defined]
    if sparse.issparse(X):
        return False  # refused with scikit-learn's own message
    try:
        array = np.asarray(X)
    except (TypeError, ValueError):
        return False  # ragged or odd input: scikit-learn's check names the fault
    if array.dtype.kind in "USa":
        return True
    if array.dtype.kind != "O":
        return False
    try:
        array.astype(np.float64)
    except (TypeError, ValueError):
        return True
    return False


def _check_dataframe(X: pd.DataFrame) -> None:
    """The checks scikit-learn makes of an array, for a frame passed on whole."""
    rows, cols = X.shape
    if rows == 0 or cols == 0:
        what = "0 sample(s)" if rows == 0 else "0 feature(s)"
        least = "a minimum of 1 is required"
        raise ValueError(f"Found array with {what} (shape=({rows}, {cols})) while {least}.")
    numbers = X.select_dtypes(include="number")
    if numbers.shape[1] and np.isinf(numbers.to_numpy(dtype=np.float64, na_value=np.nan)).any():
        raise ValueError("Input X contains infinity or a value too large for dtype('float64').")


class MervoImputer(TransformerMixin, BaseEstimator):  # type: ignore[misc]
    """Base of the five transformers: `fit` checks the parameters, builds a new
    native imputer and fits it; `transform` hands the table to it.

    Every class shares three of scikit-learn's options, set by its
    constructor: `missing_values` (the marker of a gap), `add_indicator`
    (missing-indicator columns appended) and `keep_empty_features` (columns
    without any present cell in `fit` kept and filled, or dropped)."""

    #: The `mervo` class wrapped.
    _native_class: ClassVar[Any]
    #: The container `set_output` chose for `transform`; None defers to `sklearn.get_config()`.
    _transform_output: str | None = None
    #: What a pass of the native work is called in progress reports; None for work of one pass.
    _progress_unit: ClassVar[str | None] = None
    verbose: int = 0

    # The defaults also serve transformers pickled before these options existed.
    missing_values: object = np.nan
    add_indicator: bool = False
    keep_empty_features: bool = False

    imputer_: NativeImputer
    encoded_: bool
    indicator_: MissingIndicator | None = None
    #: Columns without any present cell in `fit`.
    _empty_columns_: NDArray[np.bool_]
    n_features_in_: int
    feature_names_in_: NDArray[np.object_]

    def __setstate__(self, state: dict[str, Any]) -> None:
        super().__setstate__(state)
        if "imputer_" in state and "_empty_columns_" not in state:
            # Pickled before empty columns were dropped: it kept them all.
            self._empty_columns_ = np.zeros(self.n_features_in_, bool)
            self.keep_empty_features = True

    @abstractmethod
    def _settings(self) -> dict[str, Any]:
        """The native constructor's arguments, checked; `encoding` excepted."""

    def _threads(self) -> int | None:
        """The thread limit `n_jobs` asks for, checked; None for every core."""
        return check_n_jobs(getattr(self, "n_jobs", None))

    def _always_encoded(self) -> bool:
        """Whether even a table of numbers must take the encoded road."""
        return False

    def _learned(self) -> None:
        """Sets the attributes of what `fit` learned beyond the native imputer."""

    def _learn_fills(self, table: Any, gaps: NDArray[np.bool_]) -> None:
        """Learns the fills the transformer writes itself, over the native ones."""

    def _writes_fills(self) -> bool:
        """Whether `_refill` has fills of its own to write."""
        return False

    def _refill(self, out: Any, gaps: NDArray[np.bool_]) -> None:
        """Writes the fills of `_learn_fills` into the native result `out`."""

    def _empty_strategy(self) -> str | None:
        """The strategy named by the warning on columns without any present
        cell; None drops them silently, as scikit-learn's `KNNImputer` does."""
        return "mean"

    def _silenced(self, table: Any) -> tuple[str, ...]:
        """Native warnings that do not describe what this layer does with `table`."""
        return ()

    def _empty_fill(self) -> float:
        """The fill of a column without any present cell in `fit`, with
        ``keep_empty_features=True``: 0, or the constant of a constant fill."""
        return 0.0

    def _native(self, settings: dict[str, Any], encoded: bool) -> Any:
        """A new native imputer for checked `settings`."""
        return self._native_class(**settings, encoding=ENCODING if encoded else None)

    def fit(self, X: Table, y: object = None) -> Self:
        """Learn what the imputer needs from `X`.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            The table, with NaN (or, in a DataFrame, any pandas missing
            marker) in its gaps. Columns of text are label-encoded.
        y : None
            Ignored; accepted for compatibility with scikit-learn pipelines.

        Returns
        -------
        self : object
            The fitted transformer.
        """
        self._fit_native(X, lambda imputer, data: imputer.fit(data))
        return self

    def _fit_native(self, X: Table, run: Callable[[Any, Any], Any]) -> tuple[Any, Any]:
        """Reads `X`, makes a new native imputer, and returns what `run(imputer,
        data)` gives, which must fit it, with `X` as `_shape` reads it (its
        `missing_values` made gaps); the model is kept only once that succeeds."""
        settings = self._settings()
        check_missing_values(self.missing_values)
        check_bool("add_indicator", self.add_indicator)
        check_bool("keep_empty_features", self.keep_empty_features)
        verbose = self._verbosity()
        threads = self._threads()
        table = with_gaps(X, self.missing_values)
        encoded = self._always_encoded() or holds_text(table)
        with self._kept_on_failure():
            data = self._validated(table, encoded, reset=True)
            gaps = gap_mask(table)
            with silenced(self._silenced(table)), self._report(verbose, "fit"):
                imputer = self._native(settings, encoded)
                result = limited(threads, run, imputer, data)
        # Set only once the native fit succeeded, so a failed fit keeps the old model.
        self.imputer_ = imputer
        self.encoded_ = encoded
        self._empty_columns_ = gaps.all(axis=0)
        self.indicator_ = None
        if self.add_indicator:
            self.indicator_ = MissingIndicator(error_on_new=False).fit(_marked(gaps))
        self._learn_fills(table, gaps)
        self._learned()
        return result, table

    @contextmanager
    def _kept_on_failure(self) -> Iterator[None]:
        """The input checks record the columns they saw; a fit that fails or is
        interrupted (Ctrl-C) after them puts back those of the last fit."""
        names = ("n_features_in_", "feature_names_in_")
        saved = {name: self.__dict__[name] for name in names if name in self.__dict__}
        try:
            yield
        except BaseException:
            for name in names:
                self.__dict__.pop(name, None)
            self.__dict__.update(saved)
            raise

    def transform(self, X: Table) -> Output:
        """Fill the gaps of `X`.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            A table with the columns seen in `fit`.

        Returns
        -------
        X_filled : ndarray or DataFrame of shape (n_samples, n_features)
            A new table: float64 for numbers, object dtype when text columns
            are present, a DataFrame (with the input's index) under
            ``set_output(transform="pandas")``.
        """
        check_is_fitted(self)
        verbose = self._verbosity()
        threads = self._threads()
        table, data = self._read(X)
        with silenced(self._silenced(X)), self._report(verbose, "transform"):
            filled = limited(threads, self.imputer_.transform, data)
        return self._shape(filled, table, self._output_gaps(table))

    def _verbosity(self) -> int:
        """The checked `verbose`."""
        return check_integer("verbose", self.verbose, low=0)

    def _report(self, verbose: int, method: str) -> Report:
        """The progress report of one native call of `method`, by `verbose`."""
        names = getattr(self, "feature_names_in_", None)
        return Report(verbose, f"{type(self).__name__}.{method}", self._progress_unit,
                      None if names is None else list(names))

    def _read(self, X: Table) -> tuple[Any, Any]:
        """(`X` with its `missing_values` made gaps, as `_shape` reads it; the
        table to hand to the fitted native imputer)."""
        table = with_gaps(X, self.missing_values)
        return table, self._validated(table, self.encoded_, reset=False)

    def _validated(self, X: Table, encoded: bool, *, reset: bool) -> Any:
        """`X` after scikit-learn's checks (which also set or compare
        `n_features_in_` and `feature_names_in_`)."""
        if not encoded:
            return validate_data(self, X, reset=reset, dtype=np.float64, ensure_all_finite="allow-nan")
        if _is_dataframe(X):
            # A frame goes on whole so its column types and missing markers are read natively.
            validate_data(self, X, reset=reset, skip_check_array=True)
            _check_dataframe(X)  # type: ignore[arg-type]
            return for_native(X)
        return validate_data(self, X, reset=reset, dtype=object, ensure_all_finite="allow-nan")

    def get_feature_names_out(self, input_features: ArrayLike | None = None) -> NDArray[np.object_]:
        """Names of the columns `transform` gives.

        Parameters
        ----------
        input_features : array-like of str or None, default=None
            The input's column names; None takes `feature_names_in_`, or
            ``x0, x1, ...`` without them.

        Returns
        -------
        feature_names_out : ndarray of str objects
            The input's names, less the columns dropped for having no present
            value in `fit`, then ``missingindicator_<name>`` for each
            indicator column.
        """
        check_is_fitted(self, "n_features_in_")
        names = _check_feature_names_in(self, input_features)
        kept = names[self._kept_columns()]
        if self.indicator_ is None:
            return kept  # type: ignore[no-any-return]
        return np.concatenate([kept, self.indicator_.get_feature_names_out(names)])

    def _kept_columns(self) -> NDArray[np.bool_]:
        if self.keep_empty_features:
            return np.ones(self.n_features_in_, bool)
        return ~self._empty_columns_

    def set_output(self, *, transform: str | None = None) -> Self:
        """Set the output container of `transform` and `fit_transform`.

        Parameters
        ----------
        transform : {"default", "pandas", "polars"}, default=None
            ``"default"``: arrays; ``"pandas"``: a DataFrame with the input's
            index (and, for a DataFrame with text, its column types);
            ``"polars"``: a polars DataFrame; None: unchanged.

        Returns
        -------
        self : estimator instance
            The transformer itself.
        """
        super().set_output(transform=transform)
        # Kept beside scikit-learn's own record, which has no public reader.
        if transform is not None:
            self._transform_output = transform
        return self

    def __sklearn_clone__(self) -> Self:
        """A clone that keeps the container `set_output` chose."""
        twin: Self = super().__sklearn_clone__()
        if "_transform_output" in vars(self):
            twin._transform_output = self._transform_output
        return twin

    def _pandas_output(self) -> bool:
        """Whether `transform` is to give a pandas DataFrame: the transformer's
        own `set_output`, or else the global `transform_output`."""
        chosen = self._transform_output or get_config()["transform_output"]
        return bool(chosen == "pandas")

    def _output_gaps(self, table: Any) -> NDArray[np.bool_] | None:
        """The gap mask of `table` (its `missing_values` already made gaps) that
        `_shape` reads, or None when nothing `_shape` does needs one: a plain
        fill of a plain table skips the pass over every cell."""
        needed = (self._writes_fills() or self.indicator_ is not None
                  or (self.keep_empty_features and bool(self._empty_columns_.any()))
                  or (_is_dataframe(table) and needs_restoring(table)))
        return gap_mask(table) if needed else None

    def _shape(self, result: Any, table: Any, gaps: NDArray[np.bool_] | None, *,
               frame: bool | None = None) -> Output:
        """The native result for `table` (its `missing_values` already made
        gaps; `gaps` from `_output_gaps`) in scikit-learn's form: an array by
        default; a frame with the input's index and column types when pandas
        output is configured or `frame` asks for it (scikit-learn would rebuild
        it from an object array and lose its column types). Empty columns are
        filled or dropped and indicator columns appended."""
        if gaps is not None:
            self._refill(result, gaps)
        empty = self._empty_columns_
        if self.keep_empty_features and gaps is not None:
            for j in np.flatnonzero(empty).tolist():
                fill(result, gaps[:, j], j, self._empty_fill())
        if _is_dataframe(table):
            import pandas as pd

            if not _is_dataframe(result):
                result = pd.DataFrame(result, copy=False)
            result.index = table.index
            result.columns = table.columns
            if gaps is not None and needs_restoring(table):
                result = restore(result, table, gaps)
        kept = self._kept_columns()
        if not kept.all():
            self._warn_empty()
            result = result.iloc[:, kept] if _is_dataframe(result) else result[:, kept]
        indicator = None if self.indicator_ is None or gaps is None else self.indicator_.transform(_marked(gaps))
        if _is_dataframe(result) and (self._pandas_output() if frame is None else frame):
            if indicator is not None:
                names = self.indicator_.get_feature_names_out(_check_feature_names_in(self, None))  # type: ignore[union-attr]
                result[list(names)] = indicator
            return result  # type: ignore[no-any-return]
        if _is_dataframe(result):
            result = result.to_numpy()
        if result.dtype == object and not holds_text(result):
            result = result.astype(np.float64)
        if indicator is not None:
            result = np.hstack((result, indicator))
        return result  # type: ignore[no-any-return]

    def _warn_empty(self) -> None:
        strategy = self._empty_strategy()
        if strategy is None:
            return
        empty = np.flatnonzero(self._empty_columns_)
        named = self.feature_names_in_[empty] if hasattr(self, "feature_names_in_") else empty
        warnings.warn(
            f"Skipping features without any observed values: {named}. At least one non-missing value is "
            f"needed for imputation with strategy='{strategy}'.", stacklevel=3)

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = is_nan_marker(self.missing_values)
        tags.input_tags.string = True
        return tags


@contextmanager
def silenced(messages: tuple[str, ...]) -> Iterator[None]:
    """Ignores the UserWarnings with exactly these texts, and no other."""
    with warnings.catch_warnings():
        for text in messages:
            warnings.filterwarnings("ignore", message=re.escape(text) + r"\Z", category=UserWarning)
        yield


def holds_words(X: object) -> bool:
    """Whether a table has a column of words: text, or categories that are text."""
    if not _is_dataframe(X):
        return holds_text(X)
    import pandas as pd

    return any(holds_text(X.iloc[:, [j]]) and not (isinstance(d, pd.CategoricalDtype) and not _words(d))  # type: ignore[attr-defined]
               for j, d in enumerate(X.dtypes))  # type: ignore[attr-defined]


def _words(dtype: Any) -> bool:
    return bool(dtype.categories.inferred_type == "string")


def _marked(gaps: NDArray[np.bool_]) -> NDArray[np.float64]:
    """The gaps as NaN in a table of zeros, the form `MissingIndicator` reads."""
    return np.where(gaps, np.nan, 0.0)
