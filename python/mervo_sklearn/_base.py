"""The frame the five transformers share: input checks, the road a table takes
through the native imputer (float64 array, or text label-encoded), and the
shape of the output."""
from __future__ import annotations

import sys
from abc import abstractmethod
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import TYPE_CHECKING, Any, ClassVar, Protocol, Self, TypeAlias

import numpy as np
from numpy.typing import ArrayLike, NDArray
from scipy import sparse  # type: ignore[import-untyped]
from sklearn import get_config  # type: ignore[import-untyped]
from sklearn.base import (  # type: ignore[import-untyped]
    BaseEstimator,
    OneToOneFeatureMixin,
    TransformerMixin,
)
from sklearn.utils.validation import check_is_fitted, validate_data  # type: ignore[import-untyped]

from . import _engine
from ._params import check_n_jobs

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


class MervoImputer(OneToOneFeatureMixin, TransformerMixin, BaseEstimator):  # type: ignore[misc]
    """Base of the five transformers: `fit` checks the parameters, builds a new
    native imputer and fits it; `transform` hands the table to it."""

    #: The `mervo` class wrapped.
    _native_class: ClassVar[Any]
    #: The container `set_output` chose for `transform`; None defers to `sklearn.get_config()`.
    _transform_output: str | None = None

    imputer_: NativeImputer
    encoded_: bool
    n_features_in_: int
    feature_names_in_: NDArray[np.object_]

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

    def _fit_native(self, X: Table, run: Callable[[Any, Any], Any]) -> Any:
        """Reads `X`, makes a new native imputer, and returns what `run(imputer,
        data)` gives, which must fit it; the model is kept only once that succeeds."""
        settings = self._settings()
        threads = self._threads()
        encoded = self._always_encoded() or holds_text(X)
        with self._kept_on_failure():
            data = self._read(X, encoded, reset=True)
            imputer = self._native(settings, encoded)
            result = limited(threads, run, imputer, data)
        # Set only once the native fit succeeded, so a failed fit keeps the old model.
        self.imputer_ = imputer
        self.encoded_ = encoded
        self._learned()
        return result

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
        threads = self._threads()
        data = self._read(X, self.encoded_, reset=False)
        return self._shape(limited(threads, self.imputer_.transform, data), X)

    def _read(self, X: Table, encoded: bool, *, reset: bool) -> Any:
        """The table to hand to the native imputer, after scikit-learn's checks
        (which also set or compare `n_features_in_` and `feature_names_in_`)."""
        if not encoded:
            return validate_data(self, X, reset=reset, dtype=np.float64, ensure_all_finite="allow-nan")
        if _is_dataframe(X):
            # A frame goes on whole so its column types and missing markers are read natively.
            validate_data(self, X, reset=reset, skip_check_array=True)
            _check_dataframe(X)  # type: ignore[arg-type]
            return X
        return validate_data(self, X, reset=reset, dtype=object, ensure_all_finite="allow-nan")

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

    def _shape(self, result: Any, X: Table) -> Output:
        """The native result in scikit-learn's form: an array by default; a frame
        with the input's index when pandas output is configured (scikit-learn
        would rebuild it from an object array and lose its column types)."""
        if _is_dataframe(result):
            if self._pandas_output():
                result.index = X.index  # type: ignore[union-attr]
                return result  # type: ignore[no-any-return]
            result = result.to_numpy()
        if result.dtype == object and not holds_text(result):
            result = result.astype(np.float64)
        return result  # type: ignore[no-any-return]

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        return tags
