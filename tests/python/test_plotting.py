"""The pictures of mervo_sklearn.plotting, checked by what they draw (panels,
lines, bars and their data), not by pixels; and matplotlib staying unloaded
until a picture is asked for."""
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

from mervo_sklearn import KnnImputer, Mice, plot_chains, plot_imputed

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 - after the backend is chosen
from matplotlib.patches import Rectangle  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture(scope="module")
def table():
    """Gaps in a number column and a text column; a third column complete."""
    rng = np.random.default_rng(3)
    n = 120
    x = rng.normal(size=n)
    frame = pd.DataFrame({
        "x": x,
        "y": 2.0 * x + rng.normal(size=n),
        "kind": pd.Series(np.where(x > 0.3, "high", np.where(x < -0.3, "low", "mid")), dtype=object),
    })
    frame.loc[rng.random(n) < 0.25, "y"] = np.nan
    frame.loc[rng.random(n) < 0.2, "kind"] = np.nan
    return frame


@pytest.fixture(scope="module")
def mice(table):
    return Mice(sample_posterior=True, n_imputations=3, max_iter=4, random_state=0).fit(table)


def lines_of(ax):
    return [(line.get_xdata(), line.get_ydata()) for line in ax.get_lines()]


def test_chains_draw_mean_and_std_per_column_one_line_per_chain(mice):
    fig = plot_chains(mice)
    assert len(fig.axes) == 4  # y and kind, each a mean and a std panel
    chains = mice.chains_
    for ax, (column, measure) in zip(fig.axes, [("y", "mean"), ("y", "std"), ("kind", "mean"), ("kind", "std")]):
        assert ax.get_title() == f"{column}: {measure}"
        drawn = lines_of(ax)
        assert len(drawn) == 3
        for chain, (xs, ys) in enumerate(drawn):
            rows = chains[(chains["column"] == column) & (chains["imputation"] == chain)]
            np.testing.assert_array_equal(xs, [1, 2, 3, 4])
            np.testing.assert_array_equal(ys, rows[measure].to_numpy())


def test_chains_draw_the_columns_asked_for_in_their_order(mice):
    fig = plot_chains(mice, columns=["kind"])
    assert [ax.get_title() for ax in fig.axes] == ["kind: mean", "kind: std"]
    with pytest.raises(ValueError, match=r"no gaps to draw in column\(s\) \['x'\]"):
        plot_chains(mice, columns=["x", "y"])


@pytest.mark.parametrize(("make", "error", "match"), [
    (lambda t: Mice().fit(t), ValueError, "sample_posterior=True"),
    (lambda t: Mice(sample_posterior=True), NotFittedError, "not fitted"),
    (lambda t: Mice(sample_posterior=True, max_iter=0, random_state=0).fit(t), ValueError, "max_iter was 0"),
    (lambda t: KnnImputer().fit(t[["x", "y"]]), TypeError, "Mice"),
], ids=["single-fill", "unfitted", "no-passes", "not-mice"])
def test_chains_refuse_what_has_no_chains(table, make, error, match):
    with pytest.raises(error, match=match):
        plot_chains(make(table))


@pytest.mark.parametrize("as_array", [False, True], ids=["frame", "array"])
@pytest.mark.parametrize("count", [1, 3])
def test_imputed_draws_densities_for_numbers_and_shares_for_text(table, mice, as_array, count):
    tables = mice.transform_all(table)[:count]
    X, filled = table, tables
    if as_array:
        X, filled = table.to_numpy(dtype=object), [t.to_numpy(dtype=object) for t in tables]
    fig = plot_imputed(X, filled if count > 1 else filled[0])
    density_ax, shares_ax = fig.axes  # only the columns with gaps
    assert density_ax.get_title() == ("1" if as_array else "y")

    # One observed line, then one per table; each a density of its values.
    drawn = lines_of(density_ax)
    assert len(drawn) == 1 + count
    gaps = table["y"].isna().to_numpy()
    for i, (xs, ys) in enumerate(drawn):
        assert np.trapezoid(ys, xs) == pytest.approx(1.0, abs=0.01)
        values = table["y"][~gaps] if i == 0 else tables[i - 1]["y"][gaps]
        assert np.trapezoid(xs * ys, xs) == pytest.approx(values.mean(), abs=0.02)

    # One group of bars per series: the observed shares, then each table's.
    bars = [patch for patch in shares_ax.patches if isinstance(patch, Rectangle)]
    categories = ["high", "low", "mid"]
    assert [t.get_text() for t in shares_ax.get_xticklabels()] == categories
    assert len(bars) == len(categories) * (1 + count)
    heights = np.array([bar.get_height() for bar in bars]).reshape(1 + count, len(categories))
    np.testing.assert_allclose(heights.sum(axis=1), 1.0)
    kind_gaps = table["kind"].isna()
    observed = table["kind"][~kind_gaps].value_counts(normalize=True).reindex(categories, fill_value=0.0)
    np.testing.assert_allclose(heights[0], observed.to_numpy())
    first = tables[0]["kind"][kind_gaps].value_counts(normalize=True).reindex(categories, fill_value=0.0)
    np.testing.assert_allclose(heights[1], first.to_numpy())


@pytest.mark.parametrize("column", [
    [5.0, 5.0, 5.0, np.nan],      # a constant: the bandwidth falls back on the value
    [0.0, np.nan, np.nan, np.nan],  # one observed value, and it is zero
], ids=["constant", "single-zero"])
def test_imputed_densities_of_degenerate_columns_stay_finite(column):
    X = np.array([column, [1.0, 2.0, 3.0, 4.0]]).T
    filled = np.nan_to_num(X, nan=column[0])
    (ax,) = plot_imputed(X, filled).axes
    for xs, ys in lines_of(ax):
        assert np.isfinite(ys).all() and ys.max() > 0
        assert np.trapezoid(ys, xs) == pytest.approx(1.0, abs=0.01)


def test_imputed_lays_many_columns_out_in_rows_of_three():
    X = np.tile(np.arange(10.0), (5, 1)).T
    X[0, :] = np.nan
    fig = plot_imputed(X, np.nan_to_num(X), columns=[4, 0, 2, 1])
    assert [ax.get_title() for ax in fig.axes] == ["4", "0", "2", "1"]
    assert [ax.get_subplotspec().get_geometry()[:2] for ax in fig.axes] == [(2, 3)] * 4


@pytest.mark.parametrize(("imputed", "columns", "match"), [
    (np.zeros((4, 3)), None, r"completed table 0 has shape \(4, 3\), X has \(4, 2\)"),
    ([], None, "at least one completed table"),
    (np.zeros((4, 2)), [0], r"no gaps to draw in column\(s\) \[0\]"),
    (np.zeros((4, 2)), [], "columns is empty"),
])
def test_imputed_refuses_tables_that_do_not_match(imputed, columns, match):
    X = np.array([[1.0, 2.0], [3.0, np.nan], [5.0, 6.0], [7.0, 8.0]])
    with pytest.raises(ValueError, match=match):
        plot_imputed(X, imputed, columns=columns)


def test_imputed_refuses_a_table_without_gaps():
    X = np.ones((3, 2))
    with pytest.raises(ValueError, match="X has no gaps"):
        plot_imputed(X, X)


def test_imputed_refuses_frames_whose_columns_differ(table, mice):
    swapped = mice.transform_all(table)[0][["x", "kind", "y"]]
    with pytest.raises(ValueError, match=r"completed table 0 has the columns \['x', 'kind', 'y'\]"):
        plot_imputed(table, swapped)


def test_without_matplotlib_the_error_names_the_install(monkeypatch, mice, table):
    # A None entry makes the import fail as if the package were not installed.
    for name in [m for m in sys.modules if m == "matplotlib" or m.startswith("matplotlib.")]:
        monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(ImportError, match=r"plot_chains needs matplotlib: pip install matplotlib"):
        plot_chains(mice)
    with pytest.raises(ImportError, match=r"or the extra mervo\[plot\]"):
        plot_imputed(table, mice.transform_all(table))


@pytest.mark.slow
def test_importing_the_layer_leaves_matplotlib_unloaded():
    code = "import sys, mervo_sklearn; assert 'matplotlib' not in sys.modules, 'matplotlib loaded'"
    subprocess.run([sys.executable, "-c", code], check=True)
