"""Ctrl-C stops a long call soon and leaves the object as it was, and a long
call lets the other threads of the process run."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import mervo
import mervo_sklearn
from support import NativeFault, normal_with_gaps

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")


def gappy(rows, cols, seed=0):
    """A tenth of the cells hidden, none in the first row: every column has a value."""
    x = normal_with_gaps(rows, cols, seed, share=0.1)
    x[0] = 1.0
    return x


def text_table(rows):
    """An object array, read cell by cell: a text column and a numeric one with
    gaps, their cells drawn from a thousand shared objects."""
    x = np.empty((rows, 2), dtype=object)
    pick = np.arange(rows) % 1000
    x[:, 0] = np.array([f"n{i}" for i in range(1000)], dtype=object)[pick]
    x[:, 1] = np.array([float(i) for i in range(999)] + [np.nan], dtype=object)[pick]
    return x


SMALL = gappy(40, 4, seed=1)
SMALL_TEXT = text_table(40)
DONORS = gappy(20_000, 20)

# (name, make, what both objects are fitted on, what their results are compared
# on, the long call's input, the long call). Each long call runs for about a
# second on a quiet machine when nothing stops it, and its work grows with the
# rows of its input.
CASES = [
    ("SimpleImputer.fit", lambda: mervo.SimpleImputer(encoding="label"), SMALL_TEXT, SMALL_TEXT,
     lambda: text_table(8_000_000), lambda imp, x: imp.fit(x)),
    ("ConstantImputer.transform", lambda: mervo.ConstantImputer(value=2.0, encoding="label"), SMALL_TEXT,
     SMALL_TEXT, lambda: text_table(4_000_000), lambda imp, x: imp.transform(x)),
    ("KnnImputer.transform", lambda: mervo.KnnImputer(k=3), DONORS, gappy(40, 20, seed=5),
     lambda: gappy(20_000, 20, seed=2), lambda imp, x: imp.transform(x)),
    ("Mice.fit", lambda: mervo.Mice(max_iter=10), SMALL, SMALL,
     lambda: gappy(50_000, 60), lambda imp, x: imp.fit(x)),
    # Transform draws from the generators of PMM: stopped, it must put them back.
    # One pass, so every draw shows in the result; the signal comes after the
    # draws of several columns.
    ("Mice.transform (pmm)", lambda: mervo.Mice(max_iter=1, backend="pmm"), gappy(1000, 200),
     gappy(40, 200, seed=5), lambda: gappy(60_000, 200, seed=2), lambda imp, x: imp.transform(x)),
    # A thread limit keeps the work on the calling thread, which still polls.
    ("KnnImputer.transform (n_jobs=1)", lambda: mervo_sklearn.KnnImputer(k=3, n_jobs=1), DONORS,
     gappy(40, 20, seed=5), lambda: gappy(10_000, 20, seed=2), lambda imp, x: imp.transform(x)),
    ("Mice.fit (chained options)",
     lambda: mervo_sklearn.Mice(max_iter=10, imputation_order="descending", min_value=-3.0, random_state=0), SMALL,
     SMALL, lambda: gappy(50_000, 60), lambda imp, x: imp.fit(x)),
    # Every chain stops; the companion keeps the model of its last fit.
    ("Mice.fit_transform_all (posterior draws)",
     lambda: mervo_sklearn.Mice(max_iter=10, sample_posterior=True, n_imputations=4, random_state=0), SMALL, SMALL,
     lambda: gappy(50_000, 60), lambda imp, x: imp.fit_transform_all(x)),
    ("MissForest.fit", lambda: mervo.MissForest(n_trees=10, seed=7), SMALL, SMALL,
     lambda: gappy(20_000, 10), lambda imp, x: imp.fit(x)),
    # The companion's engine, which also takes the out-of-bag error.
    ("MissForest.fit (out-of-bag engine)", lambda: mervo_sklearn.MissForest(n_trees=10, random_state=7), SMALL,
     SMALL, lambda: gappy(20_000, 10), lambda imp, x: imp.fit(x)),
]

# The long call is first timed uninterrupted on its first tenth of rows (the
# quicker of two runs: the first may pay for warming up), so it would run for
# about ten of those tenths. The signal comes after two tenths; the call must
# raise within three more, plus one period of the module's signal poll, where a
# call that noticed the signal only at its end would take about eight. Both
# runs share the machine's load, so the limit holds on a slow or busy machine
# and under the sanitizer alike.
SIGNAL_AFTER = 2
STOPPED_WITHIN = 3
SIGNAL_POLL = 0.05  # seconds: how often a working call runs signal handlers


def same(a, b):
    a, b = np.asarray(a, dtype=object), np.asarray(b, dtype=object)
    return a.shape == b.shape and all(
        x == y or (isinstance(x, float) and isinstance(y, float) and np.isnan(x) and np.isnan(y))
        for x, y in zip(a.ravel(), b.ravel())
    )


def timed(call):
    start = time.monotonic()
    call()
    return time.monotonic() - start


def interrupted(call, after):
    """Runs call() with SIGINT sent to the process `after` seconds in; returns
    the seconds from the signal until the call raised KeyboardInterrupt. Skips
    when the call ended first: a signal that comes later is ignored."""
    armed = True
    sent = []

    def handler(signum, frame):
        if armed:
            raise KeyboardInterrupt

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, handler)
    timer = threading.Timer(after, send)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        return time.monotonic() - sent[0]
    finally:
        armed = False
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)
    pytest.skip("the call ended before the signal came")


@pytest.mark.slow
@pytest.mark.parametrize("name,make,fit_on,compare_on,long_input,long_call", CASES, ids=[c[0] for c in CASES])
def test_ctrl_c_stops_a_long_call_and_leaves_the_object_as_it_was(name, make, fit_on, compare_on, long_input,
                                                                   long_call):
    imp, twin = make().fit(fit_on), make().fit(fit_on)
    x = long_input()
    tenth = min(timed(lambda: long_call(fresh, x[: len(x) // 10])) for fresh in (make().fit(fit_on), make().fit(fit_on)))
    elapsed = interrupted(lambda: long_call(imp, x), SIGNAL_AFTER * tenth)
    assert elapsed < STOPPED_WITHIN * tenth + SIGNAL_POLL, f"{name}: {elapsed:.2f} s after the signal, tenth {tenth:.2f} s"
    # The interrupted object goes on exactly as its twin, which never saw the call.
    assert same(imp.transform(compare_on), twin.transform(compare_on))
    assert same(imp.fit(fit_on).transform(compare_on), twin.fit(fit_on).transform(compare_on))


def probed_while_fitting(imp, table, probe, rounds=10):
    """Fits `imp` on `table` up to `rounds` times, another thread calling
    probe() meanwhile until it returns True; whether it did. The fits end
    early once it has."""
    for _ in range(rounds):
        fitting = threading.Event()
        done = []

        def run():
            while fitting.is_set() and not done:
                if probe():
                    done.append(True)
                time.sleep(0.001)

        fitting.set()
        other = threading.Thread(target=run)
        other.start()
        try:
            imp.fit(table)
        finally:
            fitting.clear()
            other.join()
        if done:
            return True
    return False


def holds_the_object(imp):
    """Whether a call holds `imp` for writing right now. Reading its state
    record keeps the interpreter lock throughout, so, unlike a transform, the
    question never delays a fit that is about to start."""
    try:
        imp.__reduce__()
    except RuntimeError as error:
        return str(error) == "Already mutably borrowed"
    return False


def test_other_threads_run_during_a_long_fit():
    # Each time the other thread finds the object held it ran while a fit
    # worked: a fit that kept the interpreter lock throughout would leave none.
    imp = mervo.MissForest(n_trees=10, seed=0).fit(SMALL)
    seen = []

    def five_times():
        if holds_the_object(imp):
            seen.append(True)
        return len(seen) == 5

    assert probed_while_fitting(imp, gappy(4000, 8), five_times)


def test_a_second_thread_is_refused_while_a_long_fit_holds_the_object():
    imp = mervo.MissForest(n_trees=10, seed=0).fit(SMALL)
    refused = []

    def meddle():
        if not holds_the_object(imp):
            return False
        refused.clear()
        for call in (imp.transform, imp.fit):
            try:
                call(SMALL)
            except BaseException as error:  # the refused fit raises the internal fault
                refused.append((type(error), str(error)))
        # Both refused, unless the fit ended in between: then the next fit tells.
        return len(refused) == 2

    assert probed_while_fitting(imp, gappy(4000, 8), meddle)
    assert refused == [(RuntimeError, "Already mutably borrowed"), (NativeFault, "Already borrowed")]


def test_calls_on_two_threads_at_once_give_the_results_of_calls_one_after_the_other():
    tables = [gappy(3000, 8, seed=s) for s in (3, 4)]
    makers = [lambda: mervo.MissForest(n_trees=10, seed=1), lambda: mervo.Mice(max_iter=20)]
    alone = [make().fit(x).transform(x) for make, x in zip(makers, tables)]
    together = [None, None]

    def run(k):
        together[k] = makers[k]().fit(tables[k]).transform(tables[k])

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(alone, together):
        assert np.array_equal(a, b, equal_nan=True)
