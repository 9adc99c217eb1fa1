"""mervo_sklearn.pool: Rubin's rules against hand-computed cases, its inputs
(arrays, Series, covariance matrices, statsmodels results) and its errors."""
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from mervo_sklearn import pool

# Three analyses of two parameters. a: mean 2, b = 1, ubar = 4/3, so t = 8/3,
# riv = 1, lambda = 1/2 and Rubin's df = 2 / (1/2)**2 = 8. c: mean 11, b = 3,
# ubar = 2, so t = 6, riv = 2, lambda = 2/3 and df = 2 / (2/3)**2 = 4.5.
ESTIMATES = [[1.0, 10.0], [2.0, 10.0], [3.0, 13.0]]
VARIANCES = [[1.0, 2.0], [4 / 3, 2.0], [5 / 3, 2.0]]
COMMON = {"m": [3, 3], "estimate": [2.0, 11.0], "ubar": [4 / 3, 2.0], "b": [1.0, 3.0],
          "t": [8 / 3, 6.0], "riv": [1.0, 2.0], "lambda": [1 / 2, 2 / 3]}
# With dfcom = 9 the observed-data df are 10/12 * 9 * (1 - lambda) = 3.75 and
# 2.5, and Barnard-Rubin's df their harmonic combination with 8 and 4.5.
HAND = {
    None: {**COMMON, "dfcom": [np.inf, np.inf], "df": [8.0, 4.5],
           "fmi": [(1 + 2 / 11) / 2, (2 + 2 / 7.5) / 3]},
    9: {**COMMON, "dfcom": [9.0, 9.0], "df": [120 / 47, 45 / 28],
        "fmi": [355 / 522, 314 / 387]},
}


def check_inference(result, alpha=0.05):
    """std_error, statistic, p_value and the interval from the columns above."""
    se = np.sqrt(result["t"])
    np.testing.assert_allclose(result["std_error"], se, rtol=1e-14)
    np.testing.assert_allclose(result["statistic"], result["estimate"] / se, rtol=1e-14)
    np.testing.assert_allclose(result["p_value"], 2 * stats.t.sf(np.abs(result["estimate"] / se), result["df"]),
                               rtol=1e-12)
    half = stats.t.ppf(1 - alpha / 2, result["df"]) * se
    np.testing.assert_allclose(result["ci_lower"], result["estimate"] - half, rtol=1e-12)
    np.testing.assert_allclose(result["ci_upper"], result["estimate"] + half, rtol=1e-12)


@pytest.mark.parametrize("dfcom", [None, np.inf, 9])
def test_rubins_rules_on_a_case_computed_by_hand(dfcom):
    result = pool(ESTIMATES, VARIANCES, dfcom=dfcom)
    assert list(result.columns) == ["m", "estimate", "ubar", "b", "t", "dfcom", "df", "riv", "lambda",
                                    "fmi", "std_error", "statistic", "p_value", "ci_lower", "ci_upper"]
    assert list(result.index) == ["x0", "x1"]
    expected = pd.DataFrame(HAND[9 if dfcom == 9 else None], index=result.index)
    pd.testing.assert_frame_equal(result[expected.columns], expected, check_dtype=False, rtol=1e-13)
    check_inference(result)


def test_interval_uses_the_t_quantile_of_its_df():
    # t(8) has its 97.5% and 95% quantiles at 2.306004 and 1.859548 (tables)
    for alpha, quantile in [(0.05, 2.306004), (0.10, 1.859548)]:
        row = pool(ESTIMATES, VARIANCES, alpha=alpha).loc["x0"]
        assert row["ci_upper"] - 2.0 == pytest.approx(quantile * np.sqrt(8 / 3), abs=1e-6)
        assert row["ci_lower"] - 2.0 == pytest.approx(-quantile * np.sqrt(8 / 3), abs=1e-6)


@pytest.mark.parametrize("dfcom, df, fmi", [(None, np.inf, 0.0), (9, 7.5, 2 / 10.5)])
def test_identical_analyses_give_the_limits(dfcom, df, fmi):
    # b = 0: nothing is lost to the gaps; df is Rubin's limit (infinite) or
    # the observed-data df 10/12 * 9, and the interval normal or t(7.5)
    result = pool([[1.0, -2.0]] * 4, [[0.25, 4.0]] * 4, dfcom=dfcom)
    np.testing.assert_array_equal(result["b"], 0.0)
    np.testing.assert_array_equal(result["t"], [0.25, 4.0])
    np.testing.assert_array_equal(result["riv"], 0.0)
    np.testing.assert_array_equal(result["lambda"], 0.0)
    np.testing.assert_allclose(result["df"], df, rtol=1e-14)
    np.testing.assert_allclose(result["fmi"], fmi, rtol=1e-14)
    check_inference(result)
    if dfcom is None:
        np.testing.assert_allclose(result["ci_upper"] - result["estimate"], 1.959964 * np.array([0.5, 2.0]),
                                   rtol=1e-6)


def test_covariance_matrices_pool_as_their_diagonals():
    off = np.array([[0.0, 0.3], [0.3, 0.0]])
    covariances = [np.diag(v) + off for v in VARIANCES]
    pd.testing.assert_frame_equal(pool(ESTIMATES, covariances), pool(ESTIMATES, VARIANCES))


@pytest.mark.parametrize("wrap", [
    lambda q, u: (pd.DataFrame(q, columns=["a", "c"]), u),
    lambda q, u: ([pd.Series(row, index=["a", "c"]) for row in q], [pd.Series(row, index=["a", "c"]) for row in u]),
], ids=["dataframe", "series"])
def test_pandas_inputs_name_the_parameters(wrap):
    result = pool(*wrap(ESTIMATES, VARIANCES))
    assert list(result.index) == ["a", "c"]
    np.testing.assert_array_equal(result.to_numpy(), pool(ESTIMATES, VARIANCES).to_numpy())


def test_one_dimensional_input_is_one_parameter():
    result = pool([1.0, 2.0, 3.0], [1.0, 4 / 3, 5 / 3])
    pd.testing.assert_frame_equal(result, pool(ESTIMATES, VARIANCES).iloc[:1])


@pytest.mark.parametrize("estimates, variances, match", [
    ([pd.Series([1.0, 2.0], index=["a", "c"]), pd.Series([1.0, 2.0], index=["c", "a"])], [[1, 1]] * 2, "same index"),
    ([[1.0, 2.0]] * 2, [pd.Series([1.0, 1.0], index=["a", "c"]), pd.Series([1.0, 1.0], index=["a", "d"])],
     "same index"),
    (pd.DataFrame([[1.0, 2.0]] * 2, columns=["a", "c"]), pd.DataFrame([[1.0, 1.0]] * 2, columns=["c", "a"]),
     "name the parameters differently"),
], ids=["estimates", "variances", "between"])
def test_names_that_disagree_are_refused(estimates, variances, match):
    with pytest.raises(ValueError, match=match):
        pool(estimates, variances)


@pytest.fixture(scope="module")
def ols_fits():
    sm = pytest.importorskip("statsmodels.api")
    rng = np.random.default_rng(3)
    fits = []
    for _ in range(5):
        X = pd.DataFrame(rng.normal(size=(40, 2)), columns=["x1", "x2"])
        y = 1 + 0.5 * X["x1"] - 0.25 * X["x2"] + rng.normal(size=40)
        fits.append(sm.OLS(y, sm.add_constant(X)).fit())
    return fits


def test_statsmodels_results_pool_as_their_params_and_variances(ols_fits):
    result = pool(ols_fits)
    assert list(result.index) == ["const", "x1", "x2"]
    np.testing.assert_array_equal(result["dfcom"], 37.0)  # df_resid: 40 rows, 3 parameters
    by_hand = pool([f.params for f in ols_fits], [f.bse**2 for f in ols_fits], dfcom=37)
    pd.testing.assert_frame_equal(result, by_hand, rtol=1e-14)
    np.testing.assert_array_equal(pool(ols_fits, dfcom=12)["dfcom"], 12.0)


def test_statsmodels_results_on_arrays_take_the_models_names(ols_fits):
    sm = pytest.importorskip("statsmodels.api")
    fits = [sm.OLS(f.model.endog, f.model.exog).fit() for f in ols_fits]
    result = pool(fits)
    assert list(result.index) == ["const", "x1", "x2"]
    np.testing.assert_allclose(result.to_numpy(), pool(ols_fits).to_numpy(), rtol=1e-12)


class Fit:
    """The part of a statsmodels result that pool reads."""
    def __init__(self, params, cov, df_resid=None):
        self.params, self._cov = params, cov
        if df_resid is not None:
            self.df_resid = df_resid

    def cov_params(self):
        if isinstance(self._cov, BaseException):
            raise self._cov
        return self._cov


def test_results_without_df_resid_pool_with_infinite_dfcom():
    fits = [Fit(np.array(q), np.diag(u)) for q, u in zip(ESTIMATES, VARIANCES)]
    pd.testing.assert_frame_equal(pool(fits), pool(ESTIMATES, VARIANCES))


def test_interrupts_pass_through():
    fits = [Fit(np.array([1.0]), KeyboardInterrupt()) for _ in range(3)]
    with pytest.raises(KeyboardInterrupt):
        pool(fits)


Q, U = np.array(ESTIMATES), np.array(VARIANCES)


@pytest.mark.parametrize("args, kwargs, error, match", [
    ((Q[:1], U[:1]), {}, ValueError, "at least 2 analyses.*cannot be estimated"),
    (([Fit(np.ones(2), np.eye(2))],), {}, ValueError, "at least 2 analyses"),
    (([Fit(pd.Series([1.0, 2.0], index=[n, "c"]), np.eye(2)) for n in "ab"],), {}, ValueError, "same index"),
    ((Q, U[:2]), {}, ValueError, r"shape \(3, 2\)"),
    ((Q, U[:, :1]), {}, ValueError, r"shape \(3, 2\)"),
    ((Q, np.ones((3, 2, 3))), {}, ValueError, r"shape \(3, 2, 2\)"),
    ((Q, np.ones((3, 2, 2, 1))), {}, ValueError, "dimensions"),
    ((Q[:, :, None], U), {}, ValueError, "dimensions"),
    ((np.empty((3, 0)), np.empty((3, 0))), {}, ValueError, "non-empty"),
    (([[1.0, 2.0], [1.0]], U), {}, ValueError, "rectangular"),
    ((np.where(Q == 2, np.nan, Q), U), {}, ValueError, "estimates must be finite"),
    ((Q, np.where(U == 1, np.inf, U)), {}, ValueError, "variances must be finite"),
    ((Q, -U), {}, ValueError, "negative"),
    ((Q, U), {"dfcom": 0}, ValueError, "dfcom must be positive"),
    ((Q, U), {"dfcom": -3.0}, ValueError, "dfcom must be positive"),
    ((Q, U), {"dfcom": np.nan}, ValueError, "dfcom must be positive"),
    ((Q, U), {"dfcom": "9"}, TypeError, "dfcom"),
    ((Q, U), {"alpha": 0.0}, ValueError, "alpha"),
    ((Q, U), {"alpha": 1.0}, ValueError, "alpha"),
    ((Q, U), {"alpha": np.nan}, ValueError, "alpha"),
    ((Q, U), {"alpha": True}, TypeError, "alpha"),
    ((Q,), {}, TypeError, "variances are needed"),
    (([Fit(np.ones(2), np.eye(2))] * 2, U), {}, TypeError, "variances are taken"),
    (([["a", "b"]] * 3, U), {}, TypeError, "real numbers"),
    ((Q + 1j, U), {}, TypeError, "real numbers"),
])
def test_errors(args, kwargs, error, match):
    with pytest.raises(error, match=match):
        pool(*args, **kwargs)


def test_importing_the_layer_leaves_statsmodels_unimported():
    code = "import sys, mervo_sklearn; print('statsmodels' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"
