"""MissForest's out-of-bag error in the shape of the fitted table."""
from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import pandas as pd


def oob_by_column(errors: Sequence[float], names: Sequence[Any] | None) -> pd.Series | dict[int, float]:
    """Per-column errors: a Series by column name when the table had names,
    else a dict by column position (pandas is imported only in the first case)."""
    if names is None:
        return {j: float(e) for j, e in enumerate(errors)}
    import pandas as pd

    return pd.Series(list(errors), index=list(names), dtype="float64", name="oob_error")
