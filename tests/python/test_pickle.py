"""Pickling and copying: every imputer, fitted or not, survives pickle, copy
and joblib with its transform unchanged bit for bit; bad state records are
refused with ValueError and leave the object as it was."""
import copy
import io
import pickle
import random
import struct

import joblib
import numpy as np
import pandas as pd
import pytest

import mervo
from record_fields import fields
from support import fitted, quietly

# (name, factory): every class, every metric, weighting and back-end.
IMPUTERS = [
    ("simple", lambda: mervo.SimpleImputer(encoding="label")),
    ("constant", lambda: mervo.ConstantImputer(value=-2.5, encoding="label")),
    ("knn-nan_euclid", lambda: mervo.KnnImputer(k=3, encoding="label")),
    ("knn-expected", lambda: mervo.KnnImputer(k=2, metric="expected_distance", weights="distance",
                                              encoding="label")),
    ("knn-gower", lambda: mervo.KnnImputer(k=4, metric="gower", encoding="label")),
    ("mice-linear", lambda: mervo.Mice(max_iter=3, encoding="label")),
    ("mice-ridge", lambda: mervo.Mice(max_iter=2, backend="ridge", alpha=0.5, encoding="label")),
    ("mice-pmm-linear", lambda: mervo.Mice(max_iter=2, backend="pmm", encoding="label")),
    ("mice-pmm-ridge", lambda: mervo.Mice(max_iter=2, backend="pmm", pmm_backend="ridge", alpha=2.0,
                                          encoding="label")),
    ("missforest", lambda: mervo.MissForest(n_trees=4, max_depth=6, min_samples_leaf=2, seed=11,
                                            encoding="label")),
    ("missforest-unseeded", lambda: mervo.MissForest(n_trees=3, encoding="label")),
]
IDS = [name for name, _ in IMPUTERS]
FACTORIES = [factory for _, factory in IMPUTERS]


def table(rows=40, seed=0):
    """Three numeric columns and a text column, every column with gaps."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 3))
    x[:, 1] += 2 * x[:, 0]
    x[rng.random(x.shape) < 0.15] = np.nan
    text = np.array(["red", "green", "blue"], dtype=object)[(x[:, 0] > 0).astype(int) + (rng.random(rows) > 0.7)]
    text[rng.random(rows) < 0.15] = np.nan
    return pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "colour": text, "c": x[:, 2]})


def bits(result):
    """A result as comparable values: floats by their bit patterns, other cells as they are."""
    if isinstance(result, pd.DataFrame):
        return [list(result.columns), list(result.index)] + [bits(result[c].to_numpy()) for c in result.columns]
    if result.dtype == np.float64:
        return result.view(np.uint64).tolist()
    return [struct.pack("<d", v) if isinstance(v, float) else v for v in result.ravel().tolist()]


def state_of(imp):
    return imp.__reduce__()[2]


ROUND_TRIPS = {
    **{f"pickle-{p}": (lambda obj, p=p: pickle.loads(pickle.dumps(obj, protocol=p)))
       for p in range(2, pickle.HIGHEST_PROTOCOL + 1)},
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "joblib": lambda obj: joblib.load(_dumped(obj)),
}


def _dumped(obj):
    buffer = io.BytesIO()
    joblib.dump(obj, buffer)
    buffer.seek(0)
    return buffer


@pytest.mark.parametrize("how", list(ROUND_TRIPS))
@pytest.mark.parametrize("factory", FACTORIES, ids=IDS)
def test_a_restored_imputer_transforms_bit_for_bit_as_the_original(factory, how):
    data = table()
    original = fitted(factory, data)
    quietly(original.transform, data)  # PMM draws move the generators on: the copy takes them as they are now
    restored = ROUND_TRIPS[how](original)
    assert type(restored) is type(original) and restored is not original
    other = table(rows=15, seed=1)
    other.loc[3, "colour"] = "purple"  # a text fit never saw
    for batch in (data, other, data):  # again: the generators continue alike
        assert bits(quietly(restored.transform, batch)) == bits(quietly(original.transform, batch))
    assert state_of(restored) == state_of(original)


@pytest.mark.parametrize("factory", FACTORIES, ids=IDS)
def test_a_restored_unfitted_imputer_fits_as_the_original(factory):
    original = factory()
    restored = pickle.loads(pickle.dumps(original))
    with pytest.raises(TypeError, match="fitted"):
        restored.transform(table())
    data = table()
    # The unseeded forest included: its generator's state travels with it.
    assert bits(fitted_transform(restored, data)) == bits(fitted_transform(original, data))


def fitted_transform(imp, data):
    quietly(imp.fit, data)
    return quietly(imp.transform, data)


@pytest.mark.parametrize("order", ["C", "F"])
def test_float_arrays_keep_their_donor_table_and_layout(order):
    x = np.asarray(table().drop(columns="colour"), order=order)
    for imp in (mervo.KnnImputer(k=2), mervo.Mice(max_iter=2, backend="pmm"), mervo.SimpleImputer(),
                mervo.MissForest(n_trees=2, seed=1)):
        quietly(imp.fit, x)
        restored = copy.deepcopy(imp)
        assert bits(restored.transform(x)) == bits(imp.transform(x))


def test_a_copy_is_independent_of_its_original():
    data = table()
    original = fitted(lambda: mervo.KnnImputer(k=2, encoding="label"), data)
    twin = copy.copy(original)
    twin.k = 7
    quietly(twin.fit, table(seed=5))
    assert original.k == 2
    assert bits(quietly(original.transform, data)) == bits(fitted_transform(mervo.KnnImputer(k=2, encoding="x"),
                                                                                data))


# --- bad records -------------------------------------------------------------

def _crc_table():
    table_ = []
    for b in range(256):
        c = b
        for _ in range(8):
            c = (c >> 1) ^ 0xC96C5795D7870F42 if c & 1 else c >> 1
        table_.append(c)
    return table_


CRC_TABLE = _crc_table()


def crc64(data: bytes) -> int:
    """CRC-64/XZ, the record's checksum."""
    c = 0xFFFFFFFFFFFFFFFF
    for byte in data:
        c = CRC_TABLE[(c ^ byte) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFFFFFFFFFF


def resealed(body: bytes) -> bytes:
    """A record body with its header's length and its checksum made consistent."""
    body = body[:13] + struct.pack("<Q", len(body) - 21) + body[21:]
    return body + struct.pack("<Q", crc64(body))


def refused(imp, record):
    with pytest.raises(ValueError, match="invalid mervo state record"):
        imp.__setstate__(record)


STATES = [(name, is_fitted) for name in IDS for is_fitted in (False, True)]


def made(name, is_fitted, data):
    factory = dict(IMPUTERS)[name]
    return fitted(factory, data) if is_fitted else factory()


def test_the_record_has_a_fixed_header():
    record = state_of(mervo.ConstantImputer(value=1.5))
    assert record[:8] == b"mervo-st"
    assert struct.unpack("<IBQ", record[8:21]) == (2, 2, len(record) - 29)
    assert struct.unpack("<Q", record[-8:])[0] == crc64(record[:-8])


@pytest.mark.parametrize("name, is_fitted", STATES, ids=[f"{n}-{'fitted' if f else 'unfitted'}" for n, f in STATES])
def test_truncated_and_bit_flipped_records_are_refused_and_change_nothing(name, is_fitted):
    data = table()
    imp = made(name, is_fitted, data)
    record = state_of(imp)
    before = bits(quietly(imp.transform, data)) if is_fitted and "pmm" not in name else None
    rng = random.Random(len(record))
    lengths = set(range(min(len(record), 64))) | {rng.randrange(len(record)) for _ in range(200)}
    for n in sorted(lengths):
        refused(imp, record[:n])
    positions = set(range(min(len(record), 32) * 8)) | {rng.randrange(len(record) * 8) for _ in range(300)}
    for bit in sorted(positions):
        flipped = bytearray(record)
        flipped[bit // 8] ^= 1 << (bit % 8)
        refused(imp, bytes(flipped))
    refused(imp, record + b"\0")
    assert state_of(imp) == record
    if before is not None:
        assert bits(quietly(imp.transform, data)) == before


def test_records_of_another_version_or_class_are_refused():
    record = state_of(mervo.SimpleImputer().fit(np.array([[1.0, np.nan]])))
    for version in (0, 3):
        other_version = resealed(record[:8] + struct.pack("<I", version) + record[12:-8])
        with pytest.raises(ValueError, match=f"format version {version}, but this build reads versions 1 to 2"):
            mervo.SimpleImputer().__setstate__(other_version)
    with pytest.raises(ValueError, match="holds a SimpleImputer, not a KnnImputer"):
        mervo.KnnImputer().__setstate__(record)
    refused(mervo.SimpleImputer(), b"")
    refused(mervo.SimpleImputer(), b"not a record at all, only text")
    with pytest.raises(TypeError, match="must be bytes"):
        mervo.SimpleImputer().__setstate__(bytearray(record))


@pytest.mark.parametrize("name, is_fitted", STATES, ids=[f"{n}-{'fitted' if f else 'unfitted'}" for n, f in STATES])
def test_records_with_a_valid_checksum_but_hostile_fields_load_only_to_transform(name, is_fitted):
    """Bytes of the payload set to values that make lengths and indices huge
    or wrong, the checksum recomputed: each load is refused, or gives an
    object that transforms the table it was fitted on, or tells that table
    from the one it now describes (other names, encoding off, unfitted)."""
    data = table(rows=8)
    imp = made(name, is_fitted, data)
    body = state_of(imp)[:-8]
    rng = random.Random(len(body))
    positions = set(range(21, min(len(body), 37))) | {rng.randrange(21, len(body)) for _ in range(40)}
    for at in sorted(positions):
        for value in {0x00, 0xFF} - {body[at]}:
            victim = type(imp)()
            try:
                victim.__setstate__(resealed(body[:at] + bytes([value]) + body[at + 1:]))
            except ValueError:
                continue
            try:
                quietly(victim.transform, data)
            except Exception as e:  # noqa: BLE001 - only the caller's kind of mistake may be told
                told = (type(e) is ValueError and "at fit" in str(e)) or \
                    (type(e) is Exception and "encode" in str(e)) or (type(e) is TypeError and "fitted" in str(e))
                assert told, (at, value, repr(e))


def test_a_truncated_pickle_stream_is_refused():
    blob = pickle.dumps(fitted(IMPUTERS[2][1], table()))
    with pytest.raises(Exception):
        pickle.loads(blob[: len(blob) // 2])


# --- use states --------------------------------------------------------------

class Hook:
    """A cell whose float conversion runs `inner` once (during fit or transform)."""

    def __init__(self, inner):
        self.inner, self.seen = inner, []

    def __float__(self):
        if not self.seen:
            try:
                self.seen.append(self.inner())
            except BaseException as e:  # noqa: BLE001
                self.seen.append(e)
        return 1.0


def during(method, imp, inner):
    hook = Hook(inner)
    cells = np.array([[hook, 2.0], [np.nan, 3.0], [4.0, 5.0]], dtype=object)
    quietly(getattr(imp, method), cells)
    return hook.seen[0]


@pytest.mark.parametrize("factory", FACTORIES, ids=IDS)
def test_pickling_in_exclusive_use_raises_the_use_conflict(factory):
    imp = factory()
    quietly(imp.fit, np.array([[1.0, 2.0], [np.nan, 3.0], [4.0, 5.0]], dtype=object))
    if not isinstance(imp, mervo.ConstantImputer):  # its fit never reads the table
        seen = during("fit", imp, lambda: pickle.dumps(imp))
        assert type(seen) is RuntimeError and str(seen) == "Already mutably borrowed"
    record = state_of(imp)
    restored = during("transform", imp, lambda: imp.__setstate__(record))
    assert type(restored) is RuntimeError and str(restored) == "Already borrowed"
    # Readers share: pickling during a transform works.
    assert isinstance(during("transform", imp, lambda: pickle.dumps(imp)), bytes)
    pickle.loads(pickle.dumps(imp))  # every use was released


def test_a_pmm_record_asking_for_larger_pools_is_refused():
    """Every row's pool is laid out side by side, so a record must not choose
    their size: only the size a fit makes loads."""
    body = state_of(fitted(lambda: mervo.Mice(backend="pmm", max_iter=1, encoding="label"), table()))[:-8]
    five = struct.pack("<Q", 5)
    messages = []
    at = body.find(five, 21)
    while at != -1:
        try:
            mervo.Mice().__setstate__(resealed(body[:at] + struct.pack("<Q", 10**6) + body[at + 8:]))
        except ValueError as e:
            messages.append(str(e))
        at = body.find(five, at + 1)
    assert any("a PMM pool size other than 5" in m for m in messages)


# --- forged fields -------------------------------------------------------------
# One field of a valid record set to a value no fit makes, the checksum
# recomputed: the record is refused at load, never taken and failed on later.

def forged(record, path, value):
    """The record with the field at `path` set to `value` (bytes, or a number
    packed as the field's kind), resealed."""
    at, kind = fields(record)[path]
    if not isinstance(value, bytes):
        value = struct.pack({"u8": "<B", "bool": "<B", "u64": "<Q", "f64": "<d"}[kind], value)
    body = record[:-8]
    return resealed(body[:at] + value + body[at + len(value):])


def spliced(record, start, end, replacement):
    """The record with the fields from path `start` up to path `end` replaced by
    the bytes `replacement`, resealed."""
    found = fields(record)
    body = record[:-8]
    return resealed(body[:found[start][0]] + replacement + body[found[end][0]:])


def first(record, prefix, suffix):
    """The first path that starts with `prefix` and ends with `suffix`."""
    return next(p for p in fields(record) if p.startswith(prefix) and p.endswith(suffix))


NAN_BITS = struct.pack("<Q", 0xFFFFFFFFFFFFFFFF)  # all ones: a NaN


def small_forest():
    """One shallow tree per column; column 2 holds text, so its forest votes."""
    return fitted(lambda: mervo.MissForest(n_trees=1, max_depth=2, min_samples_leaf=3, seed=3, encoding="l"),
                  table(rows=30))


# (what, path prefix, path suffix, value)
FOREST_FIELDS = [
    ("class leaf NaN", "forests/2/", "/value", NAN_BITS),
    ("class leaf negative", "forests/2/", "/value", -1.0),
    ("class leaf not whole", "forests/2/", "/value", 0.5),
    ("class leaf beyond the codes", "forests/2/", "/value", 2.0**65),
    ("class leaf infinite", "forests/2/", "/value", float("inf")),
    ("threshold NaN", "forests/0/", "/threshold", NAN_BITS),
    ("threshold +inf", "forests/0/", "/threshold", float("inf")),
    ("feature far beyond", "forests/0/", "/feature", 923_417_968_641),
    ("feature just beyond", "forests/0/", "/feature", 3),
    ("node tag", "forests/0/", "/tag", 2),
    ("no root", "forests/0/", "/root", 0),
    ("tree count", "forests/0/", "/n_trees", 2),
    ("forest kind", "forests/0/", "/kind", 2),
]


@pytest.mark.parametrize("prefix, suffix, value", [c[1:] for c in FOREST_FIELDS], ids=[c[0] for c in FOREST_FIELDS])
def test_a_forest_record_with_a_tree_field_no_fit_makes_is_refused(prefix, suffix, value):
    imp = small_forest()
    record = state_of(imp)
    refused(mervo.MissForest(), forged(record, first(record, prefix, suffix), value))


@pytest.mark.parametrize("rows", [2**28, 2**31, 2**60, 2**64 - 1])
@pytest.mark.parametrize("imp", [mervo.KnnImputer(), mervo.MissForest(seed=1)], ids=["knn", "missforest"])
def test_rows_without_columns_cannot_claim_more_than_the_record_holds(imp, rows):
    x = np.empty((1000, 0))
    quietly(imp.fit, x)
    record = state_of(imp)
    twin = type(imp)()
    twin.__setstate__(record)  # the writer keeps no rows of a table without columns
    assert twin.transform(x).shape == (1000, 0)
    for path in fields(record):
        if path.endswith("/rows"):
            refused(type(imp)(), forged(record, path, rows))


def f64s(*values):
    return struct.pack("<Q", len(values)) + struct.pack(f"<{len(values)}d", *values)


def text(value: bytes):
    return struct.pack("<Q", len(value)) + value


def one_name(record):
    return spliced(record, "columns/names/len", "columns/text_columns/len", struct.pack("<Q", 1) + text(b"'a'"))


def pmm(record, suffix):
    return first(record, "passes/0/", suffix)


# (imputer, what, forgery of its fitted record): contents that each pass the
# checksum and the field checks, but disagree with each other.
DISAGREEING = [
    ("simple", "no fill values", lambda r: spliced(r, "fill_values/present", "encoding", b"\0")),
    ("simple", "fill values for another width", lambda r: spliced(r, "fill_values/len", "encoding", f64s(1, 2, 3))),
    ("simple", "text column beyond the table", lambda r: forged(r, "columns/text_columns/0", 4)),
    ("simple", "a name that is not UTF-8", lambda r: spliced(r, "columns/names/0/len", "columns/names/1/len",
                                                              text(b"'\xff'"))),
    ("simple", "a name twice", lambda r: spliced(r, "columns/names/1/len", "columns/names/2/len", text(b"'a'"))),
    ("simple", "a text that is not UTF-8", lambda r: spliced(r, "columns/texts/0/0/len", "columns/texts/0/1/len",
                                                             text(b"\xed\xa0\x80"))),  # a surrogate
    ("knn-gower", "gower without spans", lambda r: spliced(r, "spans/present", "k", b"\0")),
    ("knn-gower", "spans of another width", lambda r: spliced(r, "spans/present", "k", b"\1" + f64s(1.0))),
    ("knn-nan_euclid", "names of another width", lambda r: one_name(r)),
    ("mice-linear", "coefficients of another design", lambda r: forged(r, first(r, "passes/0/0", "/bias"), 0)),
    ("mice-ridge", "coefficients of another design", lambda r: forged(r, first(r, "passes/1/3", "/bias"), 0)),
    ("mice-linear", "no coefficients", lambda r: spliced(r, first(r, "passes/0/0", "/coefficients/present"),
                                                         "passes/0/1/present", b"\0")),
    ("mice-linear", "classifier without classes", lambda r: spliced(
        r, first(r, "passes/0/2", "/n_classes"), "passes/0/3/present",
        struct.pack("<QBBQQQ", 0, 1, 0, 0, 4, 0))),  # no classes, a 0 x 4 matrix, an empty class list
    ("mice-linear", "classifier with a class beyond its count", lambda r: forged(r, first(r, "passes/0/2", "/n_classes"),
                                                                               1)),
    ("mice-linear", "classifier with a NaN weight", lambda r: forged(r, first(r, "passes/0/2", "/class_coefficients/0"),
                                                                     NAN_BITS)),
    ("mice-linear", "classes out of order", lambda r: forged(r, first(r, "passes/0/2", "/classes/0"), 1)),
    ("mice-linear", "means of another width", lambda r: spliced(r, "means/fill_values/len", "means/encoding",
                                                                f64s(1, 2))),
    ("mice-linear", "names of another width", lambda r: one_name(r)),
    ("mice-pmm-linear", "a NaN donor", lambda r: forged(r, pmm(r, "/targets/3"), NAN_BITS)),
    ("mice-pmm-linear", "no donors", lambda r: spliced(r, pmm(r, "/targets/tag"), pmm(r, "/poisoned"),
                                                      b"\1" + f64s())),
    ("mice-pmm-linear", "a NaN coefficient", lambda r: forged(r, pmm(r, "/coefficients/1"), NAN_BITS)),
    ("mice-pmm-ridge", "an infinite coefficient", lambda r: forged(r, pmm(r, "/coefficients/0"), float("-inf"))),
    ("mice-pmm-linear", "a poisoned generator", lambda r: forged(r, pmm(r, "/poisoned"), 1)),
    ("missforest", "means of another width", lambda r: spliced(r, "means/fill_values/len", "means/encoding",
                                                              f64s(1, 2, 3, 4, 5))),
    ("missforest", "a fitted table of another width", lambda r: spliced(spliced(
        r, "fitted_table/rows", "fitted_table/0", struct.pack("<QQ", 24, 2)),
        "fitted_filling/rows", "fitted_filling/0", struct.pack("<QQ", 24, 2))),
    ("missforest", "text column beyond the table", lambda r: forged(r, "columns/text_columns/0", 4)),
]


@pytest.mark.parametrize("name, forgery", [(c[0], c[2]) for c in DISAGREEING], ids=[f"{c[0]}: {c[1]}" for c in DISAGREEING])
def test_a_record_whose_parts_disagree_is_refused_at_load(name, forgery):
    imp = made(name, True, table(rows=12))
    refused(type(imp)(), forgery(state_of(imp)))


def donor_tags(record):
    found = fields(record)
    return {path: record[at] for path, (at, kind) in found.items()
            if path.startswith("passes/") and path.endswith("/targets/tag")}


def as_version_1(record):
    """The record as version 1 wrote it: every pass's PMM lists its donors."""
    body = record[:-8]
    found = fields(record)
    lists = {}
    for path, tag in sorted(donor_tags(record).items(), key=lambda item: -found[item[0]][0]):
        column = path.split("/")[2]
        if tag == 1:
            continue
        at = found[path][0]
        # The donors of the column's first pass, which lists them.
        first_path = f"passes/0/{column}/targets"
        start, end = found[first_path + "/tag"][0], found[first_path.rsplit("/", 1)[0] + "/poisoned"][0]
        lists[column] = record[start:end]
        body = body[:at] + lists[column] + body[at + 1:]
    return resealed(body[:8] + struct.pack("<I", 1) + body[12:])


@pytest.mark.parametrize("inner", ["linear", "ridge"])
def test_pmm_donors_are_saved_once_per_column_and_version_1_records_still_load(inner):
    data = table()
    original = fitted(lambda: mervo.Mice(max_iter=3, backend="pmm", pmm_backend=inner, encoding="l"), data)
    record = state_of(original)
    tags = donor_tags(record)
    passes = {path.split("/")[1] for path in tags}
    assert len(passes) == 3
    assert sorted(tags.values()) == [1] * 3 + [2] * 6  # three numeric columns: listed once, then referred to
    old = as_version_1(record)
    assert sorted(donor_tags(old).values()) == [1] * 9
    restored = mervo.Mice()
    restored.__setstate__(old)
    assert state_of(restored) == record  # read as one copy per column, written again once
    for batch in (data, table(rows=15, seed=1)):
        assert bits(quietly(restored.transform, batch)) == bits(quietly(original.transform, batch))


def test_a_knn_record_holding_its_donors_by_rows_still_loads():
    # Older records hold the donor table by rows; it is read back by columns.
    data = table()
    original = fitted(lambda: mervo.KnnImputer(k=3, encoding="l"), data)
    record = state_of(original)
    found = fields(record)
    layout, start = found["donors/layout"][0], found["donors/0"][0]
    rows, cols = (struct.unpack_from("<Q", record, found[f"donors/{d}"][0])[0] for d in ("rows", "cols"))
    assert record[layout] == 1
    cells = np.frombuffer(record, "<f8", rows * cols, start).reshape(cols, rows)
    by_rows = record[:layout] + b"\x00" + record[layout + 1:start] + cells.T.tobytes() + record[start + 8 * cells.size:-8]
    restored = mervo.KnnImputer()
    restored.__setstate__(resealed(by_rows))
    assert state_of(restored) == record
    for batch in (data, table(rows=15, seed=1)):
        assert bits(quietly(restored.transform, batch)) == bits(quietly(original.transform, batch))
