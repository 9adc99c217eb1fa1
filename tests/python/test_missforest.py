"""MissForest from Python: construction, warnings, growing forests, the
refilling passes, text columns, and results that depend only on the seed."""
import copy
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

import mervo
from support import quietly

EXPERIMENTAL = "MissForest is currently experimental and may produce unexpected results."
ENCODING = "Encoding Parameter is passed, but categorical handling is incomplete"


def holes(x, share, seed):
    """A copy of x with `share` of its cells hidden, and the mask of hidden cells."""
    mask = np.random.default_rng(seed).random(x.shape) < share
    out = x.copy()
    out[mask] = np.nan
    return out, mask


@pytest.fixture
def wave():
    """Column 1 is a strongly non-linear function of column 0; column 2 is noise."""
    rng = np.random.default_rng(0)
    x = rng.uniform(-3, 3, 400)
    truth = np.column_stack([x, np.sin(2 * x) * 5 + x * x, rng.normal(size=400)])
    data = truth.copy()
    gaps = rng.random(400) < 0.25
    data[gaps, 1] = np.nan
    return truth, data, gaps


# Construction ---------------------------------------------------------------

def test_constructor_accepts_zero_and_any_encoding_text():
    frame = pd.DataFrame({"s": pd.Series(["a", None, "b", "b", "a", "b"], dtype=object),
                          "x": [1.0, np.nan, 5.0, 3.0, 2.0, 4.0]})

    def imputed(*args, **kwargs):
        return quietly(mervo.MissForest(*args, **kwargs).fit, frame).transform(frame)

    # Any text turns the encoding on, and the arguments land in order.
    zeros = imputed(0, 0, 0, 0, "")
    pd.testing.assert_frame_equal(zeros, imputed(n_trees=0, max_depth=0, min_samples_leaf=0, seed=0, encoding="x"))
    assert zeros.notna().all().all()
    top = imputed(3, 2, 1, 2**64 - 1, "anything")
    pd.testing.assert_frame_equal(top, imputed(n_trees=3, max_depth=2, min_samples_leaf=1, seed=2**64 - 1, encoding="a"))


@pytest.mark.parametrize("kwargs, name", [
    ({"seed": -1}, "seed"),
    ({"n_trees": -1}, "n_trees"),
    ({"max_depth": 2**64}, "max_depth"),
    ({"min_samples_leaf": 1.5}, "min_samples_leaf"),
    ({"encoding": 3}, "encoding"),
])
def test_constructor_rejects_bad_arguments_naming_them(kwargs, name):
    with pytest.raises((TypeError, OverflowError)) as info:
        mervo.MissForest(**kwargs)
    assert any(name in note for note in getattr(info.value, "__notes__", []))


# Warnings and lifecycle -------------------------------------------------------

def test_every_fit_warns_experimental_then_encoding():
    x = np.array([[1.0, 2.0], [np.nan, 3.0], [4.0, 5.0]])
    model = mervo.MissForest(n_trees=2, seed=1)
    for _ in range(2):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            model.fit(x)
        assert [(w.category, str(w.message)) for w in seen] == [(UserWarning, EXPERIMENTAL)]
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        mervo.MissForest(n_trees=2, seed=1, encoding="label").fit(x)
    assert [str(w.message) for w in seen] == [EXPERIMENTAL, ENCODING]


@pytest.mark.parametrize("message", [EXPERIMENTAL, ENCODING])
def test_warning_raised_as_error_leaves_the_model_unchanged(message):
    x = np.array([[1.0, 2.0], [np.nan, 3.0], [4.0, 5.0]])
    model = mervo.MissForest(n_trees=2, seed=1, encoding="label")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        warnings.filterwarnings("error", message=message)
        with pytest.raises(UserWarning, match=message[:20]):
            model.fit(x)
    with pytest.raises(TypeError, match="^Imputer not fitted, please call fit first$"):
        model.transform(x)


def test_fit_holds_exclusive_use_before_the_encoding_warning():
    x = np.array([[1.0, 2.0], [np.nan, 3.0], [4.0, 5.0]])
    model = mervo.MissForest(n_trees=2, seed=1, encoding="label")
    nested = []

    def show(message, *args, **kwargs):
        if str(message) == ENCODING and not nested:
            try:
                model.fit(x)
            except BaseException as error:  # the internal fault is a BaseException
                nested.append(error)

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        model.fit(x)
    assert type(nested[0]).__name__ == "NativeFault"
    assert str(nested[0]).startswith("Already borrowed")


def test_fit_returns_the_model_and_chains():
    x = np.array([[1.0, 2.0], [np.nan, 3.0], [4.0, 5.0]])
    model = mervo.MissForest(n_trees=2, seed=1)
    assert quietly(model.fit, x) is model
    assert model.transform(x).shape == (3, 2)


# Imputation ----------------------------------------------------------------

def test_gaps_of_a_non_linear_column_beat_the_mean(wave):
    truth, data, gaps = wave
    out = quietly(mervo.MissForest(seed=3).fit, data).transform(data)
    forest_error = np.sqrt(np.mean((out[gaps, 1] - truth[gaps, 1]) ** 2))
    mean_error = np.sqrt(np.mean((np.nanmean(data[:, 1]) - truth[gaps, 1]) ** 2))
    assert forest_error < 0.4 * mean_error


def test_column_without_present_value_stays_missing_and_is_not_a_feature():
    rng = np.random.default_rng(4)
    base = rng.normal(size=(80, 2))
    base[:, 1] = base[:, 0] * 3
    data, _ = holes(base, 0.2, 5)
    padded = np.column_stack([data, np.full(80, np.nan)])
    out = quietly(mervo.MissForest(n_trees=4, seed=2).fit, padded)
    result = out.transform(padded)
    assert np.isnan(result[:, 2]).all()
    assert not np.isnan(result[:, :2]).any()
    # At transform time the empty column may hold values: they are kept and never read.
    filled = padded.copy()
    filled[:, 2] = 1e6
    other = padded.copy()
    other[:, 2] = -1.0
    np.testing.assert_array_equal(out.transform(filled)[:, :2], out.transform(other)[:, :2])
    assert (out.transform(filled)[:, 2] == 1e6).all()


def test_no_trees_keeps_the_first_filling():
    x = np.array([[1.0, 10.0], [np.nan, 20.0], [5.0, np.nan], [3.0, 30.0]])
    out = quietly(mervo.MissForest(n_trees=0, seed=0).fit, x).transform(x)
    np.testing.assert_array_equal(out, [[1.0, 10.0], [3.0, 20.0], [5.0, 20.0], [3.0, 30.0]])


def test_depth_zero_fills_with_bootstrap_means_of_the_column():
    x = np.array([[1.0], [np.nan], [5.0], [3.0], [np.nan]])
    out = quietly(mervo.MissForest(n_trees=7, max_depth=0, seed=0).fit, x).transform(x)
    assert np.all((out[[1, 4], 0] >= 1.0) & (out[[1, 4], 0] <= 5.0))
    np.testing.assert_array_equal(out[[0, 2, 3], 0], [1.0, 5.0, 3.0])


def test_table_without_gaps_at_fit_imputes_later_gaps(wave):
    truth, data, gaps = wave
    model = quietly(mervo.MissForest(n_trees=8, seed=1).fit, truth)
    out = model.transform(data)
    assert np.sqrt(np.mean((out[gaps, 1] - truth[gaps, 1]) ** 2)) < 0.5 * np.std(truth[:, 1])


def test_transform_column_counts():
    rng = np.random.default_rng(6)
    x = rng.normal(size=(50, 3))
    model = quietly(mervo.MissForest(n_trees=3, seed=0).fit, x[:, :2])
    wider = x.copy()
    wider[3, 0] = np.nan
    out = model.transform(wider)
    np.testing.assert_array_equal(out[:, 2], x[:, 2])
    assert not np.isnan(out).any()
    with pytest.raises(BaseException) as info:
        model.transform(x[:, :1].copy())
    assert type(info.value).__name__ == "NativeFault"
    assert "fewer" in str(info.value)


def test_transform_of_the_fitted_table_is_the_fits_own_filling():
    rng = np.random.default_rng(8)
    base = rng.normal(size=(200, 1))
    truth = np.column_stack([base[:, 0], np.sin(base[:, 0]) * 3, base[:, 0] ** 2, rng.normal(size=200)])
    data, mask = holes(truth, 0.3, 9)
    model = quietly(mervo.MissForest(n_trees=10, seed=5).fit, data)
    own = model.transform(data)
    np.testing.assert_array_equal(model.transform(np.asfortranarray(data)), own)
    # Rows the fit did not see start from the means and are refilled with the
    # last round's forests alone: close to the fit's filling, not bit for bit.
    refilled = model.transform(np.nextafter(data, np.inf))
    assert not np.array_equal(refilled[mask], own[mask])
    assert np.abs(refilled - own)[mask].mean() < 0.3 * truth.std()


# Seeds and threads -----------------------------------------------------------

def test_seed_fixes_the_result_and_fits_differ_without_one(wave):
    _, data, _ = wave
    first = quietly(mervo.MissForest(n_trees=5, seed=9).fit, data).transform(data)
    again = quietly(mervo.MissForest(n_trees=5, seed=9).fit, data).transform(data)
    np.testing.assert_array_equal(first, again)
    unseeded = [quietly(mervo.MissForest(n_trees=5).fit, data).transform(data) for _ in range(2)]
    assert not np.array_equal(unseeded[0], unseeded[1])


# Text columns ------------------------------------------------------------------

def test_text_column_gets_a_classification_forest():
    rng = np.random.default_rng(7)
    x = rng.uniform(0, 3, 300)
    names = np.array(["low", "mid", "high"], dtype=object)[np.minimum(x.astype(int), 2)]
    frame = pd.DataFrame({"x": x, "kind": names, "noise": rng.normal(size=300)})
    holed = frame.copy()
    gaps = rng.random(300) < 0.25
    holed.loc[gaps, "kind"] = np.nan
    model = quietly(mervo.MissForest(seed=1, encoding="label").fit, holed)
    out = model.transform(holed)
    assert isinstance(out, pd.DataFrame)
    assert list(out.columns) == ["x", "kind", "noise"]
    assert set(out["kind"]) <= {"low", "mid", "high"}
    assert (out.loc[gaps, "kind"] == frame.loc[gaps, "kind"]).mean() > 0.9
    assert (out.loc[~gaps, "kind"] == frame.loc[~gaps, "kind"]).all()


# Rows of the fitted table -------------------------------------------------------

def other_gap(table):
    """A copy of `table` whose gaps are NaN with another payload."""
    out = table.copy()
    out.view(np.uint64)[np.isnan(table)] = 0xFFF0000000000123
    return out


@pytest.fixture(scope="module")
def fitted_rows():
    """A model, its fitted table (rows 200 on repeat rows 0 to 39) and the
    transform of that whole table, whose fill the forests alone do not give."""
    rng = np.random.default_rng(21)
    base = rng.normal(size=(240, 1))
    truth = np.column_stack([base[:, 0], np.sin(base[:, 0]) * 3, base[:, 0] ** 2, rng.normal(size=240)])
    data, _ = holes(truth, 0.3, 22)
    data[200:] = data[:40]
    model = quietly(mervo.MissForest(n_trees=8, seed=3).fit, data)
    whole = model.transform(data)
    assert not np.array_equal(model.transform(np.nextafter(data, np.inf))[np.isnan(data)], whole[np.isnan(data)])
    return model, data, whole


@pytest.mark.parametrize("rows", [
    np.arange(50, 120),
    np.arange(240)[::-1],
    np.array([5]),
    np.array([3, 3, 203, 150, 3]),
    np.random.default_rng(0).permutation(240),
], ids=["part", "reversed", "one row", "repeats", "shuffled"])
@pytest.mark.parametrize("layout", [np.ascontiguousarray, np.asfortranarray, other_gap])
def test_fitted_rows_get_the_fits_filling_in_any_selection(fitted_rows, rows, layout):
    model, data, whole = fitted_rows
    np.testing.assert_array_equal(model.transform(layout(data[rows])), whole[rows])


def test_identical_fitted_rows_are_filled_alike(fitted_rows):
    _, data, whole = fitted_rows
    np.testing.assert_array_equal(whole[200:], whole[:40])
    np.testing.assert_array_equal(whole[~np.isnan(data)], data[~np.isnan(data)])


def test_new_rows_mixed_with_fitted_rows_are_filled_by_the_forests(fitted_rows):
    model, data, whole = fitted_rows
    new = np.nextafter(data[:60], np.inf)  # one ulp off: rows the fit never saw
    mixed = np.concatenate([new[:30], data[100:160], new[30:], data[:5]])
    out = model.transform(mixed)
    alone = model.transform(new)
    np.testing.assert_array_equal(out[:30], alone[:30])
    np.testing.assert_array_equal(out[30:90], whole[100:160])
    np.testing.assert_array_equal(out[90:120], alone[30:])
    np.testing.assert_array_equal(out[120:], whole[:5])
    # A wider table holds no fitted row, even where its first columns do.
    wider = model.transform(np.column_stack([data, np.zeros(240)]))
    np.testing.assert_array_equal(wider[:, :4], model.transform(np.column_stack([data, np.ones(240)]))[:, :4])
    assert not np.array_equal(wider[:, :4], whole)


@pytest.mark.parametrize("copy_model", [
    lambda m: pickle.loads(pickle.dumps(m)),
    copy.deepcopy,
], ids=["pickle", "deepcopy"])
def test_copied_models_find_the_fitted_rows(fitted_rows, copy_model):
    model, data, whole = fitted_rows
    copied = copy_model(model)
    np.testing.assert_array_equal(copied.transform(data), whole)
    np.testing.assert_array_equal(copied.transform(data[::-1]), whole[::-1])
    mixed = np.concatenate([data[50:80], np.nextafter(data[:10], np.inf)])
    np.testing.assert_array_equal(copied.transform(mixed), model.transform(mixed))


def test_text_column_rows_of_the_fitted_frame_agree_with_the_whole():
    rng = np.random.default_rng(7)
    x = rng.uniform(0, 3, 300)
    names = np.array(["low", "mid", "high"], dtype=object)[np.minimum(x.astype(int), 2)]
    frame = pd.DataFrame({"x": x, "kind": names, "noise": rng.normal(size=300)})
    frame.loc[rng.random(300) < 0.25, "kind"] = np.nan
    frame.loc[rng.random(300) < 0.25, "x"] = np.nan
    model = quietly(mervo.MissForest(n_trees=6, seed=1, encoding="label").fit, frame)
    whole = model.transform(frame).to_numpy()
    for rows in (np.arange(40, 90), np.arange(300)[::-1]):
        part = frame.iloc[rows].reset_index(drop=True)
        np.testing.assert_array_equal(model.transform(part).to_numpy(), whole[rows])
    # A row of new text is the forests' to fill; the fitted rows beside it keep the fit's filling.
    new = frame.iloc[:3].copy()
    new.loc[:, "kind"] = "unseen"
    new.loc[:, "x"] = np.nan
    out = model.transform(pd.concat([frame.iloc[:20], new], ignore_index=True)).to_numpy()
    np.testing.assert_array_equal(out[:20], whole[:20])


def test_fitted_rows_found_alike_on_one_cpu_and_on_all(on_cpus):
    one, many = on_cpus("""
        import warnings
        import numpy as np
        import mervo
        rng = np.random.default_rng(5)
        data = rng.normal(size=(3000, 4))
        data[:, 1] += data[:, 0] ** 2
        data[rng.random(data.shape) < 0.25] = np.nan
        warnings.simplefilter("ignore")
        model = mervo.MissForest(n_trees=4, max_depth=6, seed=2).fit(data)
        mixed = np.concatenate([np.tile(data[::-1], (4, 1)), np.nextafter(data, np.inf), data[:50]])
        result = model.transform(mixed)
    """)
    np.testing.assert_array_equal(one, many)


def test_forests_on_many_values_and_a_text_column_alike_on_one_cpu_and_on_all(on_cpus):
    # Thousands of distinct values per column, so the trees split between bins,
    # and a text column, so classification trees split between them too.
    one, many = on_cpus("""
        import warnings
        import numpy as np
        import pandas as pd
        import mervo
        rng = np.random.default_rng(9)
        x = rng.normal(size=(4000, 3))
        frame = pd.DataFrame({"a": x[:, 0], "b": x[:, 0] ** 2 + x[:, 1], "c": x[:, 2],
                              "kind": np.where(x[:, 0] > 0.3, "high", np.where(x[:, 1] > 0, "mid", "low"))})
        for name in frame.columns:
            frame.loc[rng.random(4000) < 0.2, name] = np.nan
        warnings.simplefilter("ignore")
        model = mervo.MissForest(n_trees=6, seed=3, encoding="label").fit(frame)
        out = model.transform(frame)
        result = np.column_stack([out[["a", "b", "c"]].to_numpy(dtype=float),
                                  out["kind"].map({"high": 2.0, "mid": 1.0, "low": 0.0}).to_numpy(dtype=float)])
    """)
    np.testing.assert_array_equal(one, many)
