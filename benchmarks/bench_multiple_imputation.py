"""Multiple imputation: validity by simulation, and speed beside scikit-learn
and R's mice.

Coverage: on several settings (MAR and MCAR gaps, `REPLICATIONS` replications
each) the slope of x1 in the linear model y ~ x1 + x2 is estimated from
complete cases, from one table filled by deterministic chained equations and
analysed as complete, and from m = 20 tables drawn by
Mice(sample_posterior=True) ("norm" draws and predictive mean matching) pooled
by Rubin's rules. Prints bias, coverage of the nominal 95% interval and its
mean width; where the imputation model holds, the drawn methods should cover
93-97% of the time.

Speed: m = 20 chains of 10 passes on a 10,000 x 20 table, against 20 runs of
scikit-learn's IterativeImputer(sample_posterior=True) and, when R's mice is
installed, mice(m = 20, maxit = 10, method = "norm").

    python benchmarks/bench_multiple_imputation.py            # both
    python benchmarks/bench_multiple_imputation.py coverage   # one of them
    python benchmarks/bench_multiple_imputation.py speed
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
from scipy import stats

from common import report
from mervo_sklearn import Mice

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer

REPLICATIONS = 200
M = 20
MAX_ITER = 10
TRUE_SLOPE = 0.5
SPEED_SIZE = (10_000, 20)


# --- coverage -----------------------------------------------------------------

def simulate(rng, n, share, mechanism, strength=1.5):
    """y = 1 + 0.5 x1 + 0.5 x2 + e, x1 and x2 correlated 0.5, e ~ N(0, 1); gaps
    in x1 and in y. MCAR: each with chance `share`; MAR: the log-odds of a gap
    in y rise, and of one in x1 fall, by `strength` per unit of the always
    present x2."""
    x2 = rng.normal(size=n)
    x1 = 0.5 * x2 + np.sqrt(0.75) * rng.normal(size=n)
    y = 1.0 + TRUE_SLOPE * x1 + 0.5 * x2 + rng.normal(size=n)
    X = np.column_stack([y, x1, x2])
    for col in (0, 1):
        if mechanism == "MCAR":
            p = np.full(n, share)
        else:
            logit = np.log(share / (1 - share)) + strength * x2 * (1 if col == 0 else -1)
            p = 1 / (1 + np.exp(-logit))
        X[rng.random(n) < p, col] = np.nan
    return X


def ols(X):
    """Slope of x1 in y ~ 1 + x1 + x2 on the rows without gaps: (estimate, variance, residual df)."""
    rows = ~np.isnan(X).any(axis=1)
    y, design = X[rows, 0], np.column_stack([np.ones(rows.sum()), X[rows, 1], X[rows, 2]])
    beta, rss, *_ = np.linalg.lstsq(design, y, rcond=None)
    df = rows.sum() - 3
    cov = rss[0] / df * np.linalg.inv(design.T @ design)
    return beta[1], cov[1, 1], df


def rubin(estimates, variances, df_complete):
    """Pooled estimate and 95% interval by Rubin's rules, Barnard-Rubin degrees of freedom."""
    q, u = np.asarray(estimates), np.asarray(variances)
    m = len(q)
    mean, within, between = q.mean(), u.mean(), q.var(ddof=1)
    total = within + (1 + 1 / m) * between
    lam = (1 + 1 / m) * between / total
    df_old = (m - 1) / max(lam, 1e-12) ** 2
    df_obs = (df_complete + 1) / (df_complete + 3) * df_complete * (1 - lam)
    df = df_old * df_obs / (df_old + df_obs)
    half = stats.t.ppf(0.975, df) * np.sqrt(total)
    return mean, mean - half, mean + half


def single(estimate, variance, df):
    half = stats.t.ppf(0.975, df) * np.sqrt(variance)
    return estimate, estimate - half, estimate + half


def coverage():
    # Under strong MAR the gaps crowd where few values are observed, so
    # matching finds its donors on one side of the rows it fills: PMM is biased
    # there (R's mice pmm alike: bias -0.049, coverage 0.84 on the first
    # setting over 100 replications), while the norm draws extrapolate.
    settings = [
        ("MAR (strong), n = 500, 30% gaps in x1 and y", 500, 0.3, "MAR", 1.5),
        ("MAR (mild), n = 500, 30% gaps in x1 and y", 500, 0.3, "MAR", 0.5),
        ("MCAR, n = 500, 30% gaps in x1 and y", 500, 0.3, "MCAR", 0.0),
        ("MAR (strong), n = 200, 45% gaps in x1 and y", 200, 0.45, "MAR", 1.5),
        ("MCAR, n = 100, 20% gaps in x1 and y", 100, 0.2, "MCAR", 0.0),
    ]
    methods = {
        "complete cases": lambda X, seed: [single(*ols(X))],
        "Mice() one table as complete": lambda X, seed: [single(*ols(Mice(max_iter=MAX_ITER).fit_transform(X)))],
        "Mice(sample_posterior) norm, m = 20": lambda X, seed: drawn(X, seed, "linear"),
        "Mice(sample_posterior) pmm, m = 20": lambda X, seed: drawn(X, seed, "pmm"),
    }
    for number, (title, n, share, mechanism, strength) in enumerate(settings):
        rng = np.random.default_rng(number)
        found = {name: [] for name in methods}
        start = time.perf_counter()
        for r in range(REPLICATIONS):
            X = simulate(rng, n, share, mechanism, strength)
            for name, method in methods.items():
                found[name].append(method(X, r)[0])
        rows = []
        for name, results in found.items():
            est, low, high = np.array(results).T
            rows.append((name, f"bias {est.mean() - TRUE_SLOPE:+.3f}   coverage "
                               f"{np.mean((low <= TRUE_SLOPE) & (TRUE_SLOPE <= high)):.3f}   "
                               f"width {np.mean(high - low):.3f}"))
        report(f"{title}: slope of x1, {REPLICATIONS} replications "
               f"({time.perf_counter() - start:.0f} s)", rows)


def drawn(X, seed, backend):
    tables = Mice(max_iter=MAX_ITER, backend=backend, sample_posterior=True, n_imputations=M,
                  random_state=seed).fit_transform_all(X)
    fits = [ols(t) for t in tables]
    return [rubin([f[0] for f in fits], [f[1] for f in fits], fits[0][2])]


# --- speed --------------------------------------------------------------------

def speed_table(n, p, seed=0):
    """Columns sharing two factors, so every column is predictable; 20% MCAR gaps."""
    rng = np.random.default_rng(seed)
    factors = rng.normal(size=(n, 2))
    X = factors @ rng.normal(size=(2, p)) + rng.normal(size=(n, p))
    X[rng.random(X.shape) < 0.2] = np.nan
    X[0] = 0.0  # every column has a present value
    return X


R_SCRIPT = """
suppressMessages(library(mice))
X <- as.matrix(read.csv("{path}", header = FALSE))
colnames(X) <- paste0("v", seq_len(ncol(X)))
t <- system.time(imp <- mice(as.data.frame(X), m = {m}, maxit = {maxit}, method = "norm",
                            printFlag = FALSE, seed = 1))
cat(t[["elapsed"]], "\\n")
"""


def time_r(X):
    if shutil.which("Rscript") is None:
        return None
    if subprocess.run(["Rscript", "-e", "library(mice)"], capture_output=True).returncode != 0:
        return None
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "table.csv")
        np.savetxt(path, X, delimiter=",", fmt="%.17g")
        script = R_SCRIPT.format(path=path, m=M, maxit=MAX_ITER)
        out = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True, check=True)
    return float(out.stdout.split()[-1])


def speed():
    X = speed_table(*SPEED_SIZE)
    Mice(max_iter=1, sample_posterior=True, n_imputations=2, random_state=0).fit_transform_all(X[:500])  # warm up
    start = time.perf_counter()
    tables = Mice(max_iter=MAX_ITER, sample_posterior=True, n_imputations=M, random_state=0).fit_transform_all(X)
    ours = time.perf_counter() - start
    assert len(tables) == M and not np.isnan(tables[-1]).any()
    start = time.perf_counter()
    for seed in range(M):
        IterativeImputer(sample_posterior=True, max_iter=MAX_ITER, random_state=seed).fit_transform(X)
    sklearn = time.perf_counter() - start
    r = time_r(X)
    rows = [
        ("mervo_sklearn.Mice(sample_posterior=True, n_imputations=20)", f"{ours:8.2f} s"),
        ("20 x IterativeImputer(sample_posterior=True)", f"{sklearn:8.2f} s   ({sklearn / ours:.1f}x mervo)"),
    ]
    if r is None:
        rows.append(('R mice(m = 20, method = "norm")', "not installed"))
    else:
        rows.append(('R mice(m = 20, method = "norm")', f"{r:8.2f} s   ({r / ours:.1f}x mervo)"))
    report(f"m = {M} chains of {MAX_ITER} passes on {SPEED_SIZE[0]:,} x {SPEED_SIZE[1]}, "
           f"{os.cpu_count()} CPUs", rows)


if __name__ == "__main__":
    which = sys.argv[1:] or ["coverage", "speed"]
    if "coverage" in which:
        coverage()
    if "speed" in which:
        speed()
