"""Column types a DataFrame gets back: the native imputer works on float64
numbers and text, and these put each filled column back into the type it
came in with (categories, nullable integers and booleans, strings, narrow
floats)."""
from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray


def _kind(dtype: Any) -> str | None:
    """How a column of `dtype` is put back; None keeps the native result."""
    import pandas as pd
    from pandas.api import types

    if isinstance(dtype, pd.CategoricalDtype):
        return "category"
    if types.is_bool_dtype(dtype):
        return "boolean"
    if types.is_integer_dtype(dtype):
        return "integer"
    if types.is_float_dtype(dtype):
        return None if dtype == np.float64 else "float"
    if types.is_string_dtype(dtype) and dtype != object:
        return "string"
    return None


def _coded(dtype: Any) -> bool:
    """Whether a category column reaches the native imputer as codes: its
    categories are not text, which the native reading would take as numbers."""
    return bool(dtype.categories.inferred_type != "string")


def _code_text(codes: np.ndarray, count: int) -> np.ndarray:
    """Codes as zero-padded text, so that their sorted order is the categories' order."""
    width = len(str(max(count - 1, 0)))
    return np.array([None if c < 0 else f"{c:0{width}d}" for c in codes], dtype=object)


def for_native(frame: Any) -> Any:
    """`frame` with every category column whose categories are not text
    replaced by the text of its codes, so that it is filled by a vote among
    its categories rather than as a number."""
    import pandas as pd

    coded = [j for j, d in enumerate(frame.dtypes) if isinstance(d, pd.CategoricalDtype) and _coded(d)]
    if not coded:
        return frame
    out = frame.copy()
    for j in coded:
        column = frame.iloc[:, j]
        out.isetitem(j, _code_text(column.cat.codes.to_numpy(), len(column.cat.categories)))
    return out


def needs_restoring(frame: Any) -> bool:
    return any(_kind(d) is not None for d in frame.dtypes)


def restore(out: Any, table: Any, gaps: np.ndarray) -> Any:
    """`out`, the native result for `table` (a frame with the same columns),
    with every column of a kept type rebuilt in that type: the present cells
    from `table` exactly, the gaps from the fills of `out`."""
    import pandas as pd

    for j, dtype in enumerate(table.dtypes):
        kind = _kind(dtype)
        if kind is None:
            continue
        column = table.iloc[:, j].copy()
        rows = gaps[:, j]
        if rows.any():
            fills = out.iloc[:, j].to_numpy(dtype=object)[rows]
            column[rows] = pd.array(_converted(kind, fills, dtype), dtype=dtype)
        out.isetitem(j, column.array)
    return out


def _converted(kind: str, fills: NDArray[Any], dtype: Any) -> Any:
    """The fills of a column as values of its type; a fill left as a gap stays one."""
    import pandas as pd

    if kind == "category":
        categories = dtype.categories
        if _coded(dtype):
            # Codes as the native imputer gives them back; anything else is a label.
            fills = np.array([categories[int(f)] if isinstance(f, str) and f.isdigit() else f for f in fills],
                             dtype=object)
        return pd.Categorical(fills, dtype=dtype)  # a label outside the categories stays a gap
    if kind == "string":
        return pd.Series(fills, dtype=object).where(pd.notna(fills)).astype(dtype).array
    values = pd.to_numeric(pd.Series(fills, dtype=object), errors="coerce").to_numpy(dtype=np.float64)
    if kind == "float":
        return values
    if kind == "boolean":
        low, high = 0.0, 1.0
    else:
        info = np.iinfo(getattr(dtype, "numpy_dtype", dtype))
        low, high = (_inside(float(bound), int(bound)) for bound in (info.min, info.max))
    # Mean-like fills are rounded half to even, then held in the type's range.
    whole = np.clip(np.rint(values), low, high)
    if kind == "boolean":
        return pd.array(np.where(np.isnan(whole), None, whole == 1.0), dtype=dtype)
    return whole


def _inside(bound: float, exact: int) -> float:
    """`bound`, or the float next to it towards 0 when rounding carried it past `exact`."""
    return bound if abs(int(bound)) <= abs(exact) else float(np.nextafter(bound, 0.0))
