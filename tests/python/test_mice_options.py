"""mervo_sklearn.Mice's chained-equation options against scikit-learn's
IterativeImputer on the same data, their checks and saved records, and n_jobs
on every class."""
import inspect
import pickle
import struct
import threading
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.datasets import load_diabetes
from sklearn.utils.estimator_checks import parametrize_with_checks

import mervo
from mervo_sklearn import ConstantImputer, KnnImputer, Mice, MissForest, SimpleImputer
from mervo_sklearn import _engine
from support import cpu_seconds_by_thread, with_gaps
from test_pickle import resealed

pytestmark = pytest.mark.filterwarnings("ignore:MissForest is currently experimental:UserWarning")


def iterative(**options):
    """IterativeImputer with least squares, which mervo's "linear" back-end solves."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from sklearn.experimental import enable_iterative_imputer  # noqa: F401
        from sklearn.impute import IterativeImputer
    from sklearn.linear_model import LinearRegression

    estimator = LinearRegression(tol=0) if "tol" in inspect.signature(LinearRegression).parameters else LinearRegression()
    settings = {"max_iter": 10, "tol": 0, "imputation_order": "roman", "initial_strategy": "mean"}
    return IterativeImputer(estimator=estimator, **{**settings, **options})


@pytest.fixture(scope="module")
def diabetes():
    """Gaps of every share in each column, two columns complete, two with the same count."""
    X = load_diabetes().data.copy()
    rng = np.random.default_rng(0)
    for j, share in enumerate([0.3, 0.0, 0.1, 0.25, 0.0, 0.1, 0.05, 0.4, 0.15, 0.2]):
        X[rng.choice(len(X), int(share * len(X)), replace=False), j] = np.nan
    return X


def agree(ours, theirs, X):
    return np.max(np.abs(ours - theirs) / np.nanstd(X, axis=0))


OPTION_CASES = [
    {"min_value": -0.02, "max_value": 0.03},
    {"min_value": "q10", "max_value": "q90"},  # per column, from the observed quantiles
    {"initial_strategy": "median", "max_iter": 2},
    {"initial_strategy": "most_frequent", "max_iter": 2},
    {"initial_strategy": "constant", "fill_value": 0.5, "max_iter": 2},
    {"imputation_order": "arabic"},
    {"imputation_order": "ascending"},
    {"imputation_order": "descending"},
    {"imputation_order": "ascending", "skip_complete": True},
    {"imputation_order": "descending", "skip_complete": True, "min_value": -0.05},
    {"skip_complete": True, "initial_strategy": "median"},
    {"tol": 1e-3, "max_iter": 50},
    {"tol": 0.2, "max_iter": 50, "imputation_order": "ascending"},
]


def resolved(options, X):
    out = dict(options)
    for name, q in (("min_value", 10), ("max_value", 90)):
        if out.get(name) == f"q{q}":
            out[name] = np.nanpercentile(X, q, axis=0)
    return out


@pytest.mark.parametrize("options", OPTION_CASES, ids=repr)
def test_each_option_agrees_with_scikit_learn(options, diabetes):
    X = diabetes
    options = resolved(options, X)
    ours = Mice(**options)
    theirs = iterative(**options)
    fitted = ours.fit_transform(X)
    assert agree(fitted, theirs.fit_transform(X), X) < 1e-6
    assert ours.n_iter_ == theirs.n_iter_
    # transform replays the passes, bounds included, as scikit-learn does
    assert agree(ours.transform(X[:100]), theirs.transform(X[:100]), X) < 1e-6
    assert np.array_equal(ours.transform(X), fitted)


def test_bounds_hold_for_every_fill_and_bite(diabetes):
    low, high = np.nanpercentile(diabetes, 20, axis=0), np.nanpercentile(diabetes, 80, axis=0)
    free = Mice().fit_transform(diabetes)
    out = Mice(min_value=low, max_value=high).fit_transform(diabetes)
    gaps = np.isnan(diabetes)
    assert ((free < low) | (free > high))[gaps].sum() > 50
    assert np.all((out >= low) & (out <= high) | ~gaps)
    assert np.array_equal(out[~gaps], diabetes[~gaps])


def test_the_first_fill_alone_is_scikit_learns(diabetes):
    for strategy in ("mean", "median", "most_frequent", "constant"):
        ours = Mice(max_iter=0, initial_strategy=strategy, fill_value=-1.5).fit_transform(diabetes)
        theirs = iterative(max_iter=0, initial_strategy=strategy, fill_value=-1.5).fit_transform(diabetes)
        # Means are summed in another order: equal to the last bits or two.
        np.testing.assert_allclose(ours, theirs, rtol=0 if strategy != "mean" else 1e-13, atol=0, err_msg=strategy)


def test_early_stop_keeps_the_passes_it_ran(diabetes):
    stopped = Mice(tol=1e-2, max_iter=40).fit(diabetes)
    assert 1 <= stopped.n_iter_ < 40
    same = Mice(max_iter=stopped.n_iter_).fit(diabetes)
    assert np.array_equal(stopped.transform(diabetes), same.transform(diabetes))
    assert Mice(tol=0.0, max_iter=7).fit(diabetes).n_iter_ == 7


def test_defaults_given_through_the_engine_keep_the_native_tables_bit_for_bit(diabetes):
    """A seed on the linear back-end routes the fit through the engine's own
    class with every other option at its default: the tables must be mervo.Mice's."""
    for backend in ("linear", "ridge"):
        native = mervo.Mice(backend=backend).fit(diabetes).transform(diabetes)
        plain = Mice(backend=backend)
        seeded = Mice(backend=backend, random_state=3, tol=0.0, imputation_order="roman")
        assert np.array_equal(plain.fit_transform(diabetes), native)
        assert np.array_equal(seeded.fit_transform(diabetes), native)
        assert isinstance(plain.imputer_, mervo.Mice) and isinstance(seeded.imputer_, _engine.SingleChain)


def test_random_state_seeds_pmm_draws_and_the_random_order(diabetes):
    X = diabetes[:200]
    fixed = mervo.Mice(backend="pmm", max_iter=3).fit(X).transform(X)
    assert np.array_equal(Mice(backend="pmm", max_iter=3).fit_transform(X), fixed)
    for options in ({"backend": "pmm"}, {"imputation_order": "random"}):
        tables = [Mice(max_iter=3, random_state=seed, **options).fit_transform(X) for seed in (1, 1, 2, 3)]
        assert np.array_equal(tables[0], tables[1])
        assert not np.array_equal(tables[0], tables[2]) and not np.array_equal(tables[2], tables[3])
    # Two fits with one RandomState draw two seeds.
    state = np.random.RandomState(0)
    imp = Mice(backend="pmm", max_iter=3, random_state=state)
    assert not np.array_equal(imp.fit_transform(X), imp.fit_transform(X))


def test_a_random_order_visits_every_column_once_per_pass(diabetes):
    """Each order is a permutation: with no links between the columns every
    order fills alike, so a random order must match roman up to rounding."""
    rng = np.random.default_rng(4)
    X = with_gaps(rng.normal(size=(300, 6)), 0.2, 5)
    roman = Mice(max_iter=4).fit_transform(X)
    shuffled = Mice(max_iter=4, imputation_order="random", random_state=9).fit_transform(X)
    assert np.allclose(shuffled, roman, atol=0.05)
    assert not np.isnan(shuffled).any()


def test_options_on_a_table_with_text():
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"a": rng.normal(size=80), "b": rng.normal(size=80),
                          "city": rng.choice(["Oslo", "Rome", "Lima"], size=80).astype(object)})
    frame["b"] += frame["a"]
    frame.loc[::6, "b"] = np.nan
    frame.loc[3::7, "city"] = np.nan
    imp = Mice(min_value=-0.5, max_value=0.5, initial_strategy="most_frequent", imputation_order="descending",
               skip_complete=True, tol=1e-4, max_iter=20).set_output(transform="pandas")
    out = imp.fit_transform(frame)
    gaps = frame["b"].isna()
    assert out.loc[gaps, "b"].between(-0.5, 0.5).all()
    assert set(out["city"]) <= {"Oslo", "Rome", "Lima"}
    assert out["a"].equals(frame["a"])


@pytest.mark.parametrize("options, error, text", [
    ({"min_value": "low"}, TypeError, "min_value must be None, a real number or an array-like"),
    ({"max_value": [1.0, 2.0]}, ValueError, r"'max_value' should be of shape \(3,\)"),
    ({"min_value": 1.0, "max_value": 1.0}, ValueError, "min_value >= max_value"),
    ({"min_value": [0.0, np.nan, 0.0]}, ValueError, "min_value >= max_value"),
    ({"initial_strategy": "mode"}, ValueError, "initial_strategy must be one of"),
    ({"fill_value": "zero", "initial_strategy": "constant"}, TypeError, "fill_value must be a real number"),
    ({"imputation_order": "Roman"}, ValueError, "imputation_order must be one of"),
    ({"skip_complete": 1}, TypeError, "skip_complete must be a bool"),
    ({"tol": -1e-3}, ValueError, "tol must be a number of at least 0"),
    ({"tol": np.nan}, ValueError, "tol must be a number of at least 0"),
    ({"tol": "1e-3"}, TypeError, "tol must be a real number"),
    ({"random_state": -1}, ValueError, "random_state"),
    ({"n_jobs": 0}, ValueError, "n_jobs == 0"),
    ({"n_jobs": 1.5}, TypeError, "n_jobs must be None or an integer"),
    ({"sample_posterior": True, "min_value": 0.0}, ValueError,
     "min_value cannot be combined with sample_posterior=True"),
    ({"sample_posterior": True, "imputation_order": "arabic", "skip_complete": True}, ValueError,
     "imputation_order, skip_complete cannot be combined"),
])
def test_options_are_checked_in_fit_with_scikit_learns_errors(options, error, text):
    X = with_gaps(np.random.default_rng(3).normal(size=(20, 3)), 0.2, 3)
    imp = Mice(**options)
    with pytest.raises(error, match=text):
        imp.fit(X)
    assert not hasattr(imp, "imputer_")


def test_sample_posterior_reads_neither_tol_nor_stops_early():
    X = with_gaps(np.random.default_rng(3).normal(size=(50, 3)), 0.2, 3)
    imp = Mice(sample_posterior=True, tol=10.0, max_iter=4, random_state=0).fit(X)
    assert imp.n_iter_ == 4 and imp.chains_["iteration"].max() == 4


@parametrize_with_checks([
    Mice(min_value=-3.0, max_value=3.0, initial_strategy="median", imputation_order="ascending",
         skip_complete=True, tol=1e-3, random_state=0),
    Mice(backend="pmm", imputation_order="random", random_state=0, n_jobs=1),
    SimpleImputer(n_jobs=1), KnnImputer(n_jobs=-2), MissForest(random_state=0, n_jobs=1),
])
def test_options_follow_scikit_learn_conventions(estimator, check):
    check(estimator)


# Saved records


def chained(X):
    return Mice(min_value=-0.05, max_value=0.05, imputation_order="descending", skip_complete=True, tol=1e-3,
                initial_strategy="median", backend="pmm", random_state=5, max_iter=6).fit(X)


def test_a_pickled_chain_transforms_bit_for_bit(diabetes):
    imp = chained(diabetes)
    twin = pickle.loads(pickle.dumps(imp))
    assert twin.n_iter_ == imp.n_iter_ and isinstance(twin.imputer_, _engine.SingleChain)
    batch = diabetes[:50]
    assert np.array_equal(twin.transform(batch), imp.transform(batch))
    unfitted = pickle.loads(pickle.dumps(_engine.SingleChain(max_iter=6, min_value=[-1.0, -1.0],
                                                             max_value=[1.0, 1.0], tol=1e-3, seed=5)))
    small = diabetes[:80, :2]
    assert np.array_equal(unfitted.fit(small).transform(small),
                          _engine.SingleChain(max_iter=6, min_value=[-1.0, -1.0], max_value=[1.0, 1.0], tol=1e-3,
                                              seed=5).fit(small).transform(small))


def options_block(record, passes, visits, columns, seeded):
    """Offsets of the options in a chained record of a float array: the visits
    (`passes` lists of `visits` columns) and the lower bounds, counted back
    from the fields after them."""
    tail = 8 + 1 + 2 + 1 + 8 + 8  # checksum, converged, encoding and fitted, the fitted columns
    visits_at = len(record) - tail - (8 + passes * (8 + 8 * visits))
    lower_at = visits_at - (9 if seeded else 1) - 8 - 1 - 1 - 8 - 1 - 2 * (8 + 8 * columns)
    return visits_at, lower_at


def test_a_chained_record_whose_options_disagree_is_refused():
    X = with_gaps(np.random.default_rng(6).normal(size=(40, 3)), 0.2, 6)
    X[:, 1] = np.arange(40.0)  # complete: skipped
    imp = _engine.SingleChain(max_iter=2, min_value=[-1.0] * 3, max_value=[1.0] * 3, skip_complete=1, seed=2)
    record = imp.fit(X).__reduce__()[2]
    visits_at, lower_at = options_block(record, 2, 2, 3, True)
    assert struct.unpack_from("<QQQQ", record, visits_at) == (2, 2, 0, 2)
    assert struct.unpack_from("<Qd", record, lower_at) == (3, -1.0)
    body = record[:-8]
    forgeries = {
        "a pass visiting the skipped column": body[:visits_at + 16] + struct.pack("<Q", 1) + body[visits_at + 24:],
        "a pass visiting a column twice": body[:visits_at + 24] + struct.pack("<Q", 0) + body[visits_at + 32:],
        "a column beyond the table": body[:visits_at + 16] + struct.pack("<Q", 7) + body[visits_at + 24:],
        "a lower bound at its upper": body[:lower_at + 8] + struct.pack("<d", 1.0) + body[lower_at + 16:],
        "an unknown order": body[:lower_at + 73] + b"\x09" + body[lower_at + 74:],
    }
    for why, forged in forgeries.items():
        with pytest.raises(ValueError, match="invalid mervo state record"):
            _engine.SingleChain().__setstate__(resealed(forged))
    twin = _engine.SingleChain()
    twin.__setstate__(resealed(body))
    assert np.array_equal(twin.transform(X), imp.transform(X))
    with pytest.raises(ValueError, match="invalid mervo state record"):
        mervo.Mice().__setstate__(record)  # another class


# Threads


N_JOBS_PAIRS = [
    SimpleImputer(), ConstantImputer(value=1.0), KnnImputer(k=3), KnnImputer(metric="gower"),
    Mice(max_iter=3), Mice(backend="pmm", max_iter=2, imputation_order="ascending", min_value=-1.0),
    Mice(sample_posterior=True, n_imputations=3, random_state=1, max_iter=2), MissForest(n_trees=4, random_state=2),
]


@pytest.mark.parametrize("imputer", N_JOBS_PAIRS, ids=repr)
def test_results_do_not_depend_on_n_jobs(imputer):
    rng = np.random.default_rng(8)
    X = with_gaps(rng.normal(size=(400, 6)) + rng.normal(size=(400, 1)), 0.2, 8)
    tables = []
    for n_jobs in (1, 2, None, -1, -3):
        imp = clone(imputer).set_params(n_jobs=n_jobs)
        tables.append((imp.fit_transform(X), imp.transform(X[:37])))
    for fitted, batch in tables[1:]:
        assert np.array_equal(fitted, tables[0][0], equal_nan=True)
        assert np.array_equal(batch, tables[0][1], equal_nan=True)


def test_the_thread_limit_reaches_the_native_module_through_one_shared_library():
    """An arena bounds the loops of whatever module runs on the same oneTBB:
    mervo and the engine must load one copy of it."""
    with open("/proc/self/maps") as maps:
        libraries = {line.split()[-1] for line in maps if "libtbb" in line and ".so" in line}
    assert len({path for path in libraries if "tbbmalloc" not in path}) == 1, libraries
    assert _engine.with_threads(1, lambda a, b: a + b, 2, 3) == 5
    with pytest.raises(KeyError, match="raised inside"):
        _engine.with_threads(2, lambda: {}["raised inside"])


def test_n_jobs_1_keeps_the_native_work_of_mervo_on_the_calling_thread():
    """KnnImputer's transform runs in mervo's module: with n_jobs=1 the
    calling thread does nearly all of its work (idle workers may still spin a
    little after earlier loops)."""
    rng = np.random.default_rng(0)
    X = with_gaps(rng.normal(size=(6000, 20)), 0.2, 0)
    imp = KnnImputer(n_jobs=1).fit(X)
    before = cpu_seconds_by_thread()
    imp.transform(X)
    after = cpu_seconds_by_thread()
    spent = {tid: seconds - before.get(tid, 0.0) for tid, seconds in after.items()}
    mine = spent[threading.get_native_id()]
    assert mine >= 0.1, spent  # enough work to tell
    assert mine >= 0.8 * sum(spent.values()), spent
