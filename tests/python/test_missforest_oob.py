"""MissForest's out-of-bag error: the companion fills exactly as the native
MissForest does and reports R missForest's figures, per column and overall."""
import pickle

import numpy as np
import pandas as pd
import pytest

import mervo
import mervo_sklearn
from mervo_sklearn import _engine
from support import normal_with_gaps, quietly

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")


def clusters(rows=200, seed=0):
    """Two far-apart clusters of x; `kind` and `y` are fixed by the cluster,
    so every tree that splits on either feature predicts them exactly. Gaps
    in `kind` and `y`, never in the same row."""
    rng = np.random.default_rng(seed)
    upper = np.arange(rows) % 2 == 1
    x = np.where(upper, 0.9, 0.0) + rng.uniform(0, 0.1, rows)
    frame = pd.DataFrame({"x": x, "kind": np.where(upper, "b", "a"), "y": np.where(upper, 20.0, 10.0)})
    frame.loc[np.arange(rows) % 10 == 3, "kind"] = None
    frame.loc[np.arange(rows) % 10 == 7, "y"] = np.nan
    return frame


def test_a_perfectly_predicted_column_has_no_out_of_bag_error():
    model = mervo_sklearn.MissForest(n_trees=20, random_state=5).fit(clusters())
    assert isinstance(model.oob_error_, pd.Series)
    assert list(model.oob_error_.index) == ["x", "kind", "y"]
    assert model.oob_error_["kind"] == 0.0 and model.oob_error_["y"] == 0.0
    assert model.oob_pfc_ == 0.0 and model.oob_nrmse_ == 0.0  # x has no gaps: not in the overall figure
    # x is not fixed by the others: within a cluster its trees can only guess.
    assert 0.0 < model.oob_error_["x"] < 0.2


def test_pure_noise_has_an_error_near_one():
    # A column unrelated to the others is predicted by about the mean of its
    # other cells: the squared error is about its variance.
    x = normal_with_gaps(3000, 3, seed=8, share=0.1)
    model = mervo_sklearn.MissForest(n_trees=30, min_samples_leaf=50, random_state=1).fit(x)
    assert set(model.oob_error_) == {0, 1, 2}
    for error in model.oob_error_.values():
        assert 0.98 < error < 1.15
    assert 0.98 < model.oob_nrmse_ < 1.15
    assert np.isnan(model.oob_pfc_)


@pytest.mark.parametrize("data", [
    normal_with_gaps(150, 4, seed=3),
    clusters(),
], ids=["array", "frame-with-text"])
def test_the_fill_is_the_native_missforests(data):
    ours = mervo_sklearn.MissForest(n_trees=6, random_state=4).fit(data)
    # The same transformer on the native MissForest, as it was before the engine.
    plain = mervo_sklearn.MissForest(n_trees=6, random_state=4)
    plain._native = lambda settings, encoded: mervo.MissForest(**settings, encoding="label" if encoded else None)
    expected = plain.fit(data).transform(data)
    got = ours.transform(data)
    assert np.array_equal(np.asarray(got, dtype=object), np.asarray(expected, dtype=object))
    other = data.iloc[::-1] if isinstance(data, pd.DataFrame) else data[::-1] + 0.5
    assert np.array_equal(np.asarray(ours.transform(other), dtype=object),
                          np.asarray(plain.transform(other), dtype=object))


def test_figures_do_not_depend_on_the_number_of_threads(on_cpus):
    one, every = on_cpus(
        """
        import warnings
        import numpy as np
        from mervo_sklearn import MissForest
        warnings.simplefilter("ignore")
        rng = np.random.default_rng(2)
        x = rng.normal(size=(400, 5))
        x[:, 1] += x[:, 0]
        x[rng.random(x.shape) < 0.15] = np.nan
        m = MissForest(n_trees=12, random_state=6).fit(x)
        result = (m.oob_error_, m.oob_nrmse_, m.oob_pfc_)
        """
    )
    assert one == every or (repr(one) == repr(every))


def test_pickled_model_keeps_its_figures_and_fill():
    data = clusters(seed=3)
    model = mervo_sklearn.MissForest(n_trees=5, random_state=2).fit(data)
    again = pickle.loads(pickle.dumps(model))
    pd.testing.assert_series_equal(again.oob_error_, model.oob_error_)
    assert again.imputer_.oob_error()[1:] == model.imputer_.oob_error()[1:]
    pd.testing.assert_frame_equal(again.set_output(transform="pandas").transform(data),
                                  model.set_output(transform="pandas").transform(data))


def test_engine_refuses_figures_before_a_fit_and_bad_records():
    engine = _engine.EstimatedForest(n_trees=3, seed=1)
    with pytest.raises(TypeError, match="not fitted"):
        engine.oob_error()
    record = quietly(engine.fit, normal_with_gaps(60, 3, seed=1)).__reduce__()[2]
    restored = _engine.EstimatedForest()
    restored.__setstate__(record)
    assert restored.oob_error() == engine.oob_error() or repr(restored.oob_error()) == repr(engine.oob_error())
    # A record of the native MissForest is another class.
    native = quietly(mervo.MissForest(n_trees=2, seed=1).fit, normal_with_gaps(30, 3, seed=1))
    with pytest.raises(ValueError, match="MissForest"):
        restored.__setstate__(native.__reduce__()[2])
    with pytest.raises(ValueError):
        restored.__setstate__(record[:-9])
