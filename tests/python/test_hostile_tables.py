"""Hostile tables and arguments: shapes no memory holds, interrupts while a
table is read, repeated column names, complex numbers and NUL characters."""
import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import as_strided

import mervo
from support import NativeFault, quietly

X = np.array([[1.0, np.nan], [3.0, 4.0], [np.nan, 8.0]])


# Every way a table reaches a conversion: each fit that reads it, and a transform.
CALLS = {
    "SimpleImputer.fit": lambda t: mervo.SimpleImputer(encoding="e").fit(t),
    "KnnImputer.fit": lambda t: mervo.KnnImputer(metric="gower", encoding="e").fit(t),
    "Mice.fit": lambda t: mervo.Mice(encoding="e").fit(t),
    "MissForest.fit": lambda t: mervo.MissForest(seed=0, encoding="e").fit(t),
    "ConstantImputer.transform": lambda t: mervo.ConstantImputer(encoding="e").fit(None).transform(t),
}


def zero_strides(dtype, shape):
    return as_strided(np.ones(1, dtype), shape=shape, strides=(0, 0))


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: zero_strides(np.int8, (4, 2**60)), OverflowError),
        (lambda: zero_strides(np.bool_, (4, 2**60)), OverflowError),
        (lambda: zero_strides(np.int16, (2, 2**60)), OverflowError),
        (lambda: zero_strides("U1", (2**30, 2**30)), OverflowError),
        (lambda: zero_strides(np.int8, (2**20, 2**20)), MemoryError),
        (lambda: zero_strides(np.float64, (2**21, 2**20)), MemoryError),  # the float64 path
        (lambda: zero_strides(object, (2**22, 2**22)), MemoryError),
    ],
    ids=["int8", "bool", "int16", "str", "int8-memory", "float64-memory", "object-memory"],
)
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_shapes_too_large_to_hold_are_refused_before_allocation(make, error, call):
    with pytest.raises(error, match="x .* cells"):
        quietly(lambda: call(make()))


class Hostile:
    """A cell whose float conversion or str raises `exc`."""

    def __init__(self, exc, during):
        self.exc, self.during = exc, during

    def __float__(self):
        raise self.exc() if self.during == "float" else TypeError("not a number")

    def __str__(self):
        if self.during == "str":
            raise self.exc()
        return "hostile"


@pytest.fixture(params=[KeyboardInterrupt, SystemExit])
def interrupt(request):
    return request.param


@pytest.mark.parametrize("during", ["float", "str"])
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_interrupts_while_reading_a_cell_pass_through_as_themselves(interrupt, during, call):
    table = np.array([[1.0, 2.0], [Hostile(interrupt, during), 3.0]], dtype=object)
    with pytest.raises(interrupt) as info:
        quietly(lambda: call(table))
    assert type(info.value) is interrupt
    frame = pd.DataFrame({"a": pd.Series([1.0, Hostile(interrupt, during), "x"], dtype=object), "b": 1.0})
    with pytest.raises(interrupt):
        quietly(lambda: call(frame))


# A column of pandas' string dtype is read through its Series, a plain one from its stored array.
@pytest.mark.parametrize("owner, method", [(pd.Series, "to_numpy"), (pd.DataFrame, "_get_column_array")])
def test_interrupt_while_reading_a_column_passes_through(interrupt, monkeypatch, owner, method):
    def interrupted(*args, **kwargs):
        raise interrupt()

    frame = pd.DataFrame({"a": [1.0, np.nan], "s": pd.Series(["x", "y"], dtype="string")})
    monkeypatch.setattr(owner, method, interrupted)
    with pytest.raises(interrupt):
        mervo.SimpleImputer(encoding="e").fit(frame)


def test_an_interrupted_fit_leaves_the_object_as_it_was(interrupt):
    imp = mervo.SimpleImputer(encoding="e").fit(np.array([[1.0, "a"], [np.nan, "a"]], dtype=object))
    before = imp.transform(np.array([[np.nan, np.nan]], dtype=object)).tolist()
    with pytest.raises(interrupt):
        imp.fit(np.array([[Hostile(interrupt, "float"), "b"]], dtype=object))
    assert imp.transform(np.array([[np.nan, np.nan]], dtype=object)).tolist() == before == [[1.0, "a"]]


@pytest.mark.parametrize(
    "columns, named",
    [
        (["a", "a"], "'a'"),
        (["a", "b", "a", "c", "b", "a"], "'a', 'b'"),
        ([1, 1.0], "1.0"),           # equal names of different types
        (["n\x00x", "n\x00x"], repr("n\x00x")),
    ],
)
@pytest.mark.parametrize("call", list(CALLS.values()) + [lambda t: mervo.SimpleImputer().fit(t)],
                         ids=list(CALLS.keys()) + ["without-encoding"])
def test_repeated_column_names_are_refused_before_anything(columns, named, call):
    frame = pd.DataFrame([["x"] + [1.0] * (len(columns) - 1), ["y"] + [np.nan] * (len(columns) - 1)],
                         columns=columns)
    with pytest.raises(ValueError) as info:
        quietly(lambda: call(frame))
    assert str(info.value) == "the DataFrame's column names must be unique; repeated: " + named


@pytest.mark.parametrize(
    "table, named",
    [
        (np.array([[1 + 2j, 5], [3, 4 - 1j]]), "the array"),
        (np.array([[1, 2]], dtype=np.complex64), "the array"),
        (pd.DataFrame({"z": [1 + 2j, complex(np.nan, 1)], "x": 1.0}), "column 'z'"),
        (pd.DataFrame({"x": 1.0, "z": pd.Series([1.0, 2 + 0j], dtype=object)}), "column 'z'"),
        (pd.DataFrame({"x": 1.0, "z": pd.Series(["a", np.complex128(1j)], dtype=object)}), "column 'z'"),
        (np.array([[np.complex64(1)], [2.0]], dtype=object), "column 0"),
    ],
)
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_complex_numbers_are_refused(table, named, call):
    with pytest.raises(TypeError) as info:
        quietly(lambda: call(table))
    assert str(info.value) == named + " holds complex numbers, which cannot be imputed"


@pytest.mark.parametrize("value", [1 + 2j, np.complex128(1 + 2j), np.complex64(3), 0j])
def test_constant_value_must_be_real(value):
    with pytest.raises(TypeError) as info:
        mervo.ConstantImputer(value=value)
    assert info.value.__notes__ == ["while processing 'value'"]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: mervo.Mice(backend="LINEAR\x00"), NativeFault, "Solver LINEAR\x00 not supported!"),
        (lambda: mervo.Mice(backend="pmm", pmm_backend="ridge\x00x"), NativeFault,
         'Solver ridge\x00x not supported! List of supported backend for PMM ["linear", "ridge"]'),
        (lambda: mervo.KnnImputer(metric="gower\x00"), NativeFault,
         'Please select a valid metric: [["nan_euclid", "expected_distance", "gower"]]\ngower\x00 is not supported'),
        (lambda: mervo.SimpleImputer().fit(**{"data\x00junk": X}), TypeError,
         "SimpleImputer.fit() got an unexpected keyword argument 'data\x00junk'"),
        (lambda: mervo.KnnImputer(**{"k\x00": 3}), TypeError,
         "KnnImputer.__new__() got an unexpected keyword argument 'k\x00'"),
        (lambda: mervo.ConstantImputer().fit(**{"_data\x00": X}), TypeError,
         "ConstantImputer.fit() got an unexpected keyword argument '_data\x00'"),
    ],
)
def test_nul_characters_are_kept_whole(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error and str(info.value) == message
