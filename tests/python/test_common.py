"""What every imputer keeps, one table of imputers per invariant: observed
cells come back unchanged, the input is never modified, column-major and
strided input give the same result, and results do not depend on the number
of CPUs."""

import numpy as np
import pandas as pd
import pytest

import mervo
from support import quietly

# name -> a new imputer; MissForest is seeded so that two fits agree.
IMPUTERS = {
    "SimpleImputer": lambda: mervo.SimpleImputer(),
    "ConstantImputer": lambda: mervo.ConstantImputer(-1.0),
    "KnnImputer": lambda: mervo.KnnImputer(k=3),
    "KnnImputer distance": lambda: mervo.KnnImputer(k=3, metric="expected_distance", weights="distance"),
    "Mice linear": lambda: mervo.Mice(max_iter=3),
    "Mice ridge": lambda: mervo.Mice(max_iter=3, backend="ridge", alpha=0.5),
    "Mice pmm": lambda: mervo.Mice(max_iter=3, backend="pmm"),
    "Mice pmm ridge": lambda: mervo.Mice(max_iter=3, backend="pmm", pmm_backend="ridge"),
    "MissForest": lambda: mervo.MissForest(n_trees=5, seed=0),
}
# Imputers whose output keeps the memory order of their input.
KEEP_LAYOUT = {"ConstantImputer", "KnnImputer", "KnnImputer distance"}


def fit_transform(imp, fit_data, data):
    return quietly(imp.fit, fit_data).transform(data)


@pytest.fixture
def table():
    """60 x 4, columns linear in one latent column, 20% of the cells missing."""
    rng = np.random.default_rng(3)
    z = rng.normal(size=60)
    full = np.column_stack([z, 2 * z + 1, -z + 0.1 * rng.normal(size=60), rng.normal(size=60)])
    out = full.copy()
    out[rng.random(out.shape) < 0.2] = np.nan
    return out


@pytest.mark.parametrize("name", IMPUTERS)
def test_observed_cells_never_change_and_every_gap_is_filled(name, table):
    out = fit_transform(IMPUTERS[name](), table, table)
    present = ~np.isnan(table)
    np.testing.assert_array_equal(out[present], table[present])
    assert not np.isnan(out).any()


@pytest.mark.parametrize("name", IMPUTERS)
def test_input_is_not_modified(name, table):
    before = table.copy()
    fit_transform(IMPUTERS[name](), table, table)
    np.testing.assert_array_equal(table, before)


@pytest.mark.parametrize("name", IMPUTERS)
def test_column_major_input_keeps_its_layout(name, table):
    base = fit_transform(IMPUTERS[name](), table, table)
    out = fit_transform(IMPUTERS[name](), table, np.asfortranarray(table))
    np.testing.assert_array_equal(out, base)
    if name in KEEP_LAYOUT:
        assert out.flags.f_contiguous


# Every kind of stride NumPy makes, on tables of many rows, one row and none:
# column-major, skipping, negative (a one-row view of a reversed array has a
# negative stride on an axis of one index) and zero.
VIEWS = {
    "column-major": np.asfortranarray,
    "every second row": lambda t: np.repeat(t, 2, axis=0)[::2],
    "rows reversed": lambda t: t[::-1],
    "columns reversed": lambda t: t[:, ::-1],
    "both reversed, column-major": lambda t: np.asfortranarray(t)[::-1, ::-1],
    "one row reversed": lambda t: t[:1][::-1],
    "one row, columns reversed": lambda t: t[:1, ::-1],
    "one column reversed": lambda t: t[:, :1][::-1],
    "no rows reversed": lambda t: t[:0][::-1],
    "zero strides": lambda t: np.broadcast_to(t[4], (6, t.shape[1])),
    "one row, zero strides": lambda t: np.broadcast_to(t[4], (1, t.shape[1])),
}


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("name", IMPUTERS)
def test_views_of_any_stride_give_the_result_of_their_contiguous_copy(name, view, table):
    x = VIEWS[view](table)
    copy = np.ascontiguousarray(x)
    base = fit_transform(IMPUTERS[name](), copy, copy)
    np.testing.assert_array_equal(fit_transform(IMPUTERS[name](), x, x), base)
    np.testing.assert_array_equal(fit_transform(IMPUTERS[name](), copy, x), base)


FRAMES = {
    "rows reversed": lambda df: df.iloc[::-1],
    "one row reversed": lambda df: df.iloc[:1].iloc[::-1],
    "no rows reversed": lambda df: df.iloc[:0].iloc[::-1],
    "columns reversed": lambda df: df.iloc[:, ::-1],
}


@pytest.mark.parametrize("view", FRAMES)
@pytest.mark.parametrize("make", [mervo.SimpleImputer, mervo.ConstantImputer, mervo.KnnImputer, mervo.Mice,
                                  lambda **kw: mervo.MissForest(n_trees=3, seed=0, **kw)],
                         ids=["SimpleImputer", "ConstantImputer", "KnnImputer", "Mice", "MissForest"])
def test_frames_of_reversed_views_give_the_result_of_their_copy(make, view, table):
    df = FRAMES[view](pd.DataFrame(table, columns=list("abcd")))
    base = fit_transform(make(encoding="label"), df.copy(), df.copy())
    out = fit_transform(make(encoding="label"), df, df)
    pd.testing.assert_frame_equal(out, base)


# Each row runs in a fresh interpreter, pinned to one CPU and then to all, and
# assigns `result`: one table or a list of tables (arrays or nested lists).
ON_CPUS = {
    "SimpleImputer": """
        import numpy as np, pandas as pd, mervo
        rng = np.random.default_rng(5)
        X = rng.normal(size=(100_000, 30)); X[rng.random(X.shape) < 0.2] = np.nan
        df = pd.DataFrame({"s": pd.Series(rng.choice(["a", "b", "c", None], 2000), dtype=object),
                           "x": rng.normal(size=2000)})
        df.loc[rng.random(2000) < 0.2, "x"] = np.nan
        result = [mervo.SimpleImputer().fit(X).transform(X),
                  mervo.SimpleImputer(encoding="on").fit(df).transform(df).to_numpy().tolist()]
    """,
    "ConstantImputer": """
        import numpy as np, mervo
        rng = np.random.default_rng(3)
        X = rng.normal(size=(200_000, 7)); X[rng.random(X.shape) < 0.3] = np.nan
        result = [mervo.ConstantImputer(0.5).fit(X).transform(X)]
    """,
    "KnnImputer": """
        import numpy as np, pandas as pd, mervo
        rng = np.random.default_rng(5)
        X = np.floor(rng.normal(size=(1500, 8)) * 2)  # many equal distances
        X[rng.random(X.shape) < 0.3] = np.nan
        df = pd.DataFrame({"s": pd.Series(rng.choice(["a", "b", "c", None], 600), dtype=object),
                           "x": np.floor(rng.normal(size=600) * 3)})
        df.loc[rng.random(600) < 0.3, "x"] = np.nan
        result = [mervo.KnnImputer(k=4, metric=m, weights=w).fit(X).transform(Y)
                  for m in ("nan_euclid", "expected_distance") for w in ("uniform", "distance")
                  for Y in (X, X[::-1])]  # the fitted table itself, and another
        result.append(mervo.KnnImputer(k=4, metric="gower", encoding="").fit(df).transform(df).to_numpy().tolist())
    """,
    **{
        f"Mice {backend}": f"""
        import numpy as np, mervo
        rng = np.random.default_rng(0)
        z = rng.normal(size=(3000, 1))
        X = z @ rng.normal(size=(1, 6)) + rng.normal(size=(3000, 6))
        X[rng.random(X.shape) < 0.2] = np.nan
        m = mervo.Mice(max_iter=4, backend={backend!r}).fit(X)
        result = [m.transform(X), m.transform(X)]
    """
        for backend in ("linear", "pmm")
    },
    # Text columns: few classes (Newton steps, their Hessian summed by blocks shared
    # out) and many classes (L-BFGS).
    "Mice text": """
        import numpy as np, pandas as pd, mervo
        rng = np.random.default_rng(6)
        x = rng.normal(size=(3000, 3))
        df = pd.DataFrame(x, columns=["a", "b", "c"])
        df["few"] = pd.Series(np.array(["p", "q", "r"], dtype=object)[(x @ rng.normal(size=(3, 3))).argmax(1)])
        df["many"] = pd.Series(np.array([f"t{i}" for i in range(30)], dtype=object)[
            (x @ rng.normal(size=(3, 30)) + rng.gumbel(size=(3000, 30))).argmax(1)])
        for name in df.columns:
            df.loc[rng.random(3000) < 0.2, name] = np.nan
        result = [mervo.Mice(max_iter=3, encoding="label").fit(df).transform(df).to_numpy().tolist()]
    """,
    # Tall enough that each column's update, its gap rows and their writes are shared out.
    "Mice tall": """
        import numpy as np, mervo
        rng = np.random.default_rng(2)
        X = rng.normal(size=(40_000, 1)) @ rng.normal(size=(1, 10)) + rng.normal(size=(40_000, 10))
        X[rng.random(X.shape) < 0.2] = np.nan
        result = [mervo.Mice(max_iter=3).fit(X).transform(X)]
    """,
    "MissForest": """
        import warnings
        import numpy as np
        import mervo
        rng = np.random.default_rng(0)
        x = rng.normal(size=(300, 6))
        x[:, 1] = np.sin(x[:, 0]) + x[:, 2] ** 2
        x[:, 5] = np.floor(np.abs(x[:, 3]) * 2)
        x[rng.random(x.shape) < 0.2] = np.nan
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            result = [mervo.MissForest(seed=4).fit(x).transform(x)]
    """,
}


@pytest.mark.slow
@pytest.mark.parametrize("name", ON_CPUS)
def test_same_results_on_one_cpu_and_on_all(on_cpus, name):
    one, many = on_cpus(ON_CPUS[name])
    assert len(one) == len(many)
    for a, b in zip(one, many):
        if isinstance(a, np.ndarray):
            np.testing.assert_array_equal(a, b)
        else:
            assert a == b
