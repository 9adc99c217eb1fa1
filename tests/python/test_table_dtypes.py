"""Column types as pandas and NumPy hold them: numeric columns read whole,
pandas' missing markers, nullable dtypes, names of any hashable type, and the
types that are refused."""
import numpy as np
import pandas as pd
import pytest

import mervo
from support import filled


def cell_by_cell(values):
    """Each value's float conversion, with pandas' missing markers as NaN."""
    return np.array([np.nan if v is pd.NA or v is None else float(v) for v in values], dtype=np.float64)


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


BIG = [0, 1, 2**53 + 1, 2**63 - 1, 2**63 + 1025, 2**64 - 1]
COLUMNS = [
    pytest.param(np.array([-128, 0, 127], dtype=np.int8), id="int8"),
    pytest.param(np.array([-(2**31), 7, 2**31 - 1], dtype=np.int32), id="int32"),
    pytest.param(np.array([-(2**63), 2**53 + 1, 2**63 - 1, -(2**53) - 3], dtype=np.int64), id="int64"),
    pytest.param(np.array(BIG, dtype=np.uint64), id="uint64"),
    pytest.param(np.array([65535, 0], dtype=np.uint16), id="uint16"),
    pytest.param(np.array([0.1, np.nan, -np.inf, 6.1e-5], dtype=np.float16), id="float16"),
    pytest.param(np.array([0.1, np.nan, 3.4e38, -1e-45], dtype=np.float32), id="float32"),
    pytest.param(np.array([0.1, np.nan, -0.0], dtype=">f8"), id="float64-big-endian"),
    pytest.param(np.array([1, 3, 1e300], dtype=np.longdouble) / 3, id="longdouble"),
    pytest.param(np.array([True, False, True]), id="bool"),
    pytest.param(pd.array([1, None, 2**53 + 1], dtype="Int64"), id="Int64"),
    pytest.param(pd.array(BIG + [None], dtype="UInt64"), id="UInt64"),
    pytest.param(pd.array([0.1, None, np.inf], dtype="Float64"), id="Float64"),
    pytest.param(pd.array([0.1, None], dtype="Float32"), id="Float32"),
    pytest.param(pd.array([True, None, False], dtype="boolean"), id="boolean"),
    pytest.param(pd.Categorical([3, 1, 3]), id="categorical-of-ints"),
    pytest.param(np.array([1.5, None, 2, np.float32(0.1), True, pd.NA, 2**64 - 1], dtype=object), id="object"),
]


# Beside floats only, NumPy-typed columns are read as one table; beside text, column by column.
@pytest.mark.parametrize("other", [1.0, "text"], ids=["beside-floats", "beside-text"])
@pytest.mark.parametrize("column", COLUMNS)
def test_numeric_columns_read_whole_equal_the_cell_by_cell_reading(column, other):
    frame = pd.DataFrame({"other": other, "c": column})
    out = filled(frame)
    assert out["c"].dtype == np.float64
    assert np.array_equal(bits(out["c"]), bits(cell_by_cell(list(column))))


@pytest.mark.parametrize("column", [p for p in COLUMNS if isinstance(p.values[0], np.ndarray)])
@pytest.mark.parametrize("order", ["C", "F"])
def test_numeric_arrays_equal_the_cell_by_cell_reading(column, order):
    array = np.stack([column, column[::-1]], axis=1).astype(column.dtype, order=order)
    out = filled(array)
    assert out.dtype == object and all(type(v) is float for v in out.ravel())
    expected = np.array([cell_by_cell(row) for row in array.tolist()])
    assert np.array_equal(bits(out.astype(np.float64)), bits(expected))


def test_arrow_backed_columns_read_as_numbers_and_texts():
    pa = pytest.importorskip("pyarrow")
    frame = pd.DataFrame({
        "i": pd.array([1, None, 2**53 + 1], dtype=pd.ArrowDtype(pa.int64())),
        "f": pd.array([0.5, None, 2.0], dtype=pd.ArrowDtype(pa.float32())),
        "s": pd.array(["a", None, "b"], dtype=pd.ArrowDtype(pa.string())),
        "t": pd.array(["a", None, "b"], dtype="string[pyarrow]"),
    })
    out = filled(frame)
    assert np.array_equal(bits(out["i"]), bits([1.0, np.nan, float(2**53 + 1)]))
    assert np.array_equal(bits(out["f"]), bits([0.5, np.nan, 2.0]))
    assert out["s"].tolist() == ["a", None, "b"] and out["t"].tolist() == ["a", None, "b"]


@pytest.mark.parametrize(
    "column",
    [
        pd.Series([1.5, None, 3.0], dtype="Float64"),
        pd.Series([1, pd.NA, 3], dtype="Int64"),
        pd.Series([1, None, 3], dtype=object),
        pd.Series([1.0, pd.NA, 3], dtype=object),
        pd.Series([1.0, pd.NaT, 3], dtype=object),
    ],
)
def test_missing_markers_in_numeric_columns_are_gaps(column):
    frame = pd.DataFrame({"c": column})
    out = mervo.SimpleImputer(encoding="label").fit(frame).transform(frame)
    assert out["c"].dtype == np.float64
    values = cell_by_cell([np.nan if v is pd.NaT else v for v in column])
    assert out["c"].tolist() == [values[0], np.nanmean(values), values[2]]


@pytest.mark.parametrize("missing", [None, pd.NA, pd.NaT, np.nan, float("nan"), "nan", "NaN"])
def test_missing_markers_in_text_columns_come_back_as_gaps(missing):
    frame = pd.DataFrame({"s": pd.Series(["a", missing, "b", "a"], dtype=object), "t": pd.array(["a", None, "b", "a"])})
    out = filled(frame)
    assert out["s"].tolist() == ["a", None, "b", "a"] and out["t"].tolist() == ["a", None, "b", "a"]
    assert out.isna().sum().tolist() == [1, 1]
    assert mervo.SimpleImputer(encoding="label").fit(frame).transform(frame)["s"].tolist() == ["a", "a", "b", "a"]


@pytest.mark.parametrize(
    "column",
    [
        pd.to_datetime(["2024-01-01", None]),
        pd.to_datetime(["2024-01-01", None]).tz_localize("UTC"),
        pd.to_timedelta([1, None], unit="s"),
    ],
)
def test_dates_and_durations_are_refused_naming_the_column(column):
    frame = pd.DataFrame({"x": [1.0, 2.0], "when": column})
    with pytest.raises(TypeError, match="column 'when' holds dates or durations"):
        mervo.SimpleImputer(encoding="label").fit(frame)
    with pytest.raises(TypeError, match="the array holds dates or durations"):
        mervo.SimpleImputer(encoding="label").fit(np.array([["2024-01-01"]], dtype="datetime64[D]"))


@pytest.mark.parametrize(
    "columns",
    [
        [0, 1],                      # a DataFrame made from an array
        [("a", 1), ("a", 2)],        # a MultiIndex
        [1.5, "b"],
        pd.date_range("2024-01-01", periods=2),
    ],
)
def test_column_names_of_any_hashable_type_are_kept(columns):
    frame = pd.DataFrame([[1.0, np.nan], [np.nan, 4.0], [3.0, 2.0]], columns=columns)
    imp = mervo.SimpleImputer(encoding="label").fit(frame)
    out = imp.transform(frame)
    assert out.columns.equals(frame.columns)
    assert out.to_numpy().tolist() == [[1.0, 3.0], [2.0, 4.0], [3.0, 2.0]]
    renamed = frame.set_axis(["p", "q"], axis=1)
    with pytest.raises(ValueError, match="differ from those seen at fit"):
        imp.transform(renamed)


@pytest.mark.parametrize("dtype", [np.float64, np.int32])
def test_memmap_is_read_as_the_array_it_is(tmp_path, dtype):
    mapped = np.memmap(tmp_path / "table.bin", dtype=dtype, mode="w+", shape=(3, 2))
    mapped[:] = [[1, 2], [3, 4], [5, 6]]
    if dtype == np.float64:
        mapped[0, 0] = np.nan
        out = mervo.SimpleImputer().fit(mapped).transform(mapped)
        assert type(out) is np.ndarray and out.tolist() == [[4.0, 2.0], [3.0, 4.0], [5.0, 6.0]]
    else:
        out = mervo.SimpleImputer(encoding="label").fit(mapped).transform(mapped)
        assert out.dtype == object and out.tolist() == [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]


def test_polars_frames_are_refused_with_a_way_out():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({"a": [1.0, None]})
    with pytest.raises(TypeError, match=r"to_pandas\(\) or to_numpy\(\)"):
        mervo.SimpleImputer(encoding="label").fit(frame)


@pytest.mark.parametrize("name", ["DataFrame", "ndarray", "memmap"])
def test_types_that_only_borrow_a_supported_name_are_refused(name):
    impostor = type(name, (), {"columns": ["a"], "shape": (2**62, 2**62), "values": None})()
    for encoding in (None, "label"):
        with pytest.raises(TypeError) as info:
            mervo.SimpleImputer(encoding=encoding).fit(impostor)
        assert str(info.value) == (
            f"Unsupported type: '{__name__}.{name}'. Supported types are: numpy.ndarray, pandas.DataFrame; "
            "convert other tables with to_pandas() or to_numpy()")
