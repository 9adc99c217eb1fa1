"""SimpleImputer: column means, and the most frequent category of text columns."""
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
