"""mervo_sklearn's options shared with scikit-learn's imputers (missing_values,
add_indicator, keep_empty_features, SimpleImputer's strategy), checked
against scikit-learn's own imputers on the same data, and the warnings the
layer gives or silences."""
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn.impute as sk
from sklearn.linear_model import LinearRegression

from mervo_sklearn import ConstantImputer, KnnImputer, Mice, MissForest, SimpleImputer

nan = np.nan
EMPTY = "Skipping features without any observed values"


def table(seed, *, whole):
    """Four columns, a fifth of the cells hidden, the last one empty: small
    integers (ties for the median and the mode) or normal draws."""
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 4, size=(40, 4)).astype(float) if whole else rng.normal(size=(40, 4))
    X[:, 1] += X[:, 0]
    X[rng.random(X.shape) < 0.2] = nan
    X[:, 3] = nan
    X[np.isnan(X[:, :3]).all(axis=1), 0] = 1.0  # rows without any value are filled unlike scikit-learn's
    return X


def iterative(max_iter=10):
    return sk.IterativeImputer(estimator=LinearRegression(tol=0), max_iter=max_iter, tol=0, imputation_order="roman")


# (ours, scikit-learn's, tolerance, integer data): the methods agree, so the results must.
PEERS = [
    *[(SimpleImputer(strategy=s), sk.SimpleImputer(strategy=s), 0, True)
      for s in ("mean", "median", "most_frequent")],
    (SimpleImputer(strategy="constant", fill_value=7), sk.SimpleImputer(strategy="constant", fill_value=7), 0, True),
    (ConstantImputer(value=7.0), sk.SimpleImputer(strategy="constant", fill_value=7), 0, True),
    (KnnImputer(k=3), sk.KNNImputer(n_neighbors=3), 1e-12, False),
    (Mice(), iterative(), 1e-10, False),
]
OPTIONS = [{}, {"add_indicator": True}, {"keep_empty_features": True}, {"add_indicator": True, "keep_empty_features": True}]


@pytest.mark.filterwarnings(f"ignore:{EMPTY}:UserWarning")
@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: "-".join(o) or "defaults")
@pytest.mark.parametrize("sentinel", [nan, -999.0], ids=["nan", "sentinel"])
@pytest.mark.parametrize("ours, theirs, tolerance, whole", PEERS, ids=lambda p: repr(p) if hasattr(p, "fit") else "")
def test_options_agree_with_scikit_learn(ours, theirs, tolerance, whole, options, sentinel):
    X = table(3, whole=whole)
    if not np.isnan(sentinel):
        X = np.where(np.isnan(X), sentinel, X)
    ours = ours.set_params(missing_values=sentinel, **options)
    theirs = theirs.set_params(missing_values=sentinel, **options)
    new = X[::-1][:15]
    for mine, peer in ((ours.fit_transform(X), theirs.fit_transform(X)), (ours.transform(new), theirs.transform(new))):
        assert mine.shape == peer.shape
        np.testing.assert_allclose(mine, peer, rtol=0, atol=tolerance)
    # scikit-learn's IterativeImputer writes into a frame's read-only array: its names come from an array fit.
    names = ours.fit(pd.DataFrame(X, columns=list("abcd"))).get_feature_names_out()
    assert len(names) == mine.shape[1]
    if not (isinstance(theirs, sk.KNNImputer) and theirs.keep_empty_features):  # its names leave the kept column out
        assert list(names) == list(theirs.get_feature_names_out(list("abcd")))
    assert list(ours.set_output(transform="pandas").transform(pd.DataFrame(new, columns=list("abcd"))).columns) == list(names)


@pytest.mark.parametrize("ours, theirs", [
    (SimpleImputer(), sk.SimpleImputer()),
    (SimpleImputer(strategy="constant"), sk.SimpleImputer(strategy="constant")),
    (ConstantImputer(), sk.SimpleImputer(strategy="constant")),
    (Mice(max_iter=2), iterative(max_iter=2)),
    (MissForest(n_trees=2, random_state=0), iterative(max_iter=2)),
    (KnnImputer(), sk.KNNImputer()),
], ids=repr)
def test_empty_columns_warn_where_scikit_learn_warns(ours, theirs):
    frame = pd.DataFrame({"a": [1.0, nan, 3.0, 4.0], "b": [nan] * 4, "c": [1.0, 2.0, nan, 0.0]})
    if isinstance(theirs, sk.IterativeImputer):
        frame = frame.to_numpy()  # its warning comes from an inner imputer that never sees the names
    texts = []
    for imputer in (ours, theirs):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            imputer.fit_transform(frame)
        texts.append({str(w.message) for w in seen if EMPTY in str(w.message)})
    assert texts[0] == texts[1]


def test_the_default_keeps_todays_fills_beside_an_empty_column():
    X = table(4, whole=False)
    for imputer in (SimpleImputer(), KnnImputer(k=2), Mice(max_iter=3), MissForest(n_trees=3, random_state=1)):
        with pytest.warns(UserWarning) if not isinstance(imputer, KnnImputer) else warnings.catch_warnings():
            dropped = imputer.fit_transform(X)
        kept = imputer.set_params(keep_empty_features=True).fit_transform(X)
        assert np.array_equal(dropped, kept[:, :3]) and (kept[:, 3] == 0).all()


@pytest.mark.parametrize("sentinel, column, expected", [
    ("", ["a", "", "b", "a"], ["a", "a", "b", "a"]),
    ("?", pd.array(["a", "?", "b", "b"], dtype="string"), ["a", "b", "b", "b"]),
    (-1, pd.array([1, -1, 3, 3], dtype="Int64"), [1, 2, 3, 3]),
])
def test_sentinels_in_frames(sentinel, column, expected):
    frame = pd.DataFrame({"x": [0.5, 1.0, 1.5, -1.0], "c": column})
    out = SimpleImputer(missing_values=sentinel, add_indicator=True).set_output(transform="pandas").fit_transform(frame)
    assert out["c"].tolist() == expected and out["c"].dtype == frame["c"].dtype
    assert out["missingindicator_c"].tolist() == [False, True, False, False]
    if sentinel == -1:  # numbers equal to the marker are gaps in every numeric column
        assert out["x"].tolist()[3] == 1.0 and out["missingindicator_x"].tolist() == [False] * 3 + [True]


@pytest.mark.parametrize("strategy, expected", [
    ("mean", [1.0, 2.0]), ("median", [0.0, 2.0]), ("most_frequent", [0.0, 1.0]), ("constant", [0.0, 0.0]),
])
def test_strategies_fill_numbers_and_keep_the_mode_for_text(strategy, expected):
    frame = pd.DataFrame({"n": [0.0, 0.0, 3.0, nan], "m": [2.0, 1.0, 3.0, nan], "t": ["u", "v", "v", None]},
                         dtype=object)
    out = SimpleImputer(strategy=strategy).fit_transform(frame)
    assert out[3].tolist() == [*expected, "v"]


@pytest.mark.parametrize("estimator, error, text", [
    (SimpleImputer(strategy="mode"), ValueError, "strategy must be one of 'mean'"),
    (SimpleImputer(strategy="constant", fill_value=[1]), TypeError, "fill_value must be a real number"),
    (SimpleImputer(strategy="constant", fill_value="none"), ValueError, "Expected a numerical value"),
    (KnnImputer(missing_values=[0]), TypeError, "missing_values must be an int, a float, a str"),
    (Mice(missing_values=True), TypeError, "missing_values must be"),
    (MissForest(add_indicator="yes"), TypeError, "add_indicator must be a bool"),
    (ConstantImputer(keep_empty_features=1), TypeError, "keep_empty_features must be a bool"),
    (SimpleImputer(missing_values=-1), ValueError, "Input X contains NaN"),
    (SimpleImputer(missing_values=""), ValueError, "'X' and 'missing_values' types are expected to be both numerical"),
], ids=repr)
def test_options_are_checked_in_fit(estimator, error, text):
    with pytest.raises(error, match=text):
        estimator.fit(np.array([[1.0, nan], [2.0, 3.0]]))


@pytest.mark.parametrize("imputer, frame", [
    (MissForest(n_trees=2, random_state=0), {"a": [1.0, nan, 2.0, 4.0], "t": ["x", None, "y", "x"]}),
    (ConstantImputer(), {"a": [1.0, nan], "t": ["x", None]}),
    (KnnImputer(), {"a": [1.0, nan, 2.0], "c": pd.Categorical([1, 2, None])}),
], ids=repr)
def test_native_warnings_that_do_not_apply_are_silenced(imputer, frame):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        imputer.fit_transform(pd.DataFrame(frame))


def test_the_advice_to_use_gower_stays_for_text():
    frame = pd.DataFrame({"a": [1.0, nan, 2.0], "t": ["x", None, "y"]})
    with pytest.warns(UserWarning, match="supports categoricals"):
        KnnImputer().fit(frame)


@pytest.mark.parametrize("imputer", [SimpleImputer(), KnnImputer(k=2), Mice(max_iter=2)], ids=repr)
def test_transformers_pickled_before_the_options_load_and_fill_as_then(imputer):
    X = table(5, whole=False)
    fitted = imputer.fit(X)
    old = {k: v for k, v in vars(fitted).items()
           if k not in ("missing_values", "add_indicator", "keep_empty_features", "strategy", "fill_value",
                        "indicator_", "_empty_columns_", "_fills_")}
    restored = type(imputer).__new__(type(imputer))
    restored.__setstate__(pickle.loads(pickle.dumps(old)))
    out = restored.transform(X)  # as they filled then: the empty column kept, its gaps left
    assert out.shape == X.shape and np.isnan(out[:, 3]).all()
    with pytest.warns(UserWarning, match=EMPTY) if not isinstance(imputer, KnnImputer) else warnings.catch_warnings():
        assert np.array_equal(out[:, :3], fitted.transform(X))
