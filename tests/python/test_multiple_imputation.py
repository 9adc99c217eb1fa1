"""Multiple imputation through mervo_sklearn.Mice(sample_posterior=True): the
draws against the posterior predictive of a worked regression, seeding and
thread independence, the shapes handed back, the convergence trace, and odd
input."""
import pickle

import numpy as np
import pandas as pd
import pytest

import mervo
from mervo_sklearn import Mice

nan = np.nan


def regression_table(n=12, gaps=(3, 7, 11), seed=0):
    """y = 1 + 2 x + N(0, 0.5^2) on x = 0 .. n - 1, with y missing in `gaps`."""
    rng = np.random.default_rng(seed)
    x = np.arange(n, dtype=np.float64)
    y = 1.0 + 2.0 * x + rng.normal(scale=0.5, size=n)
    y[list(gaps)] = nan
    return np.column_stack([x, y])


def posterior_predictive(X, row):
    """Mean and variance of a new y at x = X[row, 0] under the flat prior:
    the least-squares prediction, and RSS / (n - 4) (1 + h) with h the leverage."""
    seen = ~np.isnan(X[:, 1])
    design = np.column_stack([np.ones(seen.sum()), X[seen, 0]])
    beta, rss, *_ = np.linalg.lstsq(design, X[seen, 1], rcond=None)
    n = seen.sum()
    at = np.array([1.0, X[row, 0]])
    leverage = at @ np.linalg.inv(design.T @ design) @ at
    return at @ beta, rss[0] / (n - 4) * (1 + leverage)


@pytest.mark.parametrize("backend", ["linear", "ridge"])
def test_draws_have_the_moments_of_the_posterior_predictive(backend):
    # Nine observed rows: the chi-square's (n - 2) / (n - 4) is 1.4 and the
    # leverage of the last row 0.6, so a draw that left either out (or drew
    # nothing) would be far outside the 10% allowed on 4000 chains.
    X = regression_table()
    alpha = 1e-9 if backend == "ridge" else 1.0
    tables = Mice(max_iter=1, backend=backend, alpha=alpha, sample_posterior=True, n_imputations=4000,
                  random_state=3).fit_transform_all(X)
    fills = np.array([t[[3, 7, 11], 1] for t in tables])
    for k, row in enumerate([3, 7, 11]):
        mean, var = posterior_predictive(X, row)
        assert abs(fills[:, k].mean() - mean) < 6 * np.sqrt(var / len(fills))
        assert fills[:, k].var() / var == pytest.approx(1.0, abs=0.1)
    # Every chain keeps the observed cells.
    assert all(np.array_equal(t[~np.isnan(X)], X[~np.isnan(X)]) for t in tables)


def test_matching_draws_observed_values_near_the_drawn_prediction():
    X = regression_table(n=40, gaps=range(0, 40, 4))
    tables = Mice(max_iter=2, backend="pmm", sample_posterior=True, n_imputations=300,
                  random_state=1).fit_transform_all(X)
    fills = np.array([t[::4, 1] for t in tables])
    assert np.isin(fills, X[:, 1]).all()
    # The draws spread over several donors and centre on the line, away from
    # its ends, where every donor lies on one side.
    assert all(len(np.unique(fills[:, k])) >= 4 for k in range(fills.shape[1]))
    assert np.abs(fills.mean(axis=0) - (1 + 2 * X[::4, 0]))[1:-1].max() < 1.0


def test_same_seed_same_tables_and_chains_differ():
    X = regression_table(n=50, gaps=range(0, 50, 3))
    make = lambda seed: Mice(max_iter=3, sample_posterior=True, n_imputations=3, random_state=seed)
    first, again, other = make(7).fit_transform_all(X), make(7).fit_transform_all(X), make(8).fit_transform_all(X)
    assert all(np.array_equal(a, b) for a, b in zip(first, again))
    assert not np.array_equal(first[0], other[0])
    assert not np.array_equal(first[0], first[1]) and not np.array_equal(first[1], first[2])
    unseeded = Mice(sample_posterior=True)
    assert not np.array_equal(unseeded.fit_transform_all(X)[0], unseeded.fit_transform_all(X)[0])


def test_results_do_not_depend_on_the_number_of_cpus(on_cpus):
    one, every = on_cpus(
        """
        import numpy as np, pandas as pd
        from mervo_sklearn import Mice
        rng = np.random.default_rng(4)
        X = rng.normal(size=(3000, 6))
        X[:, 1] += X[:, 0]
        X[rng.random(X.shape) < 0.2] = np.nan
        frame = pd.DataFrame(X, columns=list("abcdef"))
        frame["t"] = np.where(X[:, 2] > 0, "up", "down")
        frame.loc[::9, "t"] = None
        result = []
        for backend in ("linear", "pmm"):
            imp = Mice(max_iter=4, backend=backend, sample_posterior=True, n_imputations=4, random_state=2)
            result += [t.to_numpy() for t in imp.fit_transform_all(frame)]
            result += [t.to_numpy() for t in imp.transform_all(frame.iloc[:500])]
        """
    )
    assert all(a.shape == b.shape and (a == b).all() for a, b in zip(one, every))


def test_without_draws_the_tables_are_those_of_mice():
    X = regression_table(n=60, gaps=range(0, 60, 5))
    for backend in ("linear", "pmm"):
        [table] = Mice(max_iter=4, backend=backend).fit_transform_all(X)
        assert np.array_equal(table, mervo.Mice(max_iter=4, backend=backend).fit(X).transform(X))
        assert not hasattr(Mice(backend=backend).fit(X), "chains_")


def mixed_frame(rows=200, seed=0):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=rows)
    frame = pd.DataFrame({"a": a, "b": a + rng.normal(scale=0.3, size=rows),
                          "city": np.where(a > 0.3, "Oslo", np.where(a < -0.3, "Lima", "Rome")).astype(object)},
                         index=np.arange(500, 500 + rows))
    frame.loc[frame.index[::6], "b"] = nan
    frame.loc[frame.index[1::7], "city"] = nan
    return frame


@pytest.mark.parametrize("backend", ["linear", "ridge", "pmm"])
def test_frames_come_back_as_frames_and_the_trace_is_tidy(backend):
    frame = mixed_frame()
    imp = Mice(max_iter=3, backend=backend, sample_posterior=True, n_imputations=4, random_state=0)
    tables = imp.fit_transform_all(frame)
    assert len(tables) == 4
    for t in tables:
        assert t.index.equals(frame.index) and list(t.columns) == ["a", "b", "city"]
        assert not t.isna().any().any() and set(t["city"]) <= {"Oslo", "Rome", "Lima"}
        assert (t[frame.notna()] == frame[frame.notna()]).where(frame.notna(), True).all().all()
    # Separable texts: the drawn categories still follow a, mostly.
    gaps = frame["city"].isna()
    high, low = frame.loc[gaps, "a"] > 0.6, frame.loc[gaps, "a"] < -0.6
    assert np.mean([(t.loc[gaps, "city"] == "Oslo")[high].mean() for t in tables]) > 0.75
    assert np.mean([(t.loc[gaps, "city"] == "Lima")[low].mean() for t in tables]) > 0.75
    again = imp.transform_all(frame)
    assert len(again) == 4 and again[0].index.equals(frame.index)
    assert imp.transform(frame).shape == frame.shape
    chains = imp.chains_
    assert list(chains.columns) == ["imputation", "iteration", "column", "mean", "std"]
    assert len(chains) == 4 * 3 * 2 and set(chains["column"]) == {"b", "city"}
    assert set(chains["imputation"]) == {0, 1, 2, 3} and set(chains["iteration"]) == {1, 2, 3}
    last = chains[(chains.imputation == 2) & (chains.iteration == 3) & (chains.column == "b")]
    assert last["mean"].item() == pytest.approx(tables[2].loc[frame["b"].isna(), "b"].mean())
    assert last["std"].item() == pytest.approx(tables[2].loc[frame["b"].isna(), "b"].std())


def test_arrays_stay_arrays_and_transform_is_chain_zero_and_repeatable():
    X = regression_table(n=30, gaps=range(0, 30, 4))
    imp = Mice(sample_posterior=True, n_imputations=3, random_state=5).fit(X)
    new = X[:10]
    tables = imp.transform_all(new)
    assert all(isinstance(t, np.ndarray) and t.dtype == np.float64 for t in tables)
    assert np.array_equal(imp.transform(new), tables[0])
    assert all(np.array_equal(a, b) for a, b in zip(tables, imp.transform_all(new)))
    assert not np.array_equal(tables[0], tables[1])
    assert list(imp.chains_["column"].unique()) == [1]


@pytest.mark.parametrize("backend", ["linear", "ridge", "pmm"])
def test_one_observed_value_gives_it_and_none_is_dropped_or_kept(backend):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(30, 3))
    X[1:, 1] = nan  # one observed value
    X[:, 2] = nan  # none
    with pytest.warns(UserWarning, match=r"Skipping features without any observed values: \[2\]"):
        dropped = Mice(max_iter=2, backend=backend, sample_posterior=True, n_imputations=3,
                       random_state=0).fit_transform_all(X)
    kept = Mice(max_iter=2, backend=backend, sample_posterior=True, n_imputations=3, random_state=0,
                keep_empty_features=True).fit_transform_all(X)
    for t, k in zip(dropped, kept, strict=True):
        assert t.shape == (30, 2) and (t[:, 1] == X[0, 1]).all()
        assert np.array_equal(k[:, :2], t) and (k[:, 2] == 0).all()


def test_one_imputation_and_no_passes():
    X = regression_table()
    [table] = Mice(sample_posterior=True, random_state=0).fit_transform_all(X)
    assert not np.isnan(table).any()
    mean_fill = Mice(max_iter=0, sample_posterior=True, n_imputations=2, random_state=0).fit_transform_all(X)
    assert np.array_equal(mean_fill[0], mean_fill[1]) and mean_fill[0][3, 1] == np.nanmean(X[:, 1])


@pytest.mark.parametrize("params, error, text", [
    ({"sample_posterior": "yes"}, TypeError, "sample_posterior must be a bool"),
    ({"n_imputations": 0, "sample_posterior": True}, ValueError, "n_imputations must be an integer in the range"),
    ({"n_imputations": 2**21, "sample_posterior": True}, ValueError, r"n_imputations must be .* \[1, 2\*\*20\]"),
    ({"n_imputations": 2.0, "sample_posterior": True}, TypeError, "n_imputations must be an integer"),
    ({"n_imputations": 2}, ValueError, "needs sample_posterior=True"),
    ({"random_state": "x", "sample_posterior": True}, TypeError, "random_state"),
])
def test_parameters_are_checked(params, error, text):
    with pytest.raises(error, match=text):
        Mice(**params).fit_transform_all(regression_table())


def test_a_fitted_multiple_imputer_pickles():
    frame = mixed_frame(80)
    for backend in ("linear", "pmm"):
        imp = Mice(max_iter=2, backend=backend, sample_posterior=True, n_imputations=3, random_state=9).fit(frame)
        copy = pickle.loads(pickle.dumps(imp))
        assert all(a.equals(b) for a, b in zip(imp.transform_all(frame), copy.transform_all(frame)))
        pd.testing.assert_frame_equal(imp.chains_, copy.chains_)


def test_a_damaged_record_is_refused():
    imp = Mice(max_iter=1, sample_posterior=True, n_imputations=2, random_state=0).fit(regression_table())
    cls, args, state = imp.imputer_.__reduce__()
    with pytest.raises(ValueError):
        cls().__setstate__(state[:-9] + bytes([state[-9] ^ 1]) + state[-8:])
    with pytest.raises(ValueError):
        cls().__setstate__(pickle.loads(pickle.dumps(mervo.Mice().fit(regression_table())))
                           .__reduce__()[2])
