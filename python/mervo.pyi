"""Types of mervo, the native imputers: NaN gaps of NumPy arrays and pandas
DataFrames filled on every core.

`fit` returns the imputer itself; `transform` returns a new table of the kind
it was given: a float64 array for a two-dimensional float64 array, an object
array for any other array, a DataFrame for a DataFrame. Tables other than
float64 arrays need `encoding` (any string), which label-encodes text columns.
"""
from typing import Any, Literal, Self, SupportsFloat, SupportsIndex, TypeAlias, final, overload

import numpy as np
from numpy.typing import NDArray
from pandas import DataFrame

__all__ = ["KnnImputer", "Mice", "SimpleImputer", "ConstantImputer", "MissForest"]

# Names of these stubs only: the module has no such attributes.
_Metric: TypeAlias = Literal["nan_euclid", "expected_distance", "gower"]
_Weights: TypeAlias = Literal["uniform", "distance"]
_Backend: TypeAlias = Literal["linear", "ridge", "pmm"]
_PmmBackend: TypeAlias = Literal["linear", "ridge"]
_Table: TypeAlias = NDArray[Any] | DataFrame

# A base that only these stubs have: every class's transform has these overloads.
class _Imputer:
    @overload
    def transform(self, data: DataFrame) -> DataFrame:
        """A new table of the kind of `data`, with its gaps filled."""
    @overload
    def transform(self, data: NDArray[np.float64]) -> NDArray[np.float64]: ...
    @overload
    def transform(self, data: NDArray[Any]) -> NDArray[Any]: ...

@final
class SimpleImputer(_Imputer):
    """Each gap gets its column's mean, or its most frequent category."""

    def __new__(cls, encoding: str | None = None) -> Self: ...
    def fit(self, data: _Table) -> Self:
        """Learns each column's mean (most frequent code for text columns)."""

@final
class ConstantImputer(_Imputer):
    """Every gap gets one fixed value."""

    def __new__(cls, value: SupportsFloat | SupportsIndex = 0.0, encoding: str | None = None) -> Self: ...
    def fit(self, _data: object) -> Self:
        """Marks the imputer fitted; the argument is not read."""
    @staticmethod
    def zero() -> ConstantImputer:
        """A new imputer that fills with 0.0."""

@final
class KnnImputer(_Imputer):
    """Each gap gets the weighted mean of the k nearest fitted rows that have a value there."""

    def __new__(
        cls, k: int = 5, metric: _Metric = "nan_euclid", weights: _Weights = "uniform", encoding: str | None = None
    ) -> Self: ...
    @property
    def k(self) -> int:
        """Number of donors per gap; a new value applies from the next transform."""
    @k.setter
    def k(self, value: int) -> None: ...
    def fit(self, data: _Table) -> Self:
        """Keeps the table as the donors (and, for gower, the column spans)."""

@final
class Mice(_Imputer):
    """Chained equations: each column regressed on the others, pass after pass."""

    def __new__(
        cls,
        max_iter: int = 10,
        backend: _Backend = "linear",
        alpha: float = 1.0,
        pmm_backend: _PmmBackend = "linear",
        encoding: str | None = None,
    ) -> Self: ...
    def fit(self, data: _Table) -> Self:
        """Learns the column means and one regression per column."""

@final
class MissForest(_Imputer):
    """Each column predicted from the others by a random forest, iterated.

    `transform` gives a row holding the cells of a fitted row the fit's own
    filling of it, and fills any other row with the forests, row by row.
    """

    def __new__(
        cls,
        n_trees: int = 15,
        max_depth: int = 15,
        min_samples_leaf: int = 5,
        seed: int | None = None,
        encoding: str | None = None,
    ) -> Self: ...
    def fit(self, data: _Table) -> Self:
        """Learns the column means and one forest per column; warns that it is experimental."""
