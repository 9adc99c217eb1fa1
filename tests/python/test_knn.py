"""KnnImputer: fit, transform, the three metrics and the donor average."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import KNNImputer

import mervo
from support import NativeFault, fitted, normal_with_gaps

nan = np.nan
ENCODING_WARNING = ("Passed Label encoding but didn't select a metric that supports categoricals! "
                    "Please pass one of the metrics that support categoricals [gower]")


def test_agrees_with_scikit_learn():
    X = normal_with_gaps(300, 6, 0)
    ours = mervo.KnnImputer(k=5).fit(X).transform(X)
    theirs = KNNImputer(n_neighbors=5).fit(X).transform(X)
    assert np.abs(ours - theirs).max() < 1e-9
    Y = normal_with_gaps(40, 6, 1)  # a different table, fewer rows
    assert np.abs(mervo.KnnImputer(k=3).fit(X).transform(Y) - KNNImputer(n_neighbors=3).fit(X).transform(Y)).max() < 1e-9


@pytest.mark.parametrize("metric, x, expected", [
    # row 0 is measured against rows 1 and 2; k = 1 takes the nearer one's value
    ("nan_euclid", [[0.0, nan, 0.0], [1.0, 10.0, nan], [0.0, 20.0, 3.0]], 10.0),  # 1*(3/1) = 3 < 9*(3/2)
    ("expected_distance", [[nan, nan, 0.5], [nan, 10.0, 0.5], [0.5, 20.0, 0.5]], 10.0),  # 0.333 < 0.5
])
def test_metric_decides_the_nearest_row(metric, x, expected):
    X = np.array(x)
    assert mervo.KnnImputer(k=1, metric=metric).fit(X).transform(X)[0, 1] == expected


def test_input_is_not_modified_and_fit_keeps_its_own_copy():
    X = np.array([[1.0, nan], [2.0, 5.0], [9.0, 7.0]])
    before = X.copy()
    imp = mervo.KnnImputer(k=1).fit(X)
    assert imp.transform(X)[0, 1] == 5.0
    assert np.array_equal(X, before, equal_nan=True)
    X[1, 1] = 100.0
    assert imp.transform(np.array([[1.0, nan]]))[0, 1] == 5.0


def test_k_changed_after_fit_takes_effect():
    X = np.array([[0.0, nan], [1.0, 2.0], [2.0, 4.0], [3.0, 9.0]])
    imp = mervo.KnnImputer(k=1).fit(X)
    assert imp.transform(X)[0, 1] == 2.0
    imp.k = 3
    assert imp.k == 3
    assert imp.transform(X)[0, 1] == 5.0


def test_every_fitted_row_donates_to_tables_of_any_size():
    X = np.array([[0.0, 1.0], [5.0, 2.0]])
    imp = mervo.KnnImputer(k=1).fit(X)
    assert imp.transform(np.array([[4.0, nan]])).tolist() == [[4.0, 2.0]]  # row 1 is nearer than row 0
    big = np.array([[nan, 1.0], [nan, 2.0], [1.0, nan], [6.0, nan]])
    assert imp.transform(big).tolist() == [[0.0, 1.0], [5.0, 2.0], [1.0, 1.0], [6.0, 2.0]]


def test_equal_distances_rank_by_fitted_row_index():
    X = np.array([[0.0, nan], [1.0, 10.0], [-1.0, 20.0], [1.0, 40.0]])
    assert mervo.KnnImputer(k=2).fit(X).transform(X)[0, 1] == 15.0


@pytest.mark.parametrize("weights", ["uniform", "distance"])
def test_gaps_without_donors_stay_missing(weights):
    X = np.array([[1.0, nan], [2.0, nan]])
    out = mervo.KnnImputer(k=3, weights=weights).fit(X).transform(X)
    assert np.isnan(out[:, 1]).all()
    Y = np.array([[1.0, nan], [nan, 4.0]])
    assert np.isnan(mervo.KnnImputer(k=0, weights=weights).fit(Y).transform(Y)).sum() == 2


def test_fewer_donors_than_k_give_their_mean():
    X = np.array([[0.0, nan], [1.0, 2.0], [5.0, 4.0], [9.0, nan]])
    assert mervo.KnnImputer(k=10).fit(X).transform(X)[:, 1].tolist() == [3.0, 2.0, 4.0, 3.0]


def test_distance_weights():
    X = np.array([[0.0, nan], [1.0, 10.0], [2.0, 40.0]])
    # weights 1/1 and 1/4: (10 + 40/4) / 1.25
    assert mervo.KnnImputer(k=2, weights="distance").fit(X).transform(X)[0, 1] == pytest.approx(16.0)
    # a duplicate row is at distance 0 and takes all the weight
    D = np.array([[1.0, nan], [1.0, 7.0], [1.0, 9.0], [3.0, 100.0]])
    assert mervo.KnnImputer(k=3, weights="distance").fit(D).transform(D)[0, 1] == 8.0
    # rows sharing nothing are at +infinity and count equally
    S = np.array([[1.0, nan, nan], [nan, 2.0, nan], [nan, 4.0, 1.0]])
    assert mervo.KnnImputer(k=2, weights="distance").fit(S).transform(S)[0, 1] == 3.0


def test_encoding_warns_for_metrics_other_than_gower():
    X = np.array([[1.0, nan], [2.0, 3.0]])
    for metric in ("nan_euclid", "expected_distance"):
        with pytest.warns(UserWarning) as record:
            mervo.KnnImputer(metric=metric, encoding="").fit(X)
        assert [str(w.message) for w in record] == [ENCODING_WARNING]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        mervo.KnnImputer().fit(X)
        imp = mervo.KnnImputer(encoding="label")
        with pytest.raises(UserWarning):
            imp.fit(X)
    with pytest.raises(TypeError, match="Imputer is not fitted"):
        imp.transform(X)


def test_gower_needs_an_encoded_table():
    imp = mervo.KnnImputer(metric="gower", encoding="label")
    with pytest.raises(NativeFault, match="^Passed gower but didnt pass encoding strategy$"):
        imp.fit(np.array([[1.0, 2.0]]))
    with pytest.raises(TypeError, match="Imputer is not fitted"):
        imp.transform(np.array([[1.0, 2.0]]))


def frame():
    return pd.DataFrame({
        "colour": pd.Series(["red", "red", nan, "blue", "blue"], dtype=object),  # nan: a gap
        "size": [1.0, 1.1, 1.05, 9.0, nan],
        "flat": [3.0, 3.0, 3.0, nan, nan],  # a constant column: span 0
    })


def test_gower_on_a_frame_with_text_decodes_its_output():
    df = frame()
    out = mervo.KnnImputer(k=1, metric="gower", encoding="label").fit(df).transform(df)
    assert isinstance(out, pd.DataFrame) and list(out.columns) == ["colour", "size", "flat"]
    assert out["colour"].tolist() == ["red", "red", "red", "blue", "blue"]
    assert out["size"].iloc[4] == 9.0  # the other blue row
    assert out["flat"].tolist() == [3.0] * 5
    assert not out[["size", "flat"]].isna().any().any()


@pytest.mark.parametrize("metric", ["nan_euclid", "expected_distance", "gower"])
@pytest.mark.parametrize("k, weights, expected", [
    (2, "uniform", "a"),   # a and c tie: the smaller code; averaging the codes would give b
    (3, "uniform", "c"),   # c twice against a once
    (3, "distance", "a"),  # the nearest donor outweighs the two farther c's
])
def test_text_column_takes_the_donors_weighted_majority(metric, k, weights, expected):
    # Row 0's donors by x, nearest first: a, c, c, then b.
    df = pd.DataFrame({"x": [0.0, 1.0, 2.0, 3.0, 10.0],
                       "s": pd.Series([nan, "a", "c", "c", "b"], dtype=object)})
    imp = fitted(lambda: mervo.KnnImputer(k=k, metric=metric, weights=weights, encoding="label"), df)
    assert imp.transform(df)["s"].tolist() == [expected, "a", "c", "c", "b"]


def test_gower_on_a_frame_without_text_columns():
    df = pd.DataFrame({"a": [0.0, 1.0, 10.0, 0.1], "b": [nan, 5.0, 7.0, 6.0]})
    out = mervo.KnnImputer(k=1, metric="gower", encoding="").fit(df).transform(df)
    assert out["b"].tolist() == [6.0, 5.0, 7.0, 6.0]


def test_one_row_table():
    X = normal_with_gaps(50, 4, 2)
    imp = mervo.KnnImputer(k=3).fit(X)
    assert np.array_equal(imp.transform(X[7:8]), imp.transform(X)[7:8])


def test_tables_of_the_wrong_width_fault():
    imp = mervo.KnnImputer().fit(np.array([[1.0, 2.0], [3.0, 4.0]]))
    for bad in (np.array([[nan]]), np.array([[1.0, 2.0, 3.0]])):
        with pytest.raises(NativeFault):
            imp.transform(bad)
