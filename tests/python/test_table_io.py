"""Tables read cell by cell: number and text columns, label codes, and the
DataFrame and object-array outputs."""
import decimal
import struct

import numpy as np
import pandas as pd
import pytest

from support import NativeFault, filled


def test_frame_with_a_text_column_round_trips_codes_and_names():
    df = pd.DataFrame({"x": [1.5, np.nan, 3.0, 4.0], "s": ["b", "a", np.nan, "b"]}, index=[10, 11, 12, 13])
    df["s"] = df["s"].astype(object)
    for value, text in [(0.0, "a"), (1.0, "b"), (5.0, None), (-1.0, "a"), (1.9, "b"), (np.nan, None)]:
        out = filled(df, value)
        assert type(out) is pd.DataFrame
        assert list(out.columns) == ["x", "s"]
        assert list(out.index) == [10, 11, 12, 13]
        assert out["x"].dtype == np.float64 and out["s"].dtype == object
        assert out["s"].tolist() == ["b", "a", text, "b"]
        assert out["x"].tolist()[0] == 1.5 and out["x"].tolist()[2:] == [3.0, 4.0]


@pytest.mark.parametrize(
    "column, expected, fill_code_0",
    [
        # distinct texts sorted by their UTF-8 bytes; both NaN spellings have no code
        (["NaN", "a", "nan", "z"], [None, "a", None, "z"], "a"),
        # numbers read before the switch are spelled shortest, after it by str()
        ([1.0, 2.0, "x", 1.0], ["1", "2", "x", "1.0"], "1"),
        # pandas' missing markers are gaps, before and after the switch to text
        ([None, "a", np.nan, pd.NA, pd.NaT], [None, "a", None, None, None], "a"),
        ([pd.NA, 2.0, None, "b"], [None, "2", None, "b"], "2"),
        (["é", "e", "Z", "ä"], ["é", "e", "Z", "ä"], "Z"),
        ([True, 2, "t"], ["1", "2", "t"], "1"),
    ],
)
def test_text_columns(column, expected, fill_code_0):
    df = pd.DataFrame({"c": pd.Series(column, dtype=object)})
    assert filled(df, 9.0)["c"].tolist() == expected
    gaps_to_code_0 = [fill_code_0 if e is None else e for e in expected]
    assert filled(df, 0.0)["c"].tolist() == gaps_to_code_0


def test_pandas_string_dtype_missing_cells_stay_missing():
    df = pd.DataFrame({"s": ["a", None, "b"], "x": [1.0, 2.0, np.nan]})
    out = filled(df, 1.0)
    assert out["s"].tolist() == ["a", "b", "b"]
    assert out["x"].tolist() == [1.0, 2.0, 1.0]


def test_numeric_frame_comes_back_as_float_columns():
    df = pd.DataFrame({"i": [1, 2, 3], "f": [0.5, np.nan, 1.5], "b": [True, False, True]}, index=[5, 6, 7])
    out = filled(df, -1.0)
    assert list(out.dtypes) == [np.float64] * 3
    assert list(out.index) == [5, 6, 7]
    assert out.to_numpy().tolist() == [[1.0, 0.5, 1.0], [2.0, -1.0, 0.0], [3.0, 1.5, 1.0]]


@pytest.mark.parametrize(
    "array",
    [
        np.array([[1, -2], [3, 4]], dtype=np.int64),
        np.array([[True, False], [False, True]]),
        np.array([[0.1, np.nan], [3.0, 4.0]], dtype=np.float32),
        np.array([[1.0, np.nan], [3.0, 4.0]], dtype=">f8"),
    ],
)
def test_numeric_arrays_of_other_types_give_object_arrays_of_floats(array):
    out = filled(array, 7.0)
    assert out.dtype == object and out.shape == array.shape
    expected = np.where(np.isnan(array.astype(np.float64)), 7.0, array.astype(np.float64))
    assert out.tolist() == expected.tolist()
    assert all(type(v) is float for v in out.ravel())


def test_string_arrays_are_encoded_column_by_column():
    array = np.array([["b", "x"], ["a", "nan"], ["b", "y"]])
    out = filled(array, 1.0)
    assert out.dtype == object
    assert out.tolist() == [["b", "x"], ["a", "y"], ["b", "y"]]
    assert filled(array, 3.0).tolist() == [["b", "x"], ["a", "NaN"], ["b", "y"]]


def test_object_array_mixing_numbers_and_texts():
    array = np.array([[1.5, "a"], [np.nan, "b"], [2.0, None]], dtype=object)
    assert filled(array, 0.0).tolist() == [[1.5, "a"], [0.0, "b"], [2.0, "a"]]
    assert filled(array, 5.0).tolist() == [[1.5, "a"], [5.0, "b"], [2.0, "NaN"]]
    assert filled(np.array([["b"], [np.nan], ["None"]], dtype=object), 0.0).tolist() == [["b"], ["None"], ["None"]]


@pytest.mark.parametrize("array", [np.array(["a", "b"]), np.array([[["a"]]]), np.array([1, 2])])
def test_tables_that_are_not_two_dimensional_are_a_fault(array):
    with pytest.raises(NativeFault, match="shape"):
        filled(array, 0.0)


@pytest.mark.parametrize(
    "data, shape",
    [
        (pd.DataFrame({"a": pd.Series([], dtype=object), "b": pd.Series([], dtype=float)}), (0, 2)),
        (pd.DataFrame(index=[1, 2]), (2, 0)),
        (np.empty((0, 3), dtype=object), (0, 3)),
        (np.empty((2, 0), dtype=np.int64), (2, 0)),
    ],
)
def test_empty_tables(data, shape):
    out = filled(data, 0.0)
    assert out.shape == shape
    if isinstance(data, pd.DataFrame):
        assert list(out.columns) == list(data.columns)


def test_a_cell_whose_str_fails_is_a_fault():
    class NoText:
        def __str__(self):
            raise ValueError("no text")

    array = np.array([["a"], [NoText()]], dtype=object)
    with pytest.raises(NativeFault, match="^cant convert to str$"):
        filled(array, 0.0)


def plain(x: float) -> str:
    """The expected spelling: Python's shortest repr, written without an exponent."""
    if np.isnan(x):
        return "NaN"
    if np.isinf(x):
        return "inf" if x > 0 else "-inf"
    s = format(decimal.Decimal(repr(float(x))), "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return s


SPECIAL = [0.0, -0.0, 1.0, 100.0, 1e21, 1e22, 1e16, 2.5, 0.1, 1e-7, -1e-7, 5e-324, 2.2250738585072014e-308,
           1.7976931348623157e308, 123456789012345680000.0, 0.30000000000000004, 9007199254740993.0, -123.456]


def test_numbers_before_the_switch_are_spelled_shortest_without_exponent():
    rng = np.random.default_rng(7)
    bits = rng.integers(0, 2**64, size=6000, dtype=np.uint64)
    randoms = [struct.unpack("<d", struct.pack("<Q", int(b)))[0] for b in bits]
    randoms = [x for x in randoms if not np.isnan(x)]
    scaled = [float(v) for v in (rng.normal(size=2000) * 10.0 ** rng.integers(-30, 30, size=2000))]
    values = SPECIAL + randoms + scaled + [float(v) for v in rng.integers(-10**6, 10**6, size=500)]
    column = np.array(values + ["text"], dtype=object).reshape(-1, 1)
    out = filled(column, 0.0)
    got = [row[0] for row in out.tolist()[:-1]]
    expected = [plain(x) for x in values]
    assert got == expected
    assert plain(-0.0) == "-0" and plain(1e21) == "1" + "0" * 21
