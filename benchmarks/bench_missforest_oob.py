"""MissForest's out-of-bag error against the error on cells hidden on purpose.

For each table, a share of the cells is hidden at random; mervo_sklearn's
MissForest fills them and estimates its error out of bag, from the observed
cells alone. Per column, the estimate (NRMSE for numbers, PFC for text) is
printed beside the error measured on the hidden cells (NRMSE: root mean
squared error over the hidden cells / standard deviation of their true values;
PFC: share of hidden cells filled wrongly), averaged over a few hidings. The
overall figures follow R missForest's definitions on both sides. The cost of
the estimate is the fit time of the engine against the native MissForest on
the same data (same fill, checked), in one run."""
import os
import sys
import time
import warnings

import numpy as np
import pandas as pd

import mervo
import mervo_sklearn
from real_tables import TABLES, hide, text_columns

SEEDS = (0, 1, 2)
SHARE = 0.2


def synthetic(rows=2000, seed=11) -> pd.DataFrame:
    """Columns of varied predictability: linear, non-linear, noisy, and text."""
    rng = np.random.default_rng(seed)
    a, b = rng.normal(size=rows), rng.normal(size=rows)
    frame = pd.DataFrame({
        "a": a, "b": b,
        "linear": 2 * a - b + 0.3 * rng.normal(size=rows),
        "curved": np.sin(2 * a) + b**2 + 0.2 * rng.normal(size=rows),
        "noise": rng.normal(size=rows),
    })
    frame["group"] = pd.Series(np.where(a + 0.5 * rng.normal(size=rows) > 0, "up", "down"), dtype=object)
    return frame


def hidden_errors(truth, filled, mask):
    """Per column NRMSE (numbers) or PFC (text) over the hidden cells, and the
    overall NRMSE over all hidden numeric cells (R missForest's mixError)."""
    texts = set(text_columns(truth))
    per, squares, numeric_truth = {}, [], []
    for j, name in enumerate(truth.columns):
        hidden = mask[:, j]
        if not hidden.any():
            continue
        t, f = truth[name].to_numpy()[hidden], filled[name].to_numpy()[hidden]
        if name in texts:
            per[name] = float(np.mean(t != f))
        else:
            t, f = t.astype(float), f.astype(float)
            per[name] = float(np.sqrt(np.mean((f - t) ** 2) / np.var(t, ddof=1)))
            squares.extend((f - t) ** 2)
            numeric_truth.extend(t)
    overall = float(np.sqrt(np.mean(squares) / np.var(numeric_truth, ddof=1))) if squares else float("nan")
    return per, overall


def timed_fit(make, data):
    cpu, start = time.process_time(), time.perf_counter()
    model = make().fit(data)
    return model, time.perf_counter() - start, time.process_time() - cpu


def compare(name, frame):
    oob, hidden = {c: [] for c in frame.columns}, {c: [] for c in frame.columns}
    overall = {"oob": [], "hidden": []}
    pfc = {"oob": [], "hidden": []}
    costs = []
    for seed in SEEDS:
        holed, mask = hide(frame, SHARE, seed)
        model, t_oob, cpu_oob = timed_fit(
            lambda: mervo_sklearn.MissForest(random_state=seed).set_output(transform="pandas"), holed)
        filled = model.transform(holed)
        # The native MissForest on the same seed: the fill must be the same.
        plain = mervo_sklearn.MissForest(random_state=seed).set_output(transform="pandas")
        plain._native = lambda s, e: mervo.MissForest(**s, encoding="label" if e else None)
        _, t_native, cpu_native = timed_fit(lambda: plain, holed)
        same = plain.transform(holed).equals(filled)
        costs.append((t_oob, t_native, cpu_oob, cpu_native, same))
        per, whole = hidden_errors(frame, filled, mask)
        for column, error in per.items():
            hidden[column].append(error)
            oob[column].append(model.oob_error_[column])
        overall["oob"].append(model.oob_nrmse_)
        overall["hidden"].append(whole)
        texts = [c for c in text_columns(frame) if c in per]
        if texts:
            pfc["oob"].append(model.oob_pfc_)
            pfc["hidden"].append(np.mean([per[c] for c in texts]))
    print(f"\n== {name}: {frame.shape[0]} x {frame.shape[1]}, {SHARE:.0%} of cells hidden, "
          f"mean over {len(SEEDS)} hidings")
    print(f"  {'column':<28} {'kind':<5} {'out-of-bag':>10} {'hidden':>8} {'ratio':>6}")
    texts = set(text_columns(frame))
    for column in frame.columns:
        if not hidden[column]:
            continue
        o, h = np.mean(oob[column]), np.mean(hidden[column])
        kind = "PFC" if column in texts else "NRMSE"
        print(f"  {str(column)[:28]:<28} {kind:<5} {o:10.3f} {h:8.3f} {o / h if h else float('nan'):6.2f}")
    o, h = np.mean(overall["oob"]), np.mean(overall["hidden"])
    print(f"  {'overall NRMSE':<28} {'':<5} {o:10.3f} {h:8.3f} {o / h:6.2f}")
    if pfc["oob"]:
        o, h = np.mean(pfc["oob"]), np.mean(pfc["hidden"])
        print(f"  {'overall PFC':<28} {'':<5} {o:10.3f} {h:8.3f} {o / h if h else float('nan'):6.2f}")
    numeric = [c for c in frame.columns if hidden[c] and c not in texts]
    if len(numeric) > 2:
        r = np.corrcoef([np.mean(oob[c]) for c in numeric], [np.mean(hidden[c]) for c in numeric])[0, 1]
        print(f"  correlation of the numeric columns' estimates with their hidden errors: {r:.2f}")
    t_oob, t_native, cpu_oob, cpu_native, _ = (np.sum([c[k] for c in costs]) for k in range(5))
    print(f"  fit with the estimate / native fit: {t_oob / t_native:.2f} x wall, {cpu_oob / cpu_native:.2f} x CPU "
          f"(CPU {cpu_oob:.2f} s / {cpu_native:.2f} s); same fill: {all(c[4] for c in costs)}")


def main():
    warnings.simplefilter("ignore")
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    tables = {"synthetic": synthetic}
    for name in ("iris", "wine", "diabetes", "penguins"):
        tables[name] = TABLES[name]
    only = sys.argv[1:]
    for name, load in tables.items():
        if only and name not in only:
            continue
        try:
            frame = load()
        except ImportError:
            print(f"\n== {name}: skipped (its package is not installed)")
            continue
        compare(name, frame)
    print(f"\nload average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
