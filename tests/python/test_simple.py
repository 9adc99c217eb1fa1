"""SimpleImputer: column means, and the most frequent category of text columns."""
import math

import numpy as np
import pandas as pd
import pytest

import mervo
from support import NativeFault

nan = np.nan


def test_means_fill_gaps_and_an_empty_column_stays_missing():
    X = np.array([[1.0, nan], [nan, nan], [3.0, nan]])
    out = mervo.SimpleImputer().fit(X).transform(X)
    assert out[:, 0].tolist() == [1.0, 2.0, 3.0]
    assert np.isnan(out[:, 1]).all()


def test_means_sum_in_row_order_like_numpy():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(5000, 6)) * 10.0 ** rng.integers(-5, 5, size=6)
    X[rng.random(X.shape) < 0.2] = nan
    out = mervo.SimpleImputer().fit(X).transform(np.full((1, 6), nan))
    expected = np.nansum(X, axis=0) / np.sum(~np.isnan(X), axis=0)
    assert np.array_equal(out[0], expected)  # bit for bit


def row_order_mean(column):
    """The mean as SimpleImputer defines it: the present cells added in row
    order (scaled down by a power of two when that sum overflows), kept within
    their least and greatest."""
    present = [float(v) for v in column if v == v]
    if not present:
        return nan
    total = 0.0
    for v in present:
        total += v
    mean = total / len(present)
    low, high = min(present), max(present)
    if not math.isfinite(mean) and math.isfinite(low) and math.isfinite(high):
        shift = math.frexp(len(present))[1]
        total = 0.0
        for v in present:
            total += math.ldexp(v, -shift)
        mean = math.ldexp(total / len(present), shift)
    return min(max(mean, low), high)


def awkward_table(rows, cols, seed):
    """Normal cells on scales from 1e-300 to 1e300, a quarter gaps, and columns
    of signed zeros, infinities, overflowing sums and only gaps."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, cols)) * 10.0 ** rng.integers(-300, 300, size=cols)
    X[rng.random(X.shape) < 0.25] = nan
    special = [np.full(rows, -0.0), np.where(rng.random(rows) < 0.5, np.inf, 1.0), np.full(rows, 1.7e308),
               np.full(rows, nan), np.where(rng.random(rows) < 0.5, 0.1, nan)]
    for j, column in zip(range(0, cols, 3), special):
        X[:, j] = column
    return X


def same_bits(a, b):
    """Equal bit for bit, signed zeros told apart; NaN is NaN whatever its payload."""
    gaps = np.isnan(a)
    return np.array_equal(gaps, np.isnan(b)) and a[~gaps].tobytes() == b[~gaps].tobytes()


LAYOUTS = {
    "C": lambda X: X,
    "F": np.asfortranarray,
    "every other column": lambda X: np.ascontiguousarray(np.repeat(X, 2, axis=1))[:, ::2],
    "rows reversed": lambda X: np.ascontiguousarray(X[::-1])[::-1],
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("cols", [1, 3, 5, 20, 70])
def test_means_are_the_row_order_sums_bit_for_bit(cols, layout):
    # Past one checkpoint's rows, over widths around the vector lanes and the column blocks.
    X = awkward_table(4200 if cols <= 20 else 1100, cols, seed=cols)
    viewed = LAYOUTS[layout](X)
    assert np.array_equal(viewed, X, equal_nan=True)
    imp = mervo.SimpleImputer().fit(viewed)
    fills = imp.transform(np.full((1, cols), nan))[0]
    expected = np.array([row_order_mean(X[:, j]) for j in range(cols)])
    assert same_bits(fills, expected)
    assert same_bits(imp.transform(viewed), np.where(np.isnan(X), expected, X))


@pytest.mark.parametrize("shape", [(0, 3), (0, 0)])
def test_table_without_rows_learns_nan(shape):
    imp = mervo.SimpleImputer().fit(np.empty(shape))
    out = imp.transform(np.full((2, shape[1]), nan))
    assert out.shape == (2, shape[1]) and np.isnan(out).all()


def text_frame(texts, numbers):
    return pd.DataFrame({"s": pd.Series(texts, dtype=object), "x": numbers})


def test_text_column_gets_its_mode_and_number_column_its_mean():
    df = text_frame(["a", "b", "b", "b", nan], [1.0, nan, 3.0, 4.0, 6.0])
    out = mervo.SimpleImputer(encoding="on").fit(df).transform(df)
    assert out["s"].tolist() == ["a", "b", "b", "b", "b"]
    assert out["x"].tolist() == [1.0, 3.5, 3.0, 4.0, 6.0]


@pytest.mark.parametrize(
    "texts, expected",
    [
        # missing cells do not count as the first category
        ([nan, nan, nan, "b", "a", "b"], "b"),
        # a tie goes to the smallest code
        (["b", "a", nan, "a", "b"], "a"),
        (["z", nan, "y"], "y"),
    ],
)
def test_mode_counts_present_cells_and_ties_go_to_the_smallest_code(texts, expected):
    df = text_frame(texts, [1.0] * len(texts))
    out = mervo.SimpleImputer(encoding="on").fit(df).transform(df)
    assert out["s"].tolist() == [expected if t is nan else t for t in texts]


def test_text_column_without_present_cells_stays_missing():
    df = text_frame(["nan", "NaN", nan], [1.0, 2.0, 3.0])
    out = mervo.SimpleImputer(encoding="on").fit(df).transform(df)
    assert out["s"].tolist() == [None, None, None]


def test_mode_is_the_category_fit_found_most_often():
    imp = mervo.SimpleImputer(encoding="on").fit(text_frame(["a", "b", "b", "b"], [1.0] * 4))
    out = imp.transform(text_frame(["b", "c", nan], [1.0] * 3))
    assert out["s"].tolist() == ["b", "c", "b"]


def test_encoding_with_a_float64_array_learns_means():
    X = np.array([[0.0, 1.0], [2.0, nan], [2.0, 3.0]])
    out = mervo.SimpleImputer(encoding="on").fit(X).transform(np.array([[nan, nan]]))
    assert out.tolist() == [[4.0 / 3.0, 2.0]]


def test_transform_with_other_column_counts():
    imp = mervo.SimpleImputer().fit(np.array([[1.0, 2.0], [3.0, 4.0]]))
    assert imp.transform(np.array([[nan], [5.0]])).tolist() == [[2.0], [5.0]]
    assert imp.transform(np.array([[nan, nan, 9.0]])).tolist() == [[2.0, 3.0, 9.0]]
    with pytest.raises(NativeFault, match="index out of range"):
        imp.transform(np.array([[1.0, 2.0, nan]]))


def test_failed_fit_keeps_the_earlier_fill_values():
    imp = mervo.SimpleImputer().fit(np.array([[1.0]]))
    with pytest.raises(TypeError):
        imp.fit([[5.0]])
    assert imp.transform(np.array([[nan]])).tolist() == [[1.0]]
