"""mervo_sklearn: scikit-learn's conventions, composition with its tools, and
agreement with the native classes underneath."""
import inspect

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import clone
from sklearn.compose import ColumnTransformer
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import OneHotEncoder
from sklearn.utils.estimator_checks import parametrize_with_checks

import mervo
import mervo_sklearn
from mervo_sklearn import ConstantImputer, KnnImputer, Mice, MissForest, SimpleImputer
from support import with_gaps

nan = np.nan
pytestmark = pytest.mark.filterwarnings("ignore:MissForest is currently experimental:UserWarning")

# Each wrapper beside the native imputer it must equal on a float64 array.
PAIRS = [
    (SimpleImputer(), mervo.SimpleImputer()),
    (ConstantImputer(value=-2.5), mervo.ConstantImputer(value=-2.5)),
    (KnnImputer(k=3, weights="distance"), mervo.KnnImputer(k=3, weights="distance")),
    (KnnImputer(k=2, metric="expected_distance"), mervo.KnnImputer(k=2, metric="expected_distance")),
    (Mice(max_iter=4, backend="ridge", alpha=0.5), mervo.Mice(max_iter=4, backend="ridge", alpha=0.5)),
    (Mice(max_iter=3, backend="pmm"), mervo.Mice(max_iter=3, backend="pmm")),
    (MissForest(n_trees=5, random_state=7), mervo.MissForest(n_trees=5, seed=7)),
]


def linked_with_gaps(rows, cols, seed):
    """Normal cells but column 1, which the others predict; a fifth of them hidden."""
    X = np.random.default_rng(seed).normal(size=(rows, cols))
    X[:, 1] += 2 * X[:, 0]
    return with_gaps(X, 0.2, seed)


def mixed_frame(rows=60, seed=0):
    """Numbers and a text column, with gaps in both and a non-default index."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "a": rng.normal(size=rows),
        "b": rng.normal(size=rows),
        "city": rng.choice(["Oslo", "Rome", "Lima"], size=rows).astype(object),
    }, index=np.arange(100, 100 + rows))
    frame.loc[frame.index[::7], "a"] = nan
    frame.loc[frame.index[3::9], "city"] = nan
    return frame


@parametrize_with_checks([SimpleImputer(), ConstantImputer(), KnnImputer(), Mice(), MissForest(random_state=0),
                          Mice(sample_posterior=True, random_state=0),
                          SimpleImputer(strategy="median", add_indicator=True),
                          SimpleImputer(strategy="most_frequent", keep_empty_features=True),
                          SimpleImputer(strategy="constant", fill_value=-1.5, missing_values=-1),
                          ConstantImputer(add_indicator=True, keep_empty_features=True),
                          KnnImputer(add_indicator=True, missing_values=-999),
                          Mice(add_indicator=True, keep_empty_features=True),
                          MissForest(random_state=0, add_indicator=True, missing_values=0)])
def test_follows_scikit_learn_conventions(estimator, check):
    check(estimator)


@pytest.mark.parametrize("wrapper, native", PAIRS, ids=lambda e: repr(e))
def test_gives_the_native_result_on_arrays(wrapper, native):
    X = linked_with_gaps(80, 5, 1)
    assert np.array_equal(wrapper.fit(X).transform(X), native.fit(X).transform(X), equal_nan=True)


@pytest.mark.filterwarnings("ignore:Encoding Parameter is passed:UserWarning")
@pytest.mark.filterwarnings("ignore:Passed Label encoding:UserWarning")
@pytest.mark.parametrize("imputer", [e for e, _ in PAIRS], ids=repr)
def test_text_columns_are_encoded_and_the_index_kept(imputer):
    frame = mixed_frame()
    out = clone(imputer).set_output(transform="pandas").fit(frame).transform(frame)
    assert list(out.columns) == ["a", "b", "city"] and out.index.equals(frame.index)
    present = frame.notna()
    assert (out[present] == frame[present]).where(present, True).all().all()
    assert set(out["city"].dropna()) <= {"Oslo", "Rome", "Lima"}
    plain = clone(imputer).fit(frame).transform(frame)
    assert isinstance(plain, np.ndarray) and plain.dtype == object and plain.shape == frame.shape


@pytest.mark.parametrize("own, overall, frame_out", [
    (None, "default", False), ("pandas", "default", True), (None, "pandas", True), ("default", "pandas", False),
])
def test_pandas_output_keeps_the_column_types_wherever_it_is_chosen(own, overall, frame_out):
    # A clone keeps the transformer's own choice, as grid searches and column transformers need.
    imputer = clone(SimpleImputer().set_output(transform=own))
    frame = mixed_frame()
    with sklearn.config_context(transform_output=overall):
        out = imputer.fit_transform(frame)
    if frame_out:
        assert out.dtypes.equals(frame.dtypes)
    else:
        assert isinstance(out, np.ndarray) and out.dtype == object


def test_gower_takes_a_table_of_numbers():
    X = linked_with_gaps(40, 3, 2)
    out = KnnImputer(k=2, metric="gower").fit(X).transform(X)
    assert out.dtype == np.float64 and not np.isnan(out).any()


@pytest.mark.parametrize("estimator, error, text", [
    (KnnImputer(k=0), ValueError, "k must be an integer in the range"),
    (KnnImputer(k=2.5), TypeError, "k must be an integer"),
    (KnnImputer(k=True), TypeError, "k must be an integer"),
    (KnnImputer(metric="cosine"), ValueError, "metric must be one of 'nan_euclid'"),
    (KnnImputer(weights="Uniform"), ValueError, "weights must be one of"),
    (KnnImputer(metric=None), TypeError, "metric must be a str"),
    (Mice(max_iter=-1), ValueError, "max_iter"),
    (Mice(backend="lasso"), ValueError, "backend must be one of"),
    (Mice(alpha=-1.0), ValueError, "alpha must be a finite number of at least 0"),
    (Mice(alpha="big"), TypeError, "alpha must be a real number"),
    (Mice(pmm_backend="pmm"), ValueError, "pmm_backend must be one of"),
    (ConstantImputer(value=None), TypeError, "value must be a real number"),
    (MissForest(n_trees=0), ValueError, "n_trees"),
    (MissForest(max_depth=2**64), ValueError, "max_depth"),
    (MissForest(min_samples_leaf="5"), TypeError, "min_samples_leaf"),
    (MissForest(random_state=-1), ValueError, "random_state"),
    (MissForest(random_state=1.5), TypeError, "random_state"),
])
def test_parameters_are_checked_in_fit(estimator, error, text):
    X = linked_with_gaps(10, 3, 3)
    with pytest.raises(error, match=text):
        estimator.fit(X)
    with pytest.raises(NotFittedError):
        estimator.transform(X)


def test_seeds_are_any_64_bit_value_or_a_random_state():
    X = linked_with_gaps(60, 4, 4)
    top = MissForest(n_trees=3, random_state=2**64 - 1)
    assert np.array_equal(top.fit_transform(X), mervo.MissForest(n_trees=3, seed=2**64 - 1).fit(X).transform(X))
    first = MissForest(n_trees=3, random_state=np.random.RandomState(5)).fit_transform(X)
    again = MissForest(n_trees=3, random_state=np.random.RandomState(5)).fit_transform(X)
    assert np.array_equal(first, again)


def test_text_at_transform_after_numbers_at_fit_is_refused():
    imputer = SimpleImputer().fit(np.array([[1.0, nan], [2.0, 3.0]]))
    with pytest.raises(ValueError, match="could not convert string to float"):
        imputer.transform(np.array([["x", "1.0"]], dtype=object))


def test_parts_of_a_pipeline_and_a_column_transformer():
    frame = mixed_frame(120, 6)
    y = np.nan_to_num(frame["a"].to_numpy()) + frame["b"].to_numpy()
    numbers = ColumnTransformer([
        ("mice", Mice(max_iter=3), ["a", "b"]),
        ("text", make_pipeline(SimpleImputer(), OneHotEncoder(handle_unknown="ignore", sparse_output=False)), ["city"]),
    ])
    model = Pipeline([("fill", numbers), ("fit", Ridge())]).fit(frame, y)
    assert np.isfinite(model.predict(frame)).all()
    assert list(model[:-1].get_feature_names_out()) == [
        "mice__a", "mice__b", "text__city_Lima", "text__city_Oslo", "text__city_Rome"]
    filled = numbers.set_output(transform="pandas").fit_transform(frame)
    assert filled.index.equals(frame.index) and not filled.isna().any().any()


@pytest.mark.slow
def test_grid_search_in_worker_processes():
    X = linked_with_gaps(90, 4, 7)
    y = np.nan_to_num(X[:, 0]) - np.nan_to_num(X[:, 2])
    pipe = Pipeline([("fill", KnnImputer()), ("fit", Ridge())])
    grid = {"fill": [KnnImputer(k=1), KnnImputer(k=4, weights="distance"), Mice(max_iter=2),
                     MissForest(n_trees=3, random_state=0), SimpleImputer(), ConstantImputer()]}
    in_workers, here = (GridSearchCV(pipe, grid, cv=3, n_jobs=n_jobs).fit(X, y) for n_jobs in (2, None))
    # The workers fit pickled copies: every score, and so the choice, is the one of this process.
    for split in range(3):
        key = f"split{split}_test_score"
        assert np.isfinite(in_workers.cv_results_[key]).all()
        np.testing.assert_array_equal(in_workers.cv_results_[key], here.cv_results_[key])
    assert in_workers.best_index_ == here.best_index_
    np.testing.assert_array_equal(in_workers.best_estimator_.predict(X), here.best_estimator_.predict(X))
    in_workers, here = (cross_val_score(make_pipeline(Mice(max_iter=2), Ridge()), X, y, cv=3, n_jobs=n_jobs)
                        for n_jobs in (2, None))
    np.testing.assert_array_equal(in_workers, here)


@pytest.mark.parametrize("cls", [ConstantImputer, KnnImputer, Mice, MissForest], ids=lambda c: c.__name__)
def test_parameters_are_keyword_only_as_in_scikit_learn(cls):
    params = inspect.signature(cls).parameters.values()
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in params)
    with pytest.raises(TypeError, match="positional argument"):
        cls(1)


def test_every_class_is_exported_with_a_numpydoc_docstring():
    classes = ["SimpleImputer", "ConstantImputer", "KnnImputer", "Mice", "MissForest"]
    assert mervo_sklearn.__all__ == [*classes, "pool", "plot_chains", "plot_imputed"]
    for name in classes:
        doc = inspect.cleandoc(getattr(mervo_sklearn, name).__doc__)
        assert "\nAttributes\n----------\n" in doc and "\nExamples\n--------\n" in doc
        for param in getattr(mervo_sklearn, name)().get_params():
            assert f"\n{param} : " in doc, (name, param)
    assert "\nParameters\n----------\n" in inspect.cleandoc(SimpleImputer.fit.__doc__)
