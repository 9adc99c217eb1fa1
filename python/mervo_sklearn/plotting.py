"""Pictures of a fill: the chains of a multiple imputation pass by pass, and
the imputed values beside the observed ones. matplotlib is imported only
when a picture is asked for, so `import mervo_sklearn` never loads it."""
from __future__ import annotations

import math
import sys
from collections import Counter
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray
from sklearn.utils.validation import check_is_fitted  # type: ignore[import-untyped]

from ._base import _is_dataframe

if TYPE_CHECKING:
    from matplotlib.figure import Figure

    from ._base import Table

OBSERVED = "tab:blue"
IMPUTED = "tab:red"
# Points of the grid a density is drawn on.
GRID_POINTS = 512
# How far a density's grid reaches past the values, in bandwidths (as R's `cut`).
CUT = 3.0
# Panels side by side in `plot_imputed`.
PANELS_PER_ROW = 3


def _pyplot(caller: str) -> Any:
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError(
            f"{caller} needs matplotlib: pip install matplotlib (or the extra mervo[plot])"
        ) from error
    return plt


def plot_chains(mice: Any, *, columns: Sequence[Any] | None = None) -> Figure:
    """The chains of a multiple imputation, pass by pass.

    For every column with gaps, two panels side by side: the mean and the
    standard deviation of the cells each pass filled, one line per chain
    (the rows of ``mice.chains_``). Chains that have mixed wander around one
    level, intertwined; a trend, or chains that keep apart, asks for more
    passes. Text columns are traced by their codes.

    Parameters
    ----------
    mice : mervo_sklearn.Mice
        Fitted with ``sample_posterior=True``.
    columns : sequence, optional
        The columns to draw (names, or positions for an array), in that
        order; by default every column with gaps.

    Returns
    -------
    matplotlib.figure.Figure
        One row of two panels (mean, std) per column.
    """
    from ._imputers import Mice

    if not isinstance(mice, Mice):
        raise TypeError(f"plot_chains takes a fitted mervo_sklearn.Mice, got {type(mice).__name__}")
    check_is_fitted(mice)
    if not hasattr(mice, "chains_"):
        raise ValueError(
            "plot_chains needs a Mice fitted with sample_posterior=True: without draws there are no chains")
    chains = mice.chains_
    if chains.empty:
        raise ValueError("no chains to draw: the table had no gaps, or max_iter was 0")
    present = list(dict.fromkeys(chains["column"]))
    names = present if columns is None else _pick(columns, present)
    plt = _pyplot("plot_chains")
    fig: Figure
    fig, axes = plt.subplots(len(names), 2, figsize=(9.0, 1.9 * len(names) + 0.6),
                             squeeze=False, sharex=True, layout="constrained")
    for row, name in zip(axes, names):
        mine = chains[chains["column"] == name]
        for ax, measure in zip(row, ("mean", "std")):
            for chain, rows in mine.groupby("imputation", sort=True):
                ax.plot(rows["iteration"].to_numpy(), rows[measure].to_numpy(),
                        color=f"C{int(chain) % 10}", linewidth=1.2)
            ax.set_title(f"{name}: {measure}", fontsize="medium")
    for ax in axes[-1]:
        ax.set_xlabel("iteration")
    m = chains["imputation"].nunique()
    fig.suptitle(f"Chains of {m} imputation{'s' if m != 1 else ''}, one line each")
    return fig


def plot_imputed(X: Table, imputed: Table | Sequence[Table], *,
                 columns: Sequence[Any] | None = None) -> Figure:
    """The imputed values beside the observed ones, column by column.

    For every column of `X` with gaps, one panel: for numbers the density of
    the observed values (blue) and of the values filled in its gaps (red,
    one line per completed table), Gaussian kernels with R's default
    bandwidth; for text, bars of the share of each category among the
    observed cells and among the filled ones, one group of bars per table.
    Filled values far from the observed ones are not wrong in themselves
    (the gaps may sit where the observed values are rare), but deserve a
    look.

    Parameters
    ----------
    X : array-like or DataFrame of shape (n_samples, n_features)
        The table with its gaps, as it was given to the imputer.
    imputed : array-like or DataFrame, or a list of them
        The completed table, or several (as `Mice.fit_transform_all`
        returns them), each of the shape of `X`. A list is read as a list of
        tables; pass a single table given as nested lists through
        ``numpy.asarray``.
    columns : sequence, optional
        The columns to draw (names for a DataFrame, else positions), in that
        order; by default every column with gaps.

    Returns
    -------
    matplotlib.figure.Figure
        One panel per column drawn.
    """
    names, original = _columns_of(X)
    tables = list(imputed) if isinstance(imputed, (list, tuple)) else [imputed]
    if not tables:
        raise ValueError("plot_imputed needs at least one completed table")
    filled = []
    for i, table in enumerate(tables):
        table_names, table_columns = _columns_of(table)
        if len(table_columns) != len(original) or len(table_columns[0]) != len(original[0]):
            raise ValueError(
                f"completed table {i} has shape ({len(table_columns[0])}, {len(table_columns)}), "
                f"X has ({len(original[0])}, {len(original)})")
        if _is_dataframe(X) and _is_dataframe(table) and table_names != names:
            raise ValueError(f"completed table {i} has the columns {table_names!r}, X has {names!r}")
        filled.append(table_columns)
    gaps = [_missing(values) for values in original]
    with_gaps = [names[j] for j in range(len(names)) if gaps[j].any()]
    if not with_gaps:
        raise ValueError("X has no gaps: there is nothing imputed to draw")
    chosen = with_gaps if columns is None else _pick(columns, with_gaps)
    plt = _pyplot("plot_imputed")
    fig: Figure
    across = min(PANELS_PER_ROW, len(chosen))
    down = math.ceil(len(chosen) / across)
    fig, axes = plt.subplots(down, across, figsize=(3.6 * across, 2.8 * down + 0.6),
                             squeeze=False, layout="constrained")
    for ax in axes.flat[len(chosen):]:
        fig.delaxes(ax)
    for ax, name in zip(axes.flat, chosen):
        j = names.index(name)
        observed = original[j][~gaps[j]]
        fills = [table[j][gaps[j]] for table in filled]
        if _is_text(original[j], [table[j] for table in filled]):
            _draw_shares(ax, observed, fills)
        else:
            _draw_densities(ax, observed, fills)
        ax.set_title(str(name), fontsize="medium")
    handles = [plt.Line2D([], [], color=OBSERVED, linewidth=2.0, label="observed"),
               plt.Line2D([], [], color=IMPUTED, linewidth=1.0, label="imputed")]
    fig.legend(handles=handles, loc="outside upper right", ncols=2, frameon=False)
    fig.suptitle("Observed and imputed values", x=0.02, ha="left")
    return fig


def _pick(columns: Sequence[Any], present: list[Any]) -> list[Any]:
    """`columns`, each checked to be among `present` (the columns with gaps)."""
    if isinstance(columns, (str, bytes)) or not isinstance(columns, Sequence):
        raise TypeError(f"columns must be a sequence of column names or positions, got {columns!r}")
    chosen = list(columns)
    if not chosen:
        raise ValueError("columns is empty: nothing to draw")
    unknown = [c for c in chosen if c not in present]
    if unknown:
        raise ValueError(f"no gaps to draw in column(s) {unknown!r}; the columns with gaps are {present!r}")
    return chosen


def _columns_of(X: Any) -> tuple[list[Any], list[NDArray[Any]]]:
    """(names, one 1-D array per column): a DataFrame's names, else positions."""
    if _is_dataframe(X):
        names = list(X.columns)
        return names, [X.iloc[:, j].to_numpy() for j in range(X.shape[1])]
    array = np.asarray(X)
    if array.ndim != 2 or array.shape[0] == 0 or array.shape[1] == 0:
        raise ValueError(f"a table must be 2-D and not empty, got shape {array.shape}")
    return list(range(array.shape[1])), [array[:, j] for j in range(array.shape[1])]


def _missing(values: NDArray[Any]) -> NDArray[np.bool_]:
    """Which cells are gaps: NaN, None, or any pandas missing marker."""
    if values.dtype.kind in "fc":
        return np.isnan(values)
    if values.dtype.kind != "O":
        return np.zeros(len(values), dtype=bool)
    pandas = sys.modules.get("pandas")
    if pandas is not None:
        return np.asarray(pandas.isna(values), dtype=bool)
    return np.array([v is None or (isinstance(v, float) and v != v) for v in values], dtype=bool)


def _is_text(observed: NDArray[Any], completed: list[NDArray[Any]]) -> bool:
    """Whether a column holds something other than numbers."""
    for values in [observed, *completed]:
        if values.dtype.kind in "biufc":
            continue
        present = values[~_missing(values)]
        try:
            present.astype(np.float64)
        except (TypeError, ValueError):
            return True
    return False


def _numbers(values: NDArray[Any]) -> NDArray[np.float64]:
    out = np.asarray(values[~_missing(values)], dtype=np.float64)
    return out[np.isfinite(out)]


def _bandwidth(values: NDArray[np.float64]) -> float:
    """R's default bandwidth (Silverman's rule of thumb, ``bw.nrd0``)."""
    n = len(values)
    spread = float(np.std(values, ddof=1)) if n > 1 else 0.0
    q75, q25 = np.percentile(values, [75, 25])
    low = min(spread, float(q75 - q25) / 1.34)
    if not low > 0:
        low = spread or abs(float(values[0])) or 1.0
    return 0.9 * low * math.pow(n, -0.2)


def _density(values: NDArray[np.float64], grid: NDArray[np.float64], width: float) -> NDArray[np.float64]:
    """A Gaussian kernel density of `values` on the even `grid`: the values are
    binned to the grid points and the counts smoothed, so the cost grows with
    the grid, not with values times grid."""
    step = float(grid[1] - grid[0])
    counts, _ = np.histogram(values, bins=len(grid), range=(grid[0] - step / 2, grid[-1] + step / 2))
    reach = min(math.ceil(4.0 * width / step), (len(grid) - 1) // 2)
    offsets = np.arange(-reach, reach + 1) * step
    kernel = np.exp(-0.5 * (offsets / width) ** 2)
    kernel /= kernel.sum()
    return np.convolve(counts.astype(np.float64), kernel, mode="same") / (len(values) * step)


def _draw_densities(ax: Any, observed: NDArray[Any], fills: list[NDArray[Any]]) -> None:
    series = [_numbers(observed)] + [_numbers(values) for values in fills]
    drawn = [values for values in series if len(values)]
    if not drawn:
        return
    widths = [_bandwidth(values) for values in drawn]
    low = min(float(values.min()) for values in drawn) - CUT * max(widths)
    high = max(float(values.max()) for values in drawn) + CUT * max(widths)
    grid = np.linspace(low, high, GRID_POINTS)
    for i, values in enumerate(series):
        if not len(values):
            continue
        observed_line = i == 0
        ax.plot(grid, _density(values, grid, _bandwidth(values)),
                color=OBSERVED if observed_line else IMPUTED,
                linewidth=2.0 if observed_line else 1.0, zorder=3 if observed_line else 2)
    ax.set_ylabel("density")


def _draw_shares(ax: Any, observed: NDArray[Any], fills: list[NDArray[Any]]) -> None:
    series = [observed] + fills
    labels = sorted({str(v) for values in series for v in values[~_missing(values)]})
    positions = np.arange(len(labels))
    width = 0.8 / len(series)
    for i, values in enumerate(series):
        counts = Counter(str(v) for v in values[~_missing(values)])
        total = sum(counts.values())
        shares = [counts[label] / total if total else 0.0 for label in labels]
        ax.bar(positions - 0.4 + width * (i + 0.5), shares, width=width,
               color=OBSERVED if i == 0 else IMPUTED, alpha=1.0 if i == 0 else 0.6,
               edgecolor="white", linewidth=0.5)
    ax.set_xticks(positions, labels)
    ax.set_ylabel("share")
