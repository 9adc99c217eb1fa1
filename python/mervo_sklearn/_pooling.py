"""Rubin's rules: the m analyses of multiply imputed tables pooled into one
estimate, variance, degrees of freedom and interval per parameter."""
from __future__ import annotations

import math
import numbers
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

if TYPE_CHECKING:
    import pandas as pd

COLUMNS = ["m", "estimate", "ubar", "b", "t", "dfcom", "df", "riv", "lambda", "fmi",
           "std_error", "statistic", "p_value", "ci_lower", "ci_upper"]


def pool(estimates: Any, variances: Any = None, *, dfcom: float | None = None,
         alpha: float = 0.05) -> pd.DataFrame:
    """Pools m analyses of m imputed tables by Rubin's rules.

    Parameters
    ----------
    estimates : sequence of m fitted statsmodels results, or array-like of shape (m, k)
        Results give their ``params`` and ``cov_params()``. Otherwise the m
        analyses' estimates of k parameters: an array, a DataFrame (its columns
        name the parameters) or a list of m Series (their index names them);
        names default to ``x0`` .. ``x{k-1}``. A 1-D array is one parameter.
    variances : array-like of shape (m, k) or (m, k, k)
        The estimates' variances, or their covariance matrices (only the
        diagonals are used). Required unless `estimates` are results.
    dfcom : float, optional
        Degrees of freedom of the analysis on a complete table (``inf`` for a
        large sample). Defaults to the results' ``df_resid`` where they have
        one, else ``inf``.
    alpha : float
        The intervals cover ``1 - alpha``.

    Returns
    -------
    DataFrame indexed by parameter, with R mice's columns: ``m``, ``estimate``
    (the mean), ``ubar`` (within variance), ``b`` (between variance), ``t``
    (total variance), ``dfcom``, ``df`` (Barnard-Rubin's, Rubin's of 1987 when
    ``dfcom`` is infinite), ``riv`` (relative increase in variance),
    ``lambda`` (share of the variance due to the gaps), ``fmi`` (fraction of
    missing information), ``std_error``, ``statistic`` (estimate over
    standard error), ``p_value`` (two-sided, t with ``df``), ``ci_lower`` and
    ``ci_upper``.

    Examples
    --------
    >>> from mervo_sklearn import pool
    >>> pool([[1.0], [2.0], [3.0]], [[1.0], [1.5], [1.5]]).loc["x0", ["estimate", "t", "df"]].tolist()
    [2.0, 2.6666666666666665, 8.0]
    """
    import pandas as pd
    from scipy import stats  # type: ignore[import-untyped]

    level = _check_alpha(alpha)
    if _are_results(estimates):
        if variances is not None:
            raise TypeError("variances are taken from the fitted results; pass variances=None")
        names, q, u, fitted_dfcom = _from_results(estimates)
        dfcom_value = _check_dfcom(dfcom) if dfcom is not None else fitted_dfcom
    else:
        if variances is None:
            raise TypeError("variances are needed unless estimates are fitted statsmodels results")
        given_names = _pandas_names("estimates", estimates)
        variance_names = _pandas_names("variances", variances)
        if given_names is not None and variance_names is not None and given_names != variance_names:
            raise ValueError(f"estimates and variances name the parameters differently: "
                             f"{given_names} and {variance_names}")
        q = _as_real("estimates", estimates, 2)
        names = given_names or _default_names(q.shape[1])
        u = _variances_table(variances, q.shape)
        dfcom_value = _check_dfcom(dfcom) if dfcom is not None else math.inf
    m = q.shape[0]
    if m < 2:
        raise ValueError(f"pooling needs at least 2 analyses, got {m}: "
                         "the between-imputation variance b cannot be estimated from one")

    with np.errstate(divide="ignore", invalid="ignore"):
        estimate = q.mean(axis=0)
        ubar = u.mean(axis=0)
        b = q.var(axis=0, ddof=1)
        t = ubar + (1 + 1 / m) * b
        riv = (1 + 1 / m) * b / ubar
        lam = (1 + 1 / m) * b / t
        df = _barnard_rubin(m, lam, dfcom_value)
        # (riv + 2/(df+3)) / (1 + riv), written with lambda = riv/(1+riv) so
        # that it holds where ubar is 0 too
        fmi = lam + (1 - lam) * 2 / (df + 3)
        std_error = np.sqrt(t)
        statistic = estimate / std_error
        p_value = 2 * stats.t.sf(np.abs(statistic), df)
        half = stats.t.ppf(1 - level / 2, df) * std_error

    columns = dict(zip(COLUMNS, [
        np.full(len(names), m), estimate, ubar, b, t, np.full(len(names), dfcom_value), df, riv,
        lam, fmi, std_error, statistic, p_value, estimate - half, estimate + half]))
    return pd.DataFrame(columns, index=pd.Index(names, name="term"))


def _barnard_rubin(m: int, lam: NDArray[np.float64], dfcom: float) -> NDArray[np.float64]:
    """Barnard and Rubin's (1999) degrees of freedom, of shape (k,).

    Written as a harmonic sum so that lambda = 0 (no between variance) gives
    its limit: infinite without dfcom, the observed-data df with it."""
    inverse_old = lam**2 / (m - 1)
    if math.isinf(dfcom):
        return 1 / inverse_old
    observed = (dfcom + 1) / (dfcom + 3) * dfcom * (1 - lam)
    return 1 / (inverse_old + 1 / observed)


def _are_results(estimates: object) -> bool:
    """Whether `estimates` is a sequence of fitted statsmodels results (read by
    duck typing, so statsmodels is never imported here)."""
    if not isinstance(estimates, Sequence) or isinstance(estimates, str) or len(estimates) == 0:
        return False
    return all(hasattr(r, "params") and callable(getattr(r, "cov_params", None)) for r in estimates)


def _from_results(results: Sequence[Any]) -> tuple[list[Any], NDArray[np.float64], NDArray[np.float64], float]:
    """Names, estimates (m, k), variances (m, k) and the complete-data df of
    fitted results."""
    params = [r.params for r in results]
    names, q = _pandas_names("estimates", params), _as_real("estimates", params, 2)
    u = _variances_table([np.asarray(r.cov_params()) for r in results], q.shape)
    # results fitted on arrays name their parameters in the model
    exog_names = getattr(getattr(results[0], "model", None), "exog_names", None)
    if names is None and exog_names is not None and len(exog_names) == q.shape[1]:
        names = list(exog_names)
    df_resid = [float(getattr(r, "df_resid", math.nan)) for r in results]
    fitted = min(df_resid) if df_resid else math.nan
    return names or _default_names(q.shape[1]), q, u, fitted if np.isfinite(fitted) and fitted > 0 else math.inf


def _pandas_names(name: str, values: Any) -> list[Any] | None:
    """The parameter names of a DataFrame (its columns) or of a list of Series
    (their common index); None for anything else."""
    import pandas as pd

    if isinstance(values, pd.DataFrame):
        return list(values.columns)
    if isinstance(values, Sequence) and len(values) and all(isinstance(s, pd.Series) for s in values):
        indexes = [list(s.index) for s in values]
        if any(ix != indexes[0] for ix in indexes):
            raise ValueError(f"the {name}' Series must all have the same index, in the same order")
        return indexes[0]
    return None


def _default_names(k: int) -> list[Any]:
    return [f"x{j}" for j in range(k)]


def _variances_table(variances: Any, shape: tuple[int, ...]) -> NDArray[np.float64]:
    """The variances as float64 of `shape` (m, k), from variances of that
    shape or covariance matrices of shape (m, k, k)."""
    m, k = shape
    u = _as_real("variances", variances, 3)
    if u.ndim == 3:
        if u.shape != (m, k, k):
            raise ValueError(f"covariance matrices must have shape ({m}, {k}, {k}) to match the "
                             f"estimates, got {u.shape}")
        u = np.diagonal(u, axis1=1, axis2=2).copy()
    elif u.shape != (m, k):
        raise ValueError(f"variances must have shape ({m}, {k}) to match the estimates, got {u.shape}")
    if (u < 0).any():
        raise ValueError("variances must not be negative")
    return u


def _as_real(name: str, values: Any, max_ndim: int) -> NDArray[np.float64]:
    """`values` as a finite float64 array of 1 to `max_ndim` dimensions; a
    1-D array is m analyses of one parameter."""
    try:
        array = np.asarray(values)
    except ValueError:
        raise ValueError(f"{name} must be a rectangular array (every analysis the same size)") from None
    try:
        if array.dtype.kind not in "iufO":
            raise TypeError
        array = array.astype(np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must hold real numbers, got {array.dtype}") from None
    if array.ndim == 1:
        array = array[:, np.newaxis]
    if not 2 <= array.ndim <= max_ndim or 0 in array.shape:
        raise ValueError(f"{name} must be a non-empty array of {'2' if max_ndim == 2 else '2 or 3'} "
                         f"dimensions, got shape {array.shape}")
    if not np.isfinite(array).all():
        raise ValueError(f"{name} must be finite (no NaN or infinity)")
    return array


def _check_alpha(alpha: object) -> float:
    if isinstance(alpha, bool) or not isinstance(alpha, numbers.Real):
        raise TypeError(f"alpha must be a real number, got {type(alpha).__name__}")
    if not 0 < float(alpha) < 1:
        raise ValueError(f"alpha must lie strictly between 0 and 1, got {alpha!r}")
    return float(alpha)


def _check_dfcom(dfcom: object) -> float:
    if isinstance(dfcom, bool) or not isinstance(dfcom, numbers.Real):
        raise TypeError(f"dfcom must be a real number, got {type(dfcom).__name__}")
    if not float(dfcom) > 0:
        raise ValueError(f"dfcom must be positive (inf for a large sample), got {dfcom!r}")
    return float(dfcom)
