"""The module surface: registry, signatures, argument handling, use states,
warnings and the internal-fault exception."""
import importlib
import inspect
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import mervo
from support import NativeFault

CLASSES = ["KnnImputer", "Mice", "SimpleImputer", "ConstantImputer", "MissForest"]


def test_module_exposes_exactly_the_five_classes_in_order():
    assert mervo.__all__ == CLASSES
    public = {name for name in vars(mervo) if not name.startswith("__")}
    assert public == set(CLASSES)
    for name in CLASSES:
        cls = getattr(mervo, name)
        assert cls.__name__ == name and cls.__qualname__ == name
        assert cls.__module__ == "mervo"


def test_import_raises_no_warning():
    code = "import mervo"
    subprocess.run([sys.executable, "-W", "error", "-c", code], check=True)


# Run inside another interpreter: whatever `import mervo` did is written to the
# file named by PATH, since nothing else comes back out.
IMPORT_IN_ANOTHER_INTERPRETER = """
try:
    import mervo
    outcome = "imported"
except BaseException as error:
    outcome = f"{type(error).__name__}: {error}"
with open(PATH, "w") as out:
    out.write(outcome)
"""


def import_outcome(run, tmp_path):
    path = tmp_path / "outcome.txt"
    run(f"PATH = {str(path)!r}\n" + IMPORT_IN_ANOTHER_INTERPRETER)
    return path.read_text()


def test_a_legacy_sub_interpreter_cannot_import_the_module(tmp_path):
    # The classes are made once per process: a second interpreter must not get them.
    testcapi = pytest.importorskip("_testcapi")
    assert import_outcome(testcapi.run_in_subinterp, tmp_path) == "ImportError: mervo does not support sub-interpreters"
    assert mervo.SimpleImputer().fit(X).transform(X)[0, 1] == 4.0  # this interpreter's module is untouched


def test_an_isolated_interpreter_cannot_import_the_module(tmp_path):
    interpreters = None
    for name in ("_interpreters", "_xxsubinterpreters"):  # CPython 3.13, 3.12
        try:
            interpreters = importlib.import_module(name)
            break
        except ImportError:
            pass
    if interpreters is None:
        pytest.skip("this CPython offers no isolated interpreters")
    interpreter = interpreters.create()
    try:
        outcome = import_outcome(lambda code: interpreters.run_string(interpreter, code), tmp_path)
    finally:
        interpreters.destroy(interpreter)
    assert outcome == "ImportError: module mervo does not support loading in subinterpreters"
    assert mervo.SimpleImputer().fit(X).transform(X)[0, 1] == 4.0


def test_class_objects_are_reused_by_a_second_import():
    first = {name: getattr(mervo, name) for name in CLASSES}
    saved = sys.modules.pop("mervo")
    try:
        again = importlib.import_module("mervo")
        assert again is not saved
        assert again.__all__ == CLASSES
        assert all(getattr(again, name) is cls for name, cls in first.items())
    finally:
        sys.modules["mervo"] = saved


@pytest.mark.parametrize(
    "cls, signature",
    [
        ("KnnImputer", "(k=5, metric='nan_euclid', weights='uniform', encoding=None)"),
        ("Mice", "(max_iter=10, backend='linear', alpha=1.0, pmm_backend='linear', encoding=None)"),
        ("SimpleImputer", "(encoding=None)"),
        ("ConstantImputer", "(value=0.0, encoding=None)"),
        ("MissForest", "(n_trees=15, max_depth=15, min_samples_leaf=5, seed=None, encoding=None)"),
    ],
)
def test_docstrings_hold_only_text_signatures(cls, signature):
    c = getattr(mervo, cls)
    assert str(inspect.signature(c)) == signature
    assert c.__doc__ in ("", None)
    data = "_data" if cls == "ConstantImputer" else "data"
    assert c.fit.__text_signature__ == f"($self, {data})"
    assert c.transform.__text_signature__ == "($self, data)"
    assert c.fit.__doc__ in ("", None)
    members = {n for n in vars(c) if not n.startswith("__")}
    expected = {"fit", "transform"} | {"ConstantImputer": {"zero"}, "KnnImputer": {"k"}}.get(cls, set())
    assert members == expected


def test_zero_is_a_static_method_without_arguments():
    assert mervo.ConstantImputer.zero.__text_signature__ == "()"
    z = mervo.ConstantImputer.zero()
    with pytest.raises(TypeError, match="Imputer not fitted, please call fit first"):
        z.transform(np.array([[np.nan]]))
    assert z.fit(None).transform(np.array([[np.nan, 1.0]])).tolist() == [[0.0, 1.0]]
    with pytest.raises(TypeError, match="takes no arguments"):
        mervo.ConstantImputer.zero(1)


X = np.array([[1.0, np.nan], [3.0, 4.0]])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: mervo.SimpleImputer(foo=1), "SimpleImputer.__new__() got an unexpected keyword argument 'foo'"),
        (lambda: mervo.ConstantImputer(1.0, value=2.0),
         "ConstantImputer.__new__() got multiple values for argument 'value'"),
        (lambda: mervo.Mice(1, "linear", 1.0, "linear", None, 6),
         "Mice.__new__() takes from 0 to 5 positional arguments but 6 were given"),
        (lambda: mervo.SimpleImputer(None, None),
         "SimpleImputer.__new__() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: mervo.KnnImputer().fit(), "KnnImputer.fit() missing 1 required positional argument: 'data'"),
        (lambda: mervo.ConstantImputer().fit(),
         "ConstantImputer.fit() missing 1 required positional argument: '_data'"),
        (lambda: mervo.SimpleImputer().fit(X, X), "SimpleImputer.fit() takes 1 positional arguments but 2 were given"),
        (lambda: mervo.MissForest().transform(X, data=X),
         "MissForest.transform() got multiple values for argument 'data'"),
        (lambda: mervo.Mice().transform(X, X, X), "Mice.transform() takes 1 positional arguments but 3 were given"),
        (lambda: mervo.ConstantImputer().fit(data=X),
         "ConstantImputer.fit() got an unexpected keyword argument 'data'"),
    ],
)
def test_argument_handling_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_data_may_be_given_by_keyword():
    imp = mervo.SimpleImputer().fit(data=X)
    assert imp.transform(data=X)[0, 1] == 4.0
    assert mervo.ConstantImputer().fit(_data=None).transform(data=X)[0, 1] == 0.0


@pytest.mark.parametrize(
    "make, error, name",
    [
        (lambda: mervo.SimpleImputer(encoding=1), TypeError, "encoding"),
        (lambda: mervo.ConstantImputer(value=None), TypeError, "value"),
        (lambda: mervo.ConstantImputer(value="1.0"), TypeError, "value"),
        (lambda: mervo.KnnImputer(k=-1), OverflowError, "k"),
        (lambda: mervo.KnnImputer(k=2**64), OverflowError, "k"),
        (lambda: mervo.KnnImputer(k=2.5), TypeError, "k"),
        (lambda: mervo.KnnImputer(metric=3), TypeError, "metric"),
        (lambda: mervo.KnnImputer(weights=None), TypeError, "weights"),
        (lambda: mervo.Mice(max_iter=-1), OverflowError, "max_iter"),
        (lambda: mervo.Mice(backend=b"linear"), TypeError, "backend"),
        (lambda: mervo.Mice(alpha="x"), TypeError, "alpha"),
        (lambda: mervo.Mice(pmm_backend=1), TypeError, "pmm_backend"),
        (lambda: mervo.MissForest(n_trees=-1), OverflowError, "n_trees"),
        (lambda: mervo.MissForest(max_depth=1.0), TypeError, "max_depth"),
        (lambda: mervo.MissForest(min_samples_leaf=[]), TypeError, "min_samples_leaf"),
        (lambda: mervo.MissForest(seed=-1), OverflowError, "seed"),
        (lambda: mervo.MissForest(encoding=b""), TypeError, "encoding"),
    ],
)
def test_conversion_errors_name_the_parameter(make, error, name):
    with pytest.raises(error) as info:
        make()
    assert type(info.value) is error
    assert info.value.__notes__ == [f"while processing '{name}'"]


class Indexable:
    def __index__(self):
        return 3


class Floatable:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize(
    "value, fill", [(3, 3.0), (True, 1.0), (Floatable(), 2.5), (Indexable(), 3.0), (np.float32(1.5), 1.5)]
)
def test_accepted_constructor_values(value, fill):
    out = mervo.ConstantImputer(value=value).fit(None).transform(np.array([[np.nan, 7.0]]))
    assert out.tolist() == [[fill, 7.0]]


def test_constructor_converts_value_and_k():
    assert mervo.ConstantImputer(3).fit(0).transform(np.array([[np.nan]]))[0, 0] == 3.0
    assert mervo.KnnImputer(k=Indexable()).k == 3
    assert mervo.KnnImputer(True).k == 1
    assert mervo.KnnImputer().k == 5
    assert mervo.KnnImputer(k=2**64 - 1).k == 2**64 - 1


def test_encoding_flag_is_on_for_any_string():
    frame_like = np.array([[1, 2]])  # not float64: needs the encoding flag
    for flag in ("", "label"):
        mervo.SimpleImputer(encoding=flag).fit(frame_like)
    for imp in (mervo.SimpleImputer(), mervo.SimpleImputer(None)):
        with pytest.raises(Exception, match="Provide a way to encode String!"):
            imp.fit(frame_like)


def test_fit_returns_the_object_itself():
    imp = mervo.SimpleImputer()
    assert imp.fit(X) is imp
    c = mervo.ConstantImputer()
    assert c.fit(X) is c


@pytest.mark.parametrize(
    "imp, text",
    [
        (mervo.SimpleImputer(), "Imputer not fitted, please call fit first"),
        (mervo.ConstantImputer(), "Imputer not fitted, please call fit first"),
        (mervo.MissForest(), "Imputer not fitted, please call fit first"),
        (mervo.KnnImputer(), "Imputer is not fitted"),
        (mervo.Mice(), "Imputer is not fitted"),
    ],
)
def test_transform_before_fit(imp, text):
    for _ in range(2):  # and it stays unfitted
        with pytest.raises(TypeError) as info:
            imp.transform(X)
        assert str(info.value) == text


def test_property_k():
    imp = mervo.KnnImputer(k=3)
    imp.k = 0
    assert imp.k == 0
    with pytest.raises(OverflowError) as info:
        imp.k = -1
    assert info.value.__notes__ == ["while processing 'k'"]
    with pytest.raises(TypeError):
        imp.k = 1.5
    assert imp.k == 0
    with pytest.raises(AttributeError, match="property has no deleter"):
        del imp.k


def test_internal_fault_is_a_direct_base_exception_subclass_made_once():
    assert NativeFault.__bases__ == (BaseException,)
    assert not issubclass(NativeFault, Exception)
    assert NativeFault.__doc__
    with pytest.raises(BaseException, match="^Solver foo not supported!$") as info:
        mervo.Mice(backend="foo")
    assert type(info.value) is NativeFault


@pytest.mark.parametrize("kwargs", [dict(weights="Uniform", metric="cosine"), dict(weights="uniform ")])
def test_knn_weights_are_checked_before_the_metric(kwargs):
    with pytest.raises(NativeFault, match=r"^assertion failed: ALLOWED_WEIGHTS\.contains\(&weights\)$"):
        mervo.KnnImputer(**kwargs)


def test_knn_unknown_metric_message():
    with pytest.raises(NativeFault) as info:
        mervo.KnnImputer(metric="cosine")
    assert str(info.value) == (
        'Please select a valid metric: [["nan_euclid", "expected_distance", "gower"]]\ncosine is not supported'
    )


def frame_class(callback):
    """DataFrames whose column name runs `callback` when the conversion spells it."""
    class Name:
        def __repr__(self):
            callback()
            return "Name"

    return lambda: pd.DataFrame({Name(): [1.0]})


def run_during(method, imp, inner):
    """Calls imp.<method> on a table whose conversion runs `inner`; returns
    what `inner` raised (or None)."""
    seen = []

    def callback():
        try:
            inner()
            seen.append(None)
        except BaseException as e:  # noqa: BLE001
            seen.append(e)

    with pytest.raises(Exception, match="Provide a way to encode String!"):
        getattr(imp, method)(frame_class(callback)())
    return seen[0]


def test_use_states_guard_against_calls_from_inside_a_conversion():
    imp = mervo.SimpleImputer().fit(X)
    during_fit = run_during("fit", imp, lambda: imp.transform(X))
    assert type(during_fit) is RuntimeError and str(during_fit) == "Already mutably borrowed"
    nested_fit = run_during("fit", imp, lambda: imp.fit(X))
    assert type(nested_fit) is NativeFault and str(nested_fit).startswith("Already borrowed")
    fit_in_transform = run_during("transform", imp, lambda: imp.fit(X))
    assert type(fit_in_transform) is NativeFault and str(fit_in_transform).startswith("Already borrowed")
    assert run_during("transform", imp, lambda: imp.transform(X)) is None  # readers share
    # Every use was released: the object is free again.
    assert imp.fit(X).transform(X)[0, 1] == 4.0


def test_property_k_during_a_conversion_of_the_same_object():
    imp = mervo.KnnImputer(k=2).fit(X)

    def set_k():
        imp.k = 9

    read_in_fit = run_during("fit", imp, lambda: imp.k)
    assert type(read_in_fit) is RuntimeError and str(read_in_fit) == "Already mutably borrowed"
    for method in ("fit", "transform"):
        written = run_during(method, imp, set_k)
        assert type(written) is RuntimeError and str(written) == "Already borrowed"
    assert run_during("transform", imp, lambda: imp.k) is None
    assert imp.k == 2
    imp.k = 4
    assert imp.k == 4


def test_warning_turned_into_an_error_leaves_the_object_as_it_was():
    imp = mervo.ConstantImputer(encoding="yes")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^Encoding Parameter is passed, but categorical handling is incomplete$"):
            imp.fit(X)
    with pytest.raises(TypeError, match="Imputer not fitted"):
        imp.transform(X)
    with pytest.warns(UserWarning) as record:
        imp.fit(X)
        imp.fit(X)
    assert len(record) == 2
    assert all(w.category is UserWarning and w.filename == __file__ for w in record)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            imp.fit(X)
    assert imp.transform(np.array([[np.nan]]))[0, 0] == 0.0  # still fitted from before


def test_no_warning_without_encoding():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        mervo.ConstantImputer().fit(X)


@pytest.mark.parametrize("imp", [mervo.MissForest(encoding="x"), mervo.ConstantImputer(encoding="x"),
                                 mervo.KnnImputer(encoding="x")])
def test_a_call_with_bad_arguments_is_refused_before_any_warning(imp):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError, match="missing 1 required positional argument"):
            imp.fit()
