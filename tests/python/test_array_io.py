"""Recognising the caller's table and the float64 fast path in and out."""
import numpy as np
import pandas as pd
import pytest

import mervo
from support import filled


def roundtrip(X, encoding=None):
    """A transform that fills nothing: the conversion both ways."""
    return filled(X, encoding=encoding)


def unaligned(a):
    """The same cells at an address that is not a multiple of 8."""
    raw = np.zeros(a.size * 8 + 1, dtype=np.uint8)
    out = raw[1:].view(np.float64).reshape(a.shape)
    out[...] = a
    assert not out.flags.aligned
    return out


BITS = np.array([[0.0, -0.0, np.inf], [-np.inf, 5e-324, 1.7976931348623157e308], [0.1, -2.5, 1e-300]])


@pytest.mark.parametrize("encoding", [None, "on"])
@pytest.mark.parametrize(
    "view",
    [
        lambda a: a,
        np.asfortranarray,
        lambda a: np.repeat(a, 2, axis=0)[::2],       # every second row
        lambda a: np.repeat(a, 3, axis=1)[:, ::3],    # every third column
        lambda a: np.asfortranarray(np.repeat(a, 2, axis=0))[1::2],
        lambda a: a.T,
        unaligned,
    ],
)
def test_float64_values_are_copied_bit_for_bit(view, encoding):
    X = view(BITS)
    out = roundtrip(X, encoding)
    assert type(out) is np.ndarray and out.dtype == np.float64
    assert np.array_equal(out.view(np.uint64), np.ascontiguousarray(X).view(np.uint64))


def test_layout_is_kept_for_contiguous_inputs():
    F = np.asfortranarray(BITS)
    assert roundtrip(F).flags.f_contiguous and not roundtrip(F).flags.c_contiguous
    assert roundtrip(BITS).flags.c_contiguous
    assert roundtrip(BITS[::2]).flags.c_contiguous  # strided views come back row-major


def test_input_is_never_modified_and_output_owns_its_cells():
    X = np.array([[np.nan, 2.0], [np.nan, 4.0]])
    before = X.copy()
    out = mervo.ConstantImputer(-1.0).fit(X).transform(X)
    assert np.array_equal(X, before, equal_nan=True)
    out[0, 0] = 99.0
    assert np.isnan(X[0, 0])
    assert out.flags.writeable


@pytest.mark.parametrize("shape", [(0, 3), (3, 0), (0, 0)])
def test_empty_shapes(shape):
    out = roundtrip(np.empty(shape))
    assert out.shape == shape and out.dtype == np.float64


class MaskedLike(np.ndarray):
    pass


@pytest.mark.parametrize(
    "data, name",
    [
        ([[1.0, 2.0]], "list"),
        (((1.0,),), "tuple"),
        (np.ma.masked_array([[1.0]]), "MaskedArray"),
        (np.array([[1.0]]).view(MaskedLike), "MaskedLike"),
        (pd.Series([1.0, 2.0]), "Series"),
        (None, "NoneType"),
    ],
)
@pytest.mark.parametrize("encoding", [None, "on"])
def test_unsupported_types(data, name, encoding):
    imp = mervo.SimpleImputer(encoding=encoding)
    with pytest.raises(TypeError) as info:
        imp.fit(data)
    assert str(info.value) == f"Unsupported type: '{name}'. Supported types are: numpy.ndarray, pandas.DataFrame"


@pytest.mark.parametrize(
    "data",
    [
        np.array([[1, 2]], dtype=np.int64),
        np.array([[1, 2]], dtype=np.float32),
        np.array([[True, False]]),
        np.array([1.0, 2.0]),
        np.array([[[1.0]]]),
        np.array([[1.0]], dtype=">f8"),
        pd.DataFrame({"a": [1.0, np.nan], "b": [2.0, 3.0]}),
    ],
)
def test_tables_that_need_encoding_are_refused_without_it(data):
    for call in (lambda: mervo.SimpleImputer().fit(data), lambda: mervo.ConstantImputer().fit(1).transform(data)):
        with pytest.raises(Exception) as info:
            call()
        assert type(info.value) is Exception
        assert str(info.value) == "Provide a way to encode String!"
