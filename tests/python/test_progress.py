"""Progress of long native calls: the counter the work keeps (monotone, ends at
its total, seen only by the listener of the thread that runs the work), what
`verbose` draws from it, and a listener's exception stopping the work."""
import re
import threading

import numpy as np
import pandas as pd
import pytest

import mervo
import mervo_sklearn
from mervo_sklearn import _engine, _progress
from support import normal_with_gaps

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")


def gappy(rows, cols, seed=0):
    x = normal_with_gaps(rows, cols, seed, share=0.1)
    x[0] = 1.0
    return x


class Recorder:
    """A listener keeping every (done, total, per_pass, column) and its thread."""

    def __init__(self):
        self.calls, self.threads = [], set()

    def __call__(self, done, total, per_pass, column):
        self.calls.append((done, total, per_pass, column))
        self.threads.add(threading.get_ident())


def listened(call, listener):
    previous = _engine.listen(listener)
    try:
        return call()
    finally:
        _engine.listen(previous)


KNN_DONORS = gappy(3000, 12, seed=3)
# (name, the call, the units per pass it announces).
WORK = [
    ("Mice.fit", lambda: mervo_sklearn.Mice(max_iter=4).fit(gappy(3000, 30)), 30),
    ("Mice.fit_transform_all", lambda: mervo_sklearn.Mice(
        max_iter=3, sample_posterior=True, n_imputations=3, random_state=1).fit_transform_all(gappy(2000, 10)), 30),
    ("Mice.transform_all", lambda: mervo_sklearn.Mice(
        max_iter=3, sample_posterior=True, n_imputations=3, random_state=1).fit(gappy(500, 10)).transform_all(
        gappy(2000, 10, 6)), 30),
    ("MissForest.fit", lambda: mervo_sklearn.MissForest(n_trees=8, random_state=2).fit(gappy(600, 6)), 6),
    ("KnnImputer.transform", lambda: mervo_sklearn.KnnImputer().fit(KNN_DONORS).transform(gappy(2500, 12, 4)),
     None),
    ("native Mice.transform", lambda: mervo.Mice(max_iter=3).fit(gappy(500, 8)).transform(gappy(500, 8, 5)), 8),
]


@pytest.mark.parametrize("name,call,per_pass", WORK, ids=[w[0] for w in WORK])
def test_counter_is_monotone_and_ends_at_its_total(name, call, per_pass):
    heard = Recorder()
    listened(call, heard)
    # The work of the last native call: every call ends with one report.
    last = [c for c in heard.calls if c[1] == heard.calls[-1][1]]
    done = [c[0] for c in last]
    assert done == sorted(done)
    total = last[-1][1]
    assert done[-1] == total > 0
    assert all(c[2] == last[-1][2] for c in last)
    if per_pass is not None:
        assert last[-1][2] == per_pass and total % per_pass == 0
    assert heard.threads == {threading.get_ident()}


def test_no_listener_and_verbose_zero_draw_nothing(capfd):
    assert _engine.listen(None) is None  # nothing registered outside a call
    x = gappy(800, 6)
    for make in (mervo_sklearn.SimpleImputer, mervo_sklearn.ConstantImputer, mervo_sklearn.KnnImputer,
                 mervo_sklearn.Mice, lambda: mervo_sklearn.MissForest(n_trees=5)):
        make().fit_transform(x)
    assert capfd.readouterr() == ("", "")
    assert _engine.listen(None) is None


def test_listen_refuses_what_it_cannot_call_and_gives_back_the_previous_listener():
    with pytest.raises(TypeError):
        _engine.listen(3)
    first, second = Recorder(), Recorder()
    assert _engine.listen(first) is None
    assert _engine.listen(second) is first
    assert _engine.listen(None) is second


class Stop(Exception):
    pass


@pytest.mark.parametrize("error", [KeyboardInterrupt("from the listener"), Stop("mine")], ids=["interrupt", "other"])
def test_a_listeners_exception_stops_the_work_and_passes_through_untouched(error):
    heard = []

    def listener(done, total, per_pass, column):
        if total == 0:
            return  # the means come first, before the passes are counted
        heard.append((done, total))
        raise error

    model = mervo.Mice(max_iter=10)
    with pytest.raises(type(error)) as caught:
        listened(lambda: model.fit(gappy(50_000, 60)), listener)
    assert caught.value is error
    # Raised at the first poll, well before the end; the model stays unfitted.
    assert len(heard) == 1 and heard[0][0] < heard[0][1]
    with pytest.raises(TypeError):
        model.transform(gappy(5, 60))


def test_each_thread_hears_only_its_own_calls():
    heard = {k: Recorder() for k in range(2)}
    errors = []

    def run(k):
        try:
            listened(lambda: mervo.Mice(max_iter=3 + 4 * k).fit(gappy(4000, 20, seed=k)), heard[k])
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for k, passes in ((0, 3), (1, 7)):
        assert {c[1] for c in heard[k].calls} == {passes * 20}
        assert len(heard[k].threads) == 1
    assert heard[0].threads != heard[1].threads


@pytest.fixture
def drawing_at_once(monkeypatch):
    """Reports draw from the first report on, instead of after a second."""
    monkeypatch.setattr(_progress, "quiet_seconds", 0.0)


FRAME = pd.DataFrame(gappy(1500, 5, seed=9), columns=list("abcde"))


@pytest.mark.parametrize("make", [
    lambda v: mervo_sklearn.Mice(max_iter=3, verbose=v),
    lambda v: mervo_sklearn.Mice(max_iter=3, sample_posterior=True, random_state=4, verbose=v),
    lambda v: mervo_sklearn.MissForest(n_trees=5, random_state=3, verbose=v),
    lambda v: mervo_sklearn.KnnImputer(verbose=v),
    lambda v: mervo_sklearn.SimpleImputer(verbose=v),
], ids=["mice", "mice-posterior", "missforest", "knn", "simple"])
def test_results_are_the_same_at_every_verbosity(make, drawing_at_once, capfd):
    quiet = make(0).fit_transform(FRAME)
    for verbose in (1, 2):
        np.testing.assert_array_equal(make(verbose).fit_transform(FRAME), quiet)
    capfd.readouterr()


BIG_FRAME = pd.DataFrame(gappy(40_000, 12, seed=9), columns=[f"c{j}" for j in range(12)])


def test_verbose_two_writes_a_line_per_pass_and_column(drawing_at_once, capfd):
    mervo_sklearn.Mice(max_iter=3, verbose=2).fit(BIG_FRAME)
    out, err = capfd.readouterr()
    assert out == ""
    lines = err.splitlines()
    assert lines[-1].startswith("[Mice.fit] done in ")
    passes = [line for line in lines[:-1] if re.fullmatch(r"\[Mice\.fit\] pass [123]/3, column 'c\d+' \(\d+\.\d s\)", line)]
    assert passes == lines[:-1] and len(set(passes)) == len(passes)


def test_verbose_one_draws_a_plain_bar_without_tqdm(drawing_at_once, monkeypatch, capfd):
    monkeypatch.setattr(_progress, "_load_tqdm", lambda: None)
    mervo_sklearn.MissForest(n_trees=5, random_state=0, verbose=1).fit(FRAME)
    out, err = capfd.readouterr()
    assert out == "" and err.startswith("\rMissForest.fit:") and err.endswith("\n")
    assert "100%" in err


def test_verbose_one_uses_tqdm_when_installed(drawing_at_once, monkeypatch):
    bars = []

    class FakeBar:
        def __init__(self, total, initial, desc, file, leave):
            self.total, self.n, self.desc, self.closed, self.postfixes = total, initial, desc, False, []
            bars.append(self)

        def set_postfix_str(self, text, refresh):
            self.postfixes.append(text)

        def update(self, n):
            self.n += n

        def close(self):
            self.closed = True

    monkeypatch.setattr(_progress, "_load_tqdm", lambda: FakeBar)
    mervo_sklearn.Mice(max_iter=4, verbose=1).fit(BIG_FRAME)
    assert len(bars) == 1
    bar = bars[0]
    assert bar.desc == "Mice.fit" and bar.closed and bar.n == bar.total == 4 * 12
    assert all(re.fullmatch(r"pass [1-4]/4, column 'c\d+'", text) for text in bar.postfixes[:-1])
    assert bar.postfixes[-1] == ""


def test_a_short_call_draws_nothing(capfd):
    mervo_sklearn.Mice(max_iter=2, verbose=2).fit(gappy(50, 3))
    mervo_sklearn.MissForest(n_trees=2, verbose=1).fit(gappy(50, 3))
    assert capfd.readouterr() == ("", "")


def test_verbose_must_be_a_non_negative_integer():
    with pytest.raises(ValueError, match="verbose"):
        mervo_sklearn.Mice(verbose=-1).fit(gappy(20, 3))
    with pytest.raises(TypeError, match="verbose"):
        mervo_sklearn.KnnImputer(verbose=1.5).fit(gappy(20, 3))
