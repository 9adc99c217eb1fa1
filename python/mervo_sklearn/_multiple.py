"""Multiple imputation's pieces beside `Mice`: the parameter checks, the shape
of the m tables handed back, and the convergence trace as a tidy frame."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

from ._base import _is_dataframe
from ._params import check_bool, check_integer

if TYPE_CHECKING:
    import pandas as pd

# Each chain keeps its drawn regressions for every pass: a bound keeps a typo
# from asking for billions of them.
MAX_IMPUTATIONS = 2**20


def check_posterior(sample_posterior: object, n_imputations: object) -> tuple[bool, int]:
    """(sample_posterior, n_imputations), checked together."""
    posterior = check_bool("sample_posterior", sample_posterior)
    m = check_integer("n_imputations", n_imputations, low=1)
    if m > MAX_IMPUTATIONS:
        raise ValueError(f"n_imputations must be an integer in the range [1, 2**20], got {n_imputations!r}")
    if m > 1 and not posterior:
        raise ValueError(
            "n_imputations > 1 needs sample_posterior=True: without draws from the posterior every "
            "imputation would be the same table"
        )
    return posterior, m


def as_tables(results: list[Any], X: object, shape: Any) -> list[Any]:
    """The native results in the caller's form: DataFrames with the input's
    index and columns for a DataFrame, else what `shape` makes of each."""
    frame = True if _is_dataframe(X) else None
    return [shape(result, frame) for result in results]


def chain_frame(trace: tuple[list[int], list[float], list[float]], names: Any, m: int, passes: int) -> pd.DataFrame:
    """The trace as rows (imputation, iteration, column, mean, std): imputations
    from 0 as the tables are listed, iterations (passes) from 1."""
    import pandas as pd

    columns, means, stds = trace
    k = len(columns)
    label = [names[j] if names is not None else j for j in columns]
    return pd.DataFrame({
        "imputation": np.repeat(np.arange(m), passes * k),
        "iteration": np.tile(np.repeat(np.arange(1, passes + 1), k), m),
        "column": np.array(label * (m * passes), dtype=object),
        "mean": np.asarray(means, dtype=np.float64),
        "std": np.asarray(stds, dtype=np.float64),
    })
