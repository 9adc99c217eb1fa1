"""Where a table's gaps are: the `missing_values` marker turned into NaN, and
the mask of gaps that missing-indicator columns and empty columns are read
from."""
from __future__ import annotations

import math
import numbers
import sys
from collections.abc import Callable
from typing import Any

import numpy as np
from numpy.typing import NDArray

# Text the native reading takes as a gap in a text column.
MISSING_TEXT = frozenset({"nan", "NaN"})


def is_nan_marker(value: object) -> bool:
    """Whether `value` asks for the usual gaps: NaN, None or pandas.NA."""
    if value is None:
        return True
    if isinstance(value, float) and math.isnan(value):
        return True
    pandas = sys.modules.get("pandas")
    return pandas is not None and value is pandas.NA


def check_missing_values(value: object) -> object:
    """`missing_values` as scikit-learn accepts it: NaN, None, pandas.NA, a
    number or a string."""
    if is_nan_marker(value):
        return value
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Real, str)):
        raise TypeError(
            "missing_values must be an int, a float, a str, None or pandas.NA, "
            f"got {type(value).__name__} {value!r}")
    return value


def _is_gap(value: object) -> bool:
    """Whether one cell of an object column is a gap."""
    if value is None or (isinstance(value, str) and value in MISSING_TEXT):
        return True
    try:
        return bool(value != value)  # NaN, NaT and pandas.NA alike
    except TypeError:
        return True  # pandas.NA refuses truth


def _cellwise(test: Callable[[object], bool], array: NDArray[Any]) -> NDArray[np.bool_]:
    """`test` of each cell of an object array."""
    if not array.size:
        return np.zeros(array.shape, bool)
    return np.asarray(np.frompyfunc(test, 1, 1)(array), dtype=bool)


def gap_mask(table: Any) -> NDArray[np.bool_]:
    """The (rows, columns) mask of gaps of a table whose gaps are NaN or pandas' markers."""
    if _is_frame(table):
        columns = [_column_gaps(table.iloc[:, j]) for j in range(table.shape[1])]
        return np.stack(columns, axis=1) if columns else np.zeros(table.shape, bool)
    array = np.asarray(table)
    if array.dtype.kind in "fc":
        return np.isnan(array)
    if array.dtype.kind == "O":
        return _cellwise(_is_gap, array)
    if array.dtype.kind in "US":
        return np.isin(array, list(MISSING_TEXT))
    return np.zeros(array.shape, bool)


def _column_gaps(column: Any) -> NDArray[np.bool_]:
    gaps: NDArray[np.bool_] = column.isna().to_numpy(dtype=bool, copy=True)
    if column.dtype == object or str(column.dtype).startswith(("string", "str")):
        gaps |= column.isin(list(MISSING_TEXT)).to_numpy(dtype=bool)
    return gaps


def _is_frame(X: object) -> bool:
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(X, pandas.DataFrame)


def with_gaps(X: Any, missing_values: object) -> Any:
    """`X` with the cells equal to `missing_values` made gaps (a copy), or `X`
    itself when the marker is NaN or pandas' own. With another marker, a NaN
    cell is refused, as scikit-learn refuses it."""
    if is_nan_marker(missing_values):
        return X
    if _is_frame(X):
        _refuse_nan(X.isna().to_numpy().any())
        out = X.copy()
        for j in range(X.shape[1]):
            column = X.iloc[:, j]
            hits = _equal(column.to_numpy(dtype=object), missing_values)
            if hits.any():
                out.isetitem(j, column.mask(hits))
        return out
    if not hasattr(X, "__array__") and not isinstance(X, (list, tuple)):
        return X  # sparse or odd input: scikit-learn's checks name the fault
    array = np.asarray(X)
    if array.dtype.kind in "fiub" and isinstance(missing_values, str):
        raise ValueError(
            "'X' and 'missing_values' types are expected to be both numerical. "
            f"Got X.dtype={array.dtype} and  type(missing_values)={type(missing_values)}.")
    _refuse_nan(bool(gap_mask(array).any()) if array.dtype.kind in "fcO" else False)
    hits = _equal(array, missing_values)
    if not hits.any():
        return X
    out = array.astype(np.float64 if array.dtype.kind in "iub" else array.dtype, copy=True)
    if out.dtype.kind in "US":
        out = out.astype(object)
    out[hits] = np.nan
    return out


def _equal(array: NDArray[Any], value: object) -> NDArray[np.bool_]:
    """Cell by cell `array == value`, False where the comparison makes no sense."""
    if array.dtype.kind != "O":
        with np.errstate(invalid="ignore"):
            hits = np.asarray(array == value)
        return hits if hits.shape == array.shape else np.zeros(array.shape, bool)

    def same(cell: object) -> bool:
        try:
            return bool(cell == value)
        except (TypeError, ValueError):
            return False

    return _cellwise(same, array)


def _refuse_nan(found: bool) -> None:
    if found:
        raise ValueError(
            "Input X contains NaN. With missing_values other than NaN, only the cells equal to it are gaps; "
            "set missing_values=np.nan to fill NaN cells.")
