"""Fit on one table, transform another: text columns keep fit's codes, columns
are matched by name, and the row index comes back as it went in."""
import numpy as np
import pandas as pd
import pytest

import mervo
from support import fitted, quietly

# Every imputer whose fit learns from its table, with the options that read text.
LEARNERS = [
    lambda: mervo.SimpleImputer(encoding="label"),
    lambda: mervo.KnnImputer(k=1, metric="gower", encoding="label"),
    lambda: mervo.Mice(max_iter=2, encoding="label"),
    lambda: mervo.MissForest(n_trees=3, min_samples_leaf=1, seed=0, encoding="label"),
]


def texts(values):
    return pd.Series(values, dtype=object)


TRAIN = pd.DataFrame({"s": texts(["x", "y", np.nan, "y"]), "v": [1.0, 9.0, 9.0, np.nan]})


@pytest.mark.parametrize(
    "test_column, expected",
    [
        (["y", np.nan], ["y", "y"]),               # a transform without "x" keeps y's code
        (["b", "a", np.nan], ["b", "a", "y"]),     # unseen texts decode back to themselves
        ([np.nan, np.nan], ["y", "y"]),            # all gaps: still a text column
        (["x", "nan", None], ["x", "y", "y"]),     # both missing spellings are gaps
    ],
)
def test_simple_imputer_fills_with_fits_mode(test_column, expected):
    imp = mervo.SimpleImputer(encoding="label").fit(TRAIN)
    test = pd.DataFrame({"s": texts(test_column), "v": np.nan})
    out = imp.transform(test)
    assert out["s"].tolist() == expected
    assert out["v"].tolist() == [19.0 / 3.0] * len(expected)


def test_a_text_column_of_only_gaps_at_transform_is_still_text():
    imp = mervo.SimpleImputer(encoding="label").fit(TRAIN)
    out = imp.transform(pd.DataFrame({"s": [np.nan, np.nan], "v": [1.0, 2.0]}))  # float64 column
    assert out["s"].dtype == object and out["s"].tolist() == ["y", "y"]


def test_gower_neighbours_compare_texts_by_fits_codes():
    train = pd.DataFrame({"s": texts(["x", "x", "y", "y"]), "v": [1.0, 1.0, 9.0, 9.0]})
    imp = mervo.KnnImputer(k=2, metric="gower", encoding="label").fit(train)
    out = imp.transform(pd.DataFrame({"s": texts(["y", "x", "z"]), "v": np.nan}))
    assert out["v"].tolist()[:2] == [9.0, 1.0]
    assert out["s"].tolist() == ["y", "x", "z"]


@pytest.mark.parametrize("make", LEARNERS)
def test_unseen_and_missing_categories_across_imputers(make):
    train = pd.DataFrame({"s": texts(["a", "b", "a", np.nan, "b", "a"] * 3), "v": np.arange(18.0)})
    imp = fitted(make, train)
    out = imp.transform(pd.DataFrame({"s": texts(["new", np.nan, "b"]), "v": [1.0, 2.0, np.nan]}))
    assert out["s"].tolist()[0] == "new" and out["s"].tolist()[2] == "b"
    assert out["s"].tolist()[1] in ("a", "b")
    assert not out.isna().any().any()


@pytest.mark.parametrize("make", LEARNERS)
def test_same_table_gives_the_same_result_as_encoding_afresh(make):
    """With one table for both calls, fit's codes are the codes the table has anyway."""
    table = pd.DataFrame({"s": texts(["q", np.nan, "p", "q", "r", "p"] * 3), "v": [1.0, 2.0, np.nan] * 6})
    expected = table.copy()
    again = quietly(fitted(make, table).transform, table)
    assert again.isna().sum().sum() == 0
    observed = expected.notna()
    assert (again[observed] == expected[observed]).sum().sum() == observed.sum().sum()


@pytest.mark.parametrize("make", LEARNERS)
def test_text_where_fit_saw_only_numbers_is_refused(make):
    imp = fitted(make, pd.DataFrame({"n": [1.0, 2.0, np.nan, 4.0] * 3, "m": [2.0, 1.0, 0.0, 3.0] * 3}))
    with pytest.raises(ValueError, match="column 'm' held only numbers at fit but holds text now"):
        imp.transform(pd.DataFrame({"n": [1.0], "m": texts(["text"])}))


def test_arrays_keep_fits_codes_too():
    train = np.array([["x", 1.0], ["y", 2.0], ["y", np.nan]], dtype=object)
    imp = mervo.SimpleImputer(encoding="label").fit(train)
    out = imp.transform(np.array([["z", np.nan], [np.nan, 5.0]], dtype=object))
    assert out.tolist() == [["z", 1.5], ["y", 5.0]]
    with pytest.raises(ValueError, match="column 1 held only numbers"):
        imp.transform(np.array([["x", "1"]], dtype=object))


@pytest.mark.parametrize(
    "columns, named",
    [
        (["v", "s"], "in another order, 'v', 's' where fit had 's', 'v'"),
        (["s", "w"], "missing 'v'; unexpected 'w'"),
        (["s"], "missing 'v'"),
        (["s", "v", "extra"], "unexpected 'extra'"),
    ],
)
@pytest.mark.parametrize("make", LEARNERS)
def test_columns_are_matched_by_name(make, columns, named):
    imp = fitted(make, TRAIN)
    test = pd.DataFrame({name: texts(["x"]) if name == "s" else [1.0] for name in columns})
    with pytest.raises(ValueError) as info:
        imp.transform(test)
    assert str(info.value) == "the DataFrame's columns differ from those seen at fit: " + named


@pytest.mark.parametrize("dtype", [object, np.float64])
def test_an_array_after_a_frame_is_matched_by_position(dtype):
    imp = mervo.SimpleImputer(encoding="label").fit(TRAIN)
    out = imp.transform(np.array([[np.nan, np.nan]], dtype=dtype))
    assert out.dtype == object and out.tolist() == [["y", 19.0 / 3.0]]


@pytest.mark.parametrize("make", LEARNERS + [lambda: mervo.ConstantImputer(0.0, encoding="label")])
def test_the_row_index_is_kept_so_results_assign_back(make):
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"a": rng.normal(size=40), "b": rng.normal(size=40),
                          "s": texts(rng.choice(["u", "w"], size=40))})
    frame.iloc[::5, 0] = np.nan
    frame.iloc[2::7, 2] = np.nan
    train, test = frame.iloc[:25], frame.iloc[25:].sample(frac=1.0, random_state=1)
    imp = fitted(make, train)
    out = imp.transform(test)
    assert out.index.equals(test.index) and out.columns.equals(test.columns)
    test = test.copy()
    test[["a", "b", "s"]] = out
    observed = frame.loc[test.index].notna()
    assert (test[observed] == frame.loc[test.index][observed]).sum().sum() == observed.sum().sum()
    assert not test.isna().any().any()


def test_index_kinds_come_back_unchanged():
    index = pd.MultiIndex.from_tuples([("a", 1), ("b", 2)], names=["k", "n"])
    frame = pd.DataFrame({"v": [np.nan, 2.0]}, index=index)
    out = mervo.SimpleImputer(encoding="label").fit(frame).transform(frame)
    assert out.index.equals(index) and out.index.names == ["k", "n"]
    dated = frame.set_axis(pd.date_range("2024-01-01", periods=2, name="day"))
    assert mervo.SimpleImputer(encoding="label").fit(dated).transform(dated).index.equals(dated.index)
