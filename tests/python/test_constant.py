"""ConstantImputer: every gap takes one fixed value."""
import numpy as np
import pandas as pd
import pytest

import mervo


@pytest.mark.parametrize("fit_arg", [None, "anything", np.array([[1.0]]), [1, 2]])
def test_fills_gaps_and_keeps_the_input(fit_arg):
    X = np.array([[np.nan, 2.0], [np.nan, 4.0]])
    out = mervo.ConstantImputer(-1.0).fit(fit_arg).transform(X)
    assert out.tolist() == [[-1.0, 2.0], [-1.0, 4.0]]
    assert np.isnan(X[:, 0]).all()


@pytest.mark.parametrize(
    "value, expected",
    [(np.inf, np.inf), (-0.0, -0.0), (1e308, 1e308)],
)
def test_value_is_written_as_is(value, expected):
    out = mervo.ConstantImputer(value).fit(0).transform(np.array([[np.nan, -np.inf]]))
    assert out[0, 0] == expected and np.signbit(out[0, 0]) == np.signbit(expected)
    assert out[0, 1] == -np.inf  # infinities are present cells


def test_nan_value_leaves_gaps_missing():
    out = mervo.ConstantImputer(np.nan).fit(0).transform(np.array([[np.nan, 1.0]]))
    assert np.isnan(out[0, 0]) and out[0, 1] == 1.0


def test_frame_without_encoding_fails_in_transform():
    imp = mervo.ConstantImputer().fit(pd.DataFrame({"a": [1.0]}))
    with pytest.raises(Exception, match="^Provide a way to encode String!$"):
        imp.transform(pd.DataFrame({"a": [1.0]}))


def test_encoded_frame_gets_the_category_of_the_value():
    df = pd.DataFrame({"s": pd.Series(["a", "b", np.nan], dtype=object), "x": [np.nan, 1.0, 2.0]})
    for value, text in [(0.0, "a"), (1.0, "b"), (5.0, None)]:
        imp = mervo.ConstantImputer(value, encoding="label")
        with pytest.warns(UserWarning, match="Encoding Parameter is passed"):
            imp.fit(df)
        out = imp.transform(df)
        assert out["s"].tolist() == ["a", "b", text]
        assert out["x"].tolist() == [value, 1.0, 2.0]
