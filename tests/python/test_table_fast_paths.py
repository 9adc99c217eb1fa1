"""A plain DataFrame is read from pandas' stored column arrays and written in
one step from its columns; a subclass, and a pandas without those calls, take
the general way through a Series per column. Both ways give the same tables,
codes and saved records."""
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

import mervo


class DataFrame(pd.DataFrame):
    """A subclass, named as the DataFrame it is: read the general way."""


def mixed(rows=6):
    return {
        "x": [1.5, np.nan, -0.0, 4.0, 1e300, 2.0][:rows],
        "o": pd.Series([1.0, 2, "b", None, np.nan, 7], dtype=object)[:rows],
    }


FRAMES = {
    "numbers-then-texts": pd.DataFrame(mixed()),
    "numbers-only": pd.DataFrame({"i": [1, 2, 3], "f": [0.5, np.nan, 1.5], "b": [True, False, True]}),
    "all-text-object": pd.DataFrame({"s": pd.Series(["b", "a", None, "b"], dtype=object),
                                     "t": pd.Series(["nan", "NaN", "z", pd.NA], dtype=object)}),
    "string-dtype": pd.DataFrame({"s": pd.array(["a", None, "b", "a"], dtype="string"), "x": [1.0, 2.0, np.nan, 4.0]}),
    "default-str": pd.DataFrame({"s": ["a", None, "b", "a"], "x": [1.0, np.nan, 3.0, 4.0]}),
    "category": pd.DataFrame({"c": pd.Categorical(["u", None, "v", "u"]), "d": pd.Categorical([3, 1, None, 3]),
                              "x": [np.nan, 1.0, 2.0, 3.0]}),
    "bool-and-Int64": pd.DataFrame({"b": [True, False, True, False], "i": pd.array([1, None, 3, 2**53 + 1],
                                                                                   dtype="Int64"),
                                    "s": pd.Series(["p", None, "q", "p"], dtype=object)}),
    "nan-and-none-in-text": pd.DataFrame({"s": pd.Series([np.nan, "a", None, float("nan"), "b"], dtype=object),
                                          "x": [1.0, 2.0, 3.0, np.nan, 5.0]}),
    "non-string-names": pd.DataFrame({0: [1.0, np.nan, 3.0], ("a", 1): pd.Series(["x", "y", None], dtype=object),
                                      2.5: [1, 2, 3]}),
    "index-kept": pd.DataFrame(mixed(4), index=[10, 10, 3, -1]),
    "multi-indexes": pd.DataFrame(pd.DataFrame(mixed(4)).to_numpy(),
                                  index=pd.MultiIndex.from_tuples([(1, "a"), (1, "b"), (2, "a"), (2, "b")]),
                                  columns=pd.MultiIndex.from_tuples([("n", 1), ("t", 2)])).astype({("n", 1): float}),
    "zero-rows": pd.DataFrame({"x": np.array([], dtype=np.float64), "s": pd.Series([], dtype=object)}),
    "zero-columns": pd.DataFrame(index=range(3)),
    "views-of-one-block": pd.DataFrame(np.array([[1.0, "a"], [np.nan, "b"], [3.0, None]], dtype=object),
                                       columns=["p", "q"]),
    "big-endian": pd.DataFrame({"x": np.array([1.0, np.nan, 2.0], dtype=">f8"), "s": ["a", "b", None]}),
}

IMPUTERS = {
    "simple": lambda: mervo.SimpleImputer(encoding="label"),
    "constant": lambda: mervo.ConstantImputer(value=0.0, encoding="label"),
    "knn": lambda: mervo.KnnImputer(k=2, metric="gower", encoding="label"),
    "mice": lambda: mervo.Mice(max_iter=2, encoding="label"),
    "missforest": lambda: mervo.MissForest(n_trees=3, seed=3, encoding="label"),
}


def run(make, frame):
    """The fitted imputer's saved record and its transform of `frame`."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        imp = make().fit(frame)
        return pickle.dumps(imp), imp.transform(frame)


def cells(frame):
    """Every cell with its type; floats by their bits, so NaN and -0.0 count."""
    def cell(v):
        return ("float", np.float64(v).view(np.uint64).item()) if type(v) is float else (type(v).__name__, v)
    return [[cell(v) for v in frame.iloc[:, j].tolist()] for j in range(frame.shape[1])]


@pytest.mark.parametrize("make", IMPUTERS.values(), ids=IMPUTERS.keys())
@pytest.mark.parametrize("frame", FRAMES.values(), ids=FRAMES.keys())
def test_the_fast_and_the_general_way_give_the_same_result(frame, make, monkeypatch):
    if make is IMPUTERS["knn"] and frame.shape[1] == 0:
        pytest.skip("gower needs a column")
    record, fast = run(make, frame)
    monkeypatch.delattr(pd.DataFrame, "_from_arrays")
    general_record, general = run(make, DataFrame(frame))
    assert type(fast) is type(general) is pd.DataFrame
    assert record == general_record
    for axis in ("columns", "index"):
        ours, theirs = getattr(fast, axis), getattr(general, axis)
        assert type(ours) is type(theirs) and ours.equals(theirs) and ours.equals(getattr(frame, axis))
    assert list(fast.dtypes) == list(general.dtypes)
    assert all(d == np.float64 or d == object for d in fast.dtypes)
    assert cells(fast) == cells(general)


def test_the_stored_arrays_of_a_plain_frame_are_read_without_a_series(monkeypatch):
    frame = FRAMES["numbers-then-texts"]
    before = cells(run(IMPUTERS["simple"], frame)[1])

    def no_series(*args, **kwargs):
        raise AssertionError("a Series was made")

    monkeypatch.setattr(pd.Series, "to_numpy", no_series)
    assert cells(run(IMPUTERS["simple"], frame)[1]) == before


def test_repeated_names_are_refused_either_way():
    frame = pd.DataFrame([[1.0, "a"], [np.nan, "b"]], columns=["c", "c"])
    for table in (frame, DataFrame(frame)):
        with pytest.raises(ValueError, match="repeated: 'c'"):
            mervo.SimpleImputer(encoding="label").fit(table)
