"""Type stub of the companion's private native module."""
from collections.abc import Callable, Sequence
from typing import Any, Self, TypeVar

_T = TypeVar("_T")

class Chains:
    def __init__(
        self,
        max_iter: int = 10,
        backend: str = "linear",
        alpha: float = 1.0,
        pmm_backend: str = "linear",
        n_imputations: int = 1,
        seed: int | None = None,
        encoding: str | None = None,
    ) -> None: ...
    def fit(self, data: Any) -> Self: ...
    def transform(self, data: Any) -> Any: ...
    def fit_transform_all(self, data: Any) -> list[Any]: ...
    def transform_all(self, data: Any) -> list[Any]: ...
    def trace(self) -> tuple[list[int], list[float], list[float]]: ...

class SingleChain:
    def __init__(
        self,
        max_iter: int = 10,
        backend: str = "linear",
        alpha: float = 1.0,
        pmm_backend: str = "linear",
        min_value: Sequence[float] = (),
        max_value: Sequence[float] = (),
        initial_strategy: str = "mean",
        fill_value: float = 0.0,
        imputation_order: str = "roman",
        skip_complete: int = 0,
        tol: float = 0.0,
        seed: int | None = None,
        encoding: str | None = None,
    ) -> None: ...
    def fit(self, data: Any) -> Self: ...
    def transform(self, data: Any) -> Any: ...
    def passes_run(self) -> tuple[int, bool]: ...

class EstimatedForest:
    def __init__(
        self,
        n_trees: int = 15,
        max_depth: int = 15,
        min_samples_leaf: int = 5,
        seed: int | None = None,
        encoding: str | None = None,
    ) -> None: ...
    def fit(self, data: Any) -> Self: ...
    def transform(self, data: Any) -> Any: ...
    def oob_error(self) -> tuple[list[float], list[float], float, float]: ...

def listen(listener: Callable[[int, int, int, int], object] | None, /) -> Any: ...

def _mice_forming_row_products(data: Any, max_iter: int, backend: str) -> Any: ...

def with_threads(n: int, function: Callable[..., _T], /, *args: Any) -> _T: ...
