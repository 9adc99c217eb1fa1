"""The fills `SimpleImputer` computes itself: the median, the most frequent
value or a constant for numeric columns (the mean is the native one's), and
a constant string for text columns."""
from __future__ import annotations

import sys
from typing import Any

import numpy as np
from numpy.typing import NDArray


def numeric_columns(table: Any) -> NDArray[np.bool_]:
    """Which columns the native imputer reads as numbers (a category column
    is filled with one of its categories, so it is not one of them)."""
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(table, pandas.DataFrame):
        from pandas.api.types import is_bool_dtype, is_numeric_dtype

        return np.array([_converts(table.iloc[:, j].to_numpy()) if d == object else
                         (is_numeric_dtype(d) or is_bool_dtype(d)) and not isinstance(d, pandas.CategoricalDtype)
                         for j, d in enumerate(table.dtypes)], dtype=bool)
    array = np.asarray(table)
    if array.dtype.kind != "O":
        return np.full(array.shape[1], array.dtype.kind in "fiub")
    return np.array([_converts(array[:, j]) for j in range(array.shape[1])], dtype=bool)


def _converts(column: NDArray[Any]) -> bool:
    try:
        column.astype(np.float64)
    except (TypeError, ValueError):
        return False
    return True


def _present(table: Any, j: int, gaps: NDArray[np.bool_]) -> NDArray[np.float64]:
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(table, pandas.DataFrame):
        values: NDArray[np.float64] = table.iloc[:, j].to_numpy(dtype=np.float64, na_value=np.nan)
    else:
        values = np.asarray(table)[:, j].astype(np.float64)
    return values[~gaps[:, j]]


def _statistic(present: NDArray[np.float64], strategy: str) -> float:
    if present.size == 0:
        return np.nan
    if strategy == "median":
        return float(np.median(present))
    values, counts = np.unique(present, return_counts=True)
    return float(values[np.argmax(counts)])  # ties: the smallest, as scikit-learn


def column_fills(table: Any, gaps: NDArray[np.bool_], strategy: str, fill_value: object) -> dict[int, object]:
    """Column position -> fill, for the columns whose fill is not the native one."""
    numeric = numeric_columns(table)
    if strategy == "constant":
        if isinstance(fill_value, str):
            if numeric.any():
                raise ValueError(
                    f"fill_value={fill_value!r} is invalid. Expected a numerical value when imputing "
                    "numerical data")
            return dict.fromkeys(range(numeric.size), fill_value)
        value = 0.0 if fill_value is None else float(fill_value)  # type: ignore[arg-type]
        return dict.fromkeys(np.flatnonzero(numeric).tolist(), value)
    if strategy == "mean":
        return {}
    return {j: _statistic(_present(table, j, gaps), strategy) for j in np.flatnonzero(numeric).tolist()}


def write_fills(result: Any, gaps: NDArray[np.bool_], fills: dict[int, object]) -> None:
    """Writes each column's fill into its gaps in the native result."""
    for j, value in fills.items():
        fill(result, gaps[:, j], j, value)


def fill(result: Any, rows: NDArray[np.bool_], j: int, value: object) -> None:
    """Writes `value` into the `rows` of column `j` of the native result, an array or a frame."""
    if not rows.any():
        return
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(result, pandas.DataFrame):
        column = result.iloc[:, j].to_numpy(dtype=object if result.dtypes.iloc[j] == object else None, copy=True)
        column[rows] = value
        result.isetitem(j, column)
    else:
        result[rows, j] = value
