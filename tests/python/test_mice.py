"""Mice from Python: back-end names, the passes, text columns, columns without
any value, the replay of every pass in transform, and agreement with
scikit-learn's iterative imputer."""
import inspect
import os
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

import mervo
from support import NativeFault, with_gaps

BACKENDS = [
    {"backend": "linear"},
    {"backend": "ridge", "alpha": 0.5},
    {"backend": "pmm"},
    {"backend": "pmm", "pmm_backend": "ridge"},
]


@pytest.fixture
def correlated():
    """60 x 4 table whose columns are linear in one latent column, 20% missing."""
    rng = np.random.default_rng(3)
    z = rng.normal(size=60)
    full = np.column_stack([z, 2 * z + 1, -z + 0.1 * rng.normal(size=60), rng.normal(size=60)])
    return full, with_gaps(full, 0.2, 4)


# Back-end names


@pytest.mark.parametrize("kwargs, same_as", [
    ({"backend": "RIDGE"}, {"backend": "ridge"}),
    ({"backend": "Linear"}, BACKENDS[0]),
    ({"backend": "Pmm", "pmm_backend": "LINEAR"}, BACKENDS[2]),
    ({"backend": "PMM", "pmm_backend": "Ridge"}, BACKENDS[3]),
    ({"backend": "linear", "pmm_backend": "lasso"}, BACKENDS[0]),
])
def test_backend_names_ignore_case_and_pmm_backend_is_read_only_for_pmm(kwargs, same_as, correlated):
    _, X = correlated
    out = mervo.Mice(**kwargs).fit(X).transform(X)
    np.testing.assert_array_equal(out, mervo.Mice(**same_as).fit(X).transform(X))
    for other in BACKENDS:  # the back-ends differ on this table, so the name chose one
        if other != same_as:
            assert not np.array_equal(out, mervo.Mice(**other).fit(X).transform(X))


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"backend": "foo"}, "Solver foo not supported!"),
        ({"backend": "Lasso"}, "Solver Lasso not supported!"),
        ({"backend": "pmm", "pmm_backend": "lasso"},
         'Solver lasso not supported! List of supported backend for PMM ["linear", "ridge"]'),
        ({"backend": "PMM", "pmm_backend": "Pmm"},
         'Solver Pmm not supported! List of supported backend for PMM ["linear", "ridge"]'),
    ],
)
def test_unknown_backend_names_are_native_faults_with_the_name_as_given(kwargs, message):
    with pytest.raises(BaseException) as excinfo:
        mervo.Mice(**kwargs)
    assert type(excinfo.value) is NativeFault
    assert str(excinfo.value) == message


@pytest.mark.parametrize("kwargs, error, name", [
    ({"max_iter": -1}, OverflowError, "max_iter"),
    ({"max_iter": 2.0}, TypeError, "max_iter"),
    ({"backend": 1}, TypeError, "backend"),
    ({"alpha": "x"}, TypeError, "alpha"),
    ({"encoding": 1}, TypeError, "encoding"),
])
def test_constructor_argument_errors_name_the_parameter(kwargs, error, name):
    with pytest.raises(error) as excinfo:
        mervo.Mice(**kwargs)
    assert f"while processing '{name}'" in getattr(excinfo.value, "__notes__", [])


# Fit, transform and the passes


def test_transform_before_fit_and_fit_returns_self():
    m = mervo.Mice()
    with pytest.raises(TypeError, match="^Imputer is not fitted$"):
        m.transform(np.array([[1.0]]))
    assert m.fit(np.array([[1.0], [np.nan]])) is m


@pytest.mark.parametrize("kwargs", BACKENDS)
def test_zero_passes_fill_with_the_means_learned_in_fit(kwargs, correlated):
    _, X = correlated
    other = with_gaps(np.arange(40.0).reshape(10, 4), 0.3, 9)
    out = mervo.Mice(max_iter=0, **kwargs).fit(X).transform(other)
    means = np.nanmean(X, axis=0)
    np.testing.assert_array_equal(out, np.where(np.isnan(other), means, other))


@pytest.mark.parametrize("kwargs", BACKENDS)
def test_a_table_without_gaps_comes_back_unchanged(kwargs, correlated):
    full, _ = correlated
    np.testing.assert_array_equal(mervo.Mice(**kwargs).fit(full).transform(full), full)


@pytest.mark.parametrize("kwargs", BACKENDS[:2])
def test_one_column_gets_the_mean_of_its_values(kwargs):
    X = np.array([[1.0], [np.nan], [4.0], [np.nan], [10.0]])
    np.testing.assert_allclose(mervo.Mice(**kwargs).fit(X).transform(X)[:, 0], [1, 5, 4, 5, 10], rtol=1e-12)


def test_linear_gaps_are_filled_on_the_line():
    x = np.arange(12.0)
    X = np.column_stack([x, 2 * x + 1])
    X[[2, 5, 9], 1] = np.nan
    out = mervo.Mice().fit(X).transform(X)
    np.testing.assert_array_equal(out[:, 0], x)
    np.testing.assert_allclose(out[:, 1], 2 * x + 1, rtol=1e-12)


def chained_sweep(X, passes, sequential=True):
    """Reference chained equations: least squares with an intercept, columns in
    order, each column seeing what the columns before it wrote in this pass
    (or, when not `sequential`, the table as it stood when the pass began)."""
    W = np.where(np.isnan(X), np.nanmean(X, axis=0), X)
    for _ in range(passes):
        start = W.copy()
        for j in range(X.shape[1]):
            gaps = np.isnan(X[:, j])
            seen = W if sequential else start
            features = np.column_stack([np.ones(len(X)), np.delete(seen, j, axis=1)])
            beta = np.linalg.lstsq(features[~gaps], X[~gaps, j], rcond=None)[0]
            W[gaps, j] = features[gaps] @ beta
    return W


@pytest.mark.parametrize("passes", [1, 3])
def test_columns_are_imputed_in_order_each_seeing_the_ones_before(correlated, passes):
    _, X = correlated
    out = mervo.Mice(max_iter=passes).fit(X).transform(X)
    # Two columns are collinear but for the filled cells, so the fit takes the
    # normal equations of an ill-conditioned design: agreement with the SVD
    # reference is near 1e-8, and the last digits follow the BLAS build.
    np.testing.assert_allclose(out, chained_sweep(X, passes), rtol=1e-7, atol=1e-7)
    assert not np.allclose(out, chained_sweep(X, passes, sequential=False))


@pytest.mark.parametrize("passes", [1, 3])
# 1e5: one column dwarfs the rest (its own fit forms the products afresh) and the
# rows' products hold the square of the design's condition number: both roads
# then stand about 1e-5 of a spread from the SVD of the design.
@pytest.mark.parametrize("scale, tolerance", [(1.0, 1e-11), (1e3, 1e-8), (1e5, 1e-4)])
def test_wide_short_tables_solve_in_the_rows_space_with_the_minimum_norm(passes, scale, tolerance):
    # Far more columns than rows: every regression has more unknowns than rows
    # and takes the minimum-norm solution, from products of the rows kept up to
    # date as the columns change, as it did when they were formed for every column.
    from mervo_sklearn._engine import _mice_forming_row_products
    rng = np.random.default_rng(5)
    full = rng.normal(size=(12, 90)) + np.arange(90) % 4
    full[:, 7] *= scale
    X = with_gaps(full, 0.15, 6)
    out = mervo.Mice(max_iter=passes).fit(X).transform(X)
    spread = np.nanstd(X, axis=0)
    for reference in (chained_sweep(X, passes), _mice_forming_row_products(X, passes, "linear")):
        np.testing.assert_allclose(out / spread, reference / spread, rtol=0, atol=tolerance)


@pytest.mark.parametrize("backend", ["ridge", "pmm"])
def test_wide_short_tables_keep_the_results_of_forming_the_products_for_every_column(backend):
    # Ridge solves in the rows' space, PMM matches on the rows' space predictions:
    # to rounding the same as with the products formed afresh, so the same draws.
    from mervo_sklearn._engine import _mice_forming_row_products
    X = with_gaps(np.random.default_rng(7).normal(size=(15, 200)) + 3.0, 0.2, 8)
    out = mervo.Mice(max_iter=2, backend=backend).fit(X).transform(X)
    formed = _mice_forming_row_products(X, 2, backend)
    if backend == "pmm":
        np.testing.assert_array_equal(out, formed)
    else:
        np.testing.assert_allclose(out, formed, rtol=1e-10, atol=1e-10)


def test_wide_short_tables_give_the_same_cells_on_one_cpu_and_on_all(on_cpus):
    one, every = on_cpus("""
        import numpy as np, mervo
        rng = np.random.default_rng(6)
        X = rng.normal(size=(30, 400))
        X[rng.random(X.shape) < 0.2] = np.nan
        result = [mervo.Mice(max_iter=2, backend=b).fit(X).transform(X) for b in ("linear", "ridge", "pmm")]
    """)
    for a, b in zip(one, every):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("rows", [60, 400])  # 400 rows fit on the normal equations' stand-in table
def test_pmm_imputes_values_observed_in_the_same_column(rows):
    rng = np.random.default_rng(3)
    z = rng.normal(size=rows)
    X = with_gaps(np.column_stack([z, 2 * z + 1, -z + 0.1 * rng.normal(size=rows), rng.normal(size=rows)]), 0.2, 4)
    out = mervo.Mice(backend="pmm").fit(X).transform(X)
    for j in range(X.shape[1]):
        observed = set(X[~np.isnan(X[:, j]), j])
        assert set(out[np.isnan(X[:, j]), j]) <= observed


def test_pmm_repeats_from_a_fresh_model_and_continues_on_a_fitted_one(correlated):
    _, X = correlated
    first = mervo.Mice(backend="pmm").fit(X)
    a = first.transform(X)
    np.testing.assert_array_equal(a, mervo.Mice(backend="pmm").fit(X).transform(X))
    assert not np.array_equal(a, first.transform(X))


def test_column_count_must_match_once_passes_ran(correlated):
    _, X = correlated
    wider = np.column_stack([X, np.ones(len(X))])
    for table in (wider, X[:, :3]):
        with pytest.raises(BaseException) as excinfo:
            mervo.Mice(max_iter=1).fit(X).transform(table)
        assert type(excinfo.value) is NativeFault
    # Without passes an extra column is only read by the mean fill, which needs no value for it.
    assert mervo.Mice(max_iter=0).fit(X).transform(wider).shape == wider.shape


# Text columns


def test_text_column_is_predicted_by_a_classifier_and_decoded():
    n = 40
    x = np.linspace(0, 1, n)
    df = pd.DataFrame({"size": np.where(x < 0.5, "small", "large").astype(object), "x": x, "y": 3 * x})
    df.loc[[3, 30], "size"] = np.nan
    df.loc[[7], "x"] = np.nan
    out = mervo.Mice(encoding="label").fit(df).transform(df)
    assert isinstance(out, pd.DataFrame)
    assert list(out.columns) == ["size", "x", "y"]
    assert out.loc[3, "size"] == "small"
    assert out.loc[30, "size"] == "large"
    assert out.loc[7, "x"] == pytest.approx(x[7], abs=1e-9)


def test_encoding_with_a_float_array_is_a_fault_and_leaves_the_model_unfitted():
    m = mervo.Mice(encoding="label")
    with pytest.raises(BaseException) as excinfo:
        m.fit(np.array([[1.0, np.nan], [2.0, 3.0]]))
    assert type(excinfo.value) is NativeFault
    with pytest.raises(TypeError, match="^Imputer is not fitted$"):
        m.transform(np.array([[1.0, 2.0]]))


# Columns without any value


@pytest.mark.parametrize("kwargs", BACKENDS)
def test_a_column_without_values_stays_missing_and_is_no_feature(kwargs, correlated):
    _, X = correlated
    with_empty = np.insert(X, 1, np.nan, axis=1)
    out = mervo.Mice(**kwargs).fit(with_empty).transform(with_empty)
    assert np.isnan(out[:, 1]).all()
    expected = mervo.Mice(**kwargs).fit(X).transform(X)
    np.testing.assert_array_equal(np.delete(out, 1, axis=1), expected)


# Determinism and agreement


def sklearn_iterative(estimator):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from sklearn.experimental import enable_iterative_imputer  # noqa: F401
        from sklearn.impute import IterativeImputer
    return IterativeImputer(estimator=estimator, max_iter=10, tol=0, imputation_order="roman", initial_strategy="mean")


def least_squares_estimator():
    from sklearn.linear_model import LinearRegression

    # Recent releases truncate small singular values by default (tol used as cond).
    if "tol" in inspect.signature(LinearRegression).parameters:
        return LinearRegression(tol=0)
    return LinearRegression()


@pytest.mark.parametrize("backend", ["linear", "ridge"])
def test_agrees_with_scikit_learn_on_collinear_columns(backend):
    """Exact linear relations between columns make the training features
    collinear: the solvers must then find the minimum-norm solution."""
    pytest.importorskip("sklearn")
    from sklearn.linear_model import Ridge

    rng = np.random.default_rng(5)
    a, b = rng.normal(size=200), rng.normal(size=200)
    X = np.column_stack([a, b, a, 3 * a - b + 2])  # column 2 repeats column 0
    X[:, 3] = with_gaps(X[:, 3], 0.15, 6)  # complete features: exactly collinear
    estimator = least_squares_estimator() if backend == "linear" else Ridge(alpha=1e-9)
    ours = mervo.Mice(max_iter=10, backend=backend, alpha=1e-9).fit(X).transform(X)
    reference = sklearn_iterative(estimator).fit(X).transform(X)
    assert np.max(np.abs(ours - reference) / np.nanstd(X, axis=0)) < 1e-6
    gaps = np.isnan(X[:, 3])
    np.testing.assert_allclose(ours[gaps, 3], 3 * a[gaps] - b[gaps] + 2, rtol=1e-6)


@pytest.mark.parametrize("backend, alpha", [("linear", 1.0), ("ridge", 1.0), ("ridge", 0.05)])
def test_agrees_with_scikit_learn_on_real_data(backend, alpha):
    pytest.importorskip("sklearn")
    from sklearn.datasets import load_diabetes
    from sklearn.linear_model import Ridge

    X = with_gaps(load_diabetes().data, 0.2, 0)
    estimator = least_squares_estimator() if backend == "linear" else Ridge(alpha=alpha)
    ours = mervo.Mice(max_iter=10, backend=backend, alpha=alpha).fit(X).transform(X)
    std = np.nanstd(X, axis=0)
    reference = sklearn_iterative(estimator).fit(X)
    assert np.max(np.abs(ours - reference.transform(X)) / std) < 1e-6
    # Transform replays every pass with that pass's solvers, so it reproduces
    # the imputation computed while fitting.
    fitted = sklearn_iterative(estimator).fit_transform(X)
    assert np.max(np.abs(ours - fitted) / std) < 1e-6


@pytest.mark.parametrize("backend", ["linear", "ridge", "pmm"])
def test_an_infinite_feature_is_a_fault_and_nothing_is_printed(backend, capfd):
    X = np.array([[1.0, 2.0], [np.inf, 3.0], [3.0, np.nan], [2.0, 5.0]])
    imp = mervo.Mice(backend=backend)
    with pytest.raises(BaseException, match="held an infinity or NaN") as info:
        imp.fit(X)
    assert not isinstance(info.value, Exception)
    assert capfd.readouterr() == ("", "")
    with pytest.raises(TypeError, match="Imputer is not fitted"):
        imp.transform(X)


# Faults that leave the model usable, and text columns of many categories


def test_a_pmm_row_without_donors_fails_before_drawing_and_the_model_stays_usable():
    """An infinite feature makes an infinite prediction, which has no donor: the
    transform fails, draws nothing, and later transforms work as if it never ran."""
    rng = np.random.default_rng(2)
    X = rng.normal(size=(80, 2))
    X[:, 1] += X[:, 0]
    X[rng.random(80) < 0.25, 1] = np.nan
    bad = X.copy()
    bad[np.flatnonzero(np.isnan(X[:, 1]))[0], 0] = np.inf
    m = mervo.Mice(backend="pmm", max_iter=2).fit(X)
    with pytest.raises(BaseException, match="no donor to draw from") as excinfo:
        m.transform(bad)
    assert type(excinfo.value) is NativeFault
    np.testing.assert_array_equal(m.transform(X), mervo.Mice(backend="pmm", max_iter=2).fit(X).transform(X))


@pytest.mark.slow
@pytest.mark.skipif(os.environ.get("MERVO_SANITIZED") == "1", reason="the sanitizer keeps freed memory in quarantine")
def test_an_identifier_column_is_imputed_within_bounded_memory():
    """A text column with every value distinct has as many classes as rows: the
    classifier must not grow with their square. Peak memory is read in a fresh
    interpreter, where nothing else has raised it."""
    code = textwrap.dedent("""
        import pickle, resource, sys
        import numpy as np, pandas as pd, mervo
        n = 30_000
        rng = np.random.default_rng(0)
        x = rng.normal(size=n)
        df = pd.DataFrame({"id": [f"row{i:06d}" for i in range(n)], "x": x, "y": 2 * x + rng.normal(size=n)})
        df.loc[rng.random(n) < 0.1, "id"] = np.nan
        df.loc[rng.random(n) < 0.1, "y"] = np.nan
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        out = mervo.Mice(max_iter=1, encoding="label").fit(df).transform(df)
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        result = (grown, int(out["id"].isna().sum()), set(out["id"]) <= set(df["id"].dropna()))
        sys.stdout.buffer.write(pickle.dumps(result))
    """)
    run = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True)
    grown_kib, gaps_left, known = pickle.loads(run.stdout)
    assert grown_kib < 400 * 1024
    assert gaps_left == 0 and known
