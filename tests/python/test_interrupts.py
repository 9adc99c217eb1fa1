"""Ctrl-C stops a long call soon and leaves the object as it was, and a long
call lets the other threads of the process run."""
import os
import signal
import threading
import time

import numpy as np
import pandas as pd
import pytest

import mervo
import mervo_sklearn

# Seconds from the signal to the raised exception: generous for a loaded
# two-core machine, where the long calls below run for ten seconds or more
# when nothing stops it (SimpleImputer and ConstantImputer only a second or
# two: their work goes as fast as memory, and longer calls need gigabytes).
# The sanitizer's build runs the kernels tens of times slower, and every step
# between two checkpoints with them.
STOPPED_WITHIN = 2.5 * (4 if os.environ.get("MERVO_SANITIZED") == "1" else 1)


def gappy(rows, cols, seed=0, share=0.1):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    x[rng.random((rows, cols)) < share] = np.nan
    x[0] = 1.0  # every column has a present value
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
DONORS = gappy(60_000, 20)

# (name, make, what both objects are fitted on, what their results are compared
# on, the long call's input, the long call, seconds into the call of the signal)
CASES = [
    ("SimpleImputer.fit", lambda: mervo.SimpleImputer(encoding="label"), SMALL_TEXT, SMALL_TEXT,
     lambda: text_table(8_000_000), lambda imp, x: imp.fit(x), 0.3),
    ("ConstantImputer.transform", lambda: mervo.ConstantImputer(value=2.0, encoding="label"), SMALL_TEXT,
     SMALL_TEXT, lambda: text_table(4_000_000), lambda imp, x: imp.transform(x), 0.3),
    ("KnnImputer.transform", lambda: mervo.KnnImputer(k=3), DONORS, gappy(40, 20, seed=5),
     lambda: gappy(60_000, 20, seed=2), lambda imp, x: imp.transform(x), 0.3),
    ("Mice.fit", lambda: mervo.Mice(max_iter=100), SMALL, SMALL,
     lambda: gappy(50_000, 60), lambda imp, x: imp.fit(x), 0.3),
    # Transform draws from the generators of PMM: stopped, it must put them back.
    # One pass, so every draw shows in the result, and a second in, after the
    # draws of several columns.
    ("Mice.transform (pmm)", lambda: mervo.Mice(max_iter=1, backend="pmm"), gappy(1000, 100),
     gappy(40, 100, seed=5), lambda: gappy(60_000, 100, seed=2), lambda imp, x: imp.transform(x), 1.2),
    # Every chain stops; the companion keeps the model of its last fit.
    ("Mice.fit_transform_all (posterior draws)",
     lambda: mervo_sklearn.Mice(max_iter=100, sample_posterior=True, n_imputations=4, random_state=0), SMALL, SMALL,
     lambda: gappy(50_000, 60), lambda imp, x: imp.fit_transform_all(x), 0.3),
    ("MissForest.fit", lambda: mervo.MissForest(n_trees=200, seed=7), SMALL, SMALL,
     lambda: gappy(20_000, 10), lambda imp, x: imp.fit(x), 0.3),
]


def same(a, b):
    a, b = np.asarray(a, dtype=object), np.asarray(b, dtype=object)
    return a.shape == b.shape and all(
        x == y or (isinstance(x, float) and isinstance(y, float) and np.isnan(x) and np.isnan(y))
        for x, y in zip(a.ravel(), b.ravel())
    )


def interrupted(call, after):
    """Runs call() with SIGINT sent to the process `after` seconds in; returns
    the seconds from the signal until the call raised KeyboardInterrupt. Skips
    when the call ended first: a signal that comes later is ignored."""
    armed = True

    def handler(signum, frame):
        if armed:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, handler)
    timer = threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        return time.monotonic() - start - after
    finally:
        armed = False
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)
    pytest.skip("the call ended before the signal came")


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("name,make,fit_on,compare_on,long_input,long_call,after", CASES, ids=[c[0] for c in CASES])
def test_ctrl_c_stops_a_long_call_and_leaves_the_object_as_it_was(name, make, fit_on, compare_on, long_input,
                                                                   long_call, after):
    imp, twin = make().fit(fit_on), make().fit(fit_on)
    x = long_input()
    elapsed = interrupted(lambda: long_call(imp, x), after)
    assert elapsed < STOPPED_WITHIN, f"{name} ran {elapsed:.1f} s after the signal"
    # The interrupted object goes on exactly as its twin, which never saw the call.
    assert same(imp.transform(compare_on), twin.transform(compare_on))
    assert same(imp.fit(fit_on).transform(compare_on), twin.fit(fit_on).transform(compare_on))


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_other_threads_run_during_a_long_fit():
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.monotonic()
        mervo.MissForest(n_trees=30, seed=0).fit(gappy(20000, 8))
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    assert end - start > 0.5, "the fit is too short to tell"
    during = [t for t in ticks if start + 0.1 < t < end - 0.1]
    # Holding the interpreter lock for the whole call would leave none.
    assert len(during) >= 5


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_a_second_thread_is_refused_while_a_long_fit_holds_the_object():
    imp = mervo.MissForest(n_trees=30, seed=0).fit(SMALL)
    refused = []

    def meddle():
        time.sleep(0.2)
        for call in (imp.transform, imp.fit):
            try:
                call(SMALL)
            except BaseException as error:  # the refused fit raises the internal fault
                refused.append((type(error).__name__, str(error)))

    other = threading.Thread(target=meddle)
    other.start()
    start = time.monotonic()
    imp.fit(gappy(20000, 8))
    end = time.monotonic()
    other.join()
    assert end - start > 0.5, "the fit is too short to tell"
    assert refused == [("RuntimeError", "Already mutably borrowed"), ("NativeFault", "Already borrowed")]


@pytest.mark.filterwarnings("ignore::UserWarning")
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
