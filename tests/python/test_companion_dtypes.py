"""mervo_sklearn hands a DataFrame back with the column types it came in with:
categories, nullable integers and booleans, strings and narrow floats, with
fills of the column's own kind."""
import warnings

import numpy as np
import pandas as pd
import pytest

from mervo_sklearn import ConstantImputer, KnnImputer, Mice, MissForest, SimpleImputer

IMPUTERS = [SimpleImputer(), SimpleImputer(strategy="median"), ConstantImputer(value=1.0), KnnImputer(),
            KnnImputer(metric="gower"), Mice(max_iter=3), Mice(max_iter=3, backend="pmm"),
            MissForest(n_trees=3, random_state=0)]


def typed_frame(rows=40, seed=1):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "x": rng.normal(size=rows),
        "words": pd.Categorical(rng.choice(["lo", "mid", "hi"], rows), categories=["lo", "mid", "hi"], ordered=True),
        "numbers": pd.Categorical(rng.choice([10, 2, 30], rows), categories=[30, 10, 2]),
        "i": pd.array(rng.integers(-5, 5, rows), dtype="Int64"),
        "u": pd.array(rng.integers(250, 256, rows), dtype="UInt8"),
        "b": pd.array(rng.random(rows) < 0.7, dtype="boolean"),
        "s": pd.array(rng.choice(["p", "q"], rows), dtype="string"),
        "f": rng.normal(size=rows).astype(np.float32),
        "whole": rng.integers(0, 3, rows),
    }, index=np.arange(rows) * 3)
    for name in frame.columns[:-1]:
        frame.loc[rng.random(rows) < 0.2, name] = None
    return frame


@pytest.mark.parametrize("imputer", IMPUTERS, ids=repr)
def test_frames_come_back_with_their_column_types(imputer):
    frame = typed_frame()
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Passed Label encoding", UserWarning)  # text beside nan_euclid
        out = imputer.set_output(transform="pandas").fit_transform(frame)
    assert out.dtypes.equals(frame.dtypes) and out.index.equals(frame.index)
    assert not out.isna().any().any()
    present = frame.notna()
    for name in frame.columns:
        assert (out[name][present[name]] == frame[name][present[name]]).all(), name
    if not isinstance(imputer, ConstantImputer):
        assert set(out["u"]) <= set(range(250, 256))  # rounded fills of the column's values, held in its range
    if isinstance(imputer, Mice) and imputer.backend == "pmm":
        assert set(out["i"]) <= set(frame["i"].dropna())  # PMM gives observed values


@pytest.mark.parametrize("column, fill", [
    (pd.array([1, None, 2, 2], dtype="Int64"), 2),            # mean 5/3, rounded
    (pd.array([1, None, 2, 4, 5], dtype="Int16"), 3),         # mean 3
    (pd.array([1, None, 2], dtype="Int64"), 2),               # mean 1.5, half to even
    (pd.array([True, None, True, False], dtype="boolean"), True),   # the mode
    (pd.array([True, None, False], dtype="boolean"), False),  # a tie goes to False, as scikit-learn's smallest
    (pd.Categorical(["b", None, "a", "a"], categories=["b", "a"]), "a"),
    (pd.array(["u", None, "v", "v"], dtype="string"), "v"),
])
def test_simple_fills_of_each_type(column, fill):
    frame = pd.DataFrame({"c": column})
    out = SimpleImputer().set_output(transform="pandas").fit_transform(frame)
    assert out["c"].dtype == frame["c"].dtype and out["c"].iloc[1] == fill


def test_arrays_from_typed_frames_hold_the_filled_values():
    frame = pd.DataFrame({"i": pd.array([1, None, 2, 2], dtype="Int64"), "x": [0.5, 1.0, np.nan, 2.0]})
    out = SimpleImputer().fit_transform(frame)
    assert out.dtype == np.float64 and out[:, 0].tolist() == [1.0, 2.0, 2.0, 2.0]


@pytest.mark.parametrize("dtype, value, fill", [
    ("Int8", 1e30, 127), ("Int8", -1e30, -128), ("UInt64", -5.0, 0),
    ("UInt64", 1e300, 2**64 - 2048), ("Int64", 1e300, 2**63 - 1024), ("boolean", 7.0, True), ("boolean", -0.4, False),
])
def test_integer_fills_are_held_in_the_types_range(dtype, value, fill):
    frame = pd.DataFrame({"c": pd.array([1, None], dtype=dtype)})
    out = ConstantImputer(value=value).set_output(transform="pandas").fit_transform(frame)
    assert out["c"].dtype == frame["c"].dtype and out["c"].iloc[1] == fill
