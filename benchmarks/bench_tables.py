"""DataFrames against arrays, and against scikit-learn's most_frequent
SimpleImputer: fit then transform of a 200,000 x 20 table with 20% gaps."""
import numpy as np
import pandas as pd
from sklearn.impute import SimpleImputer

import mervo
from common import best_time, report, with_gaps

ROWS, COLS = 200_000, 20


def fit_transform(imputer, table):
    return imputer.fit(table).transform(table)


def float_frame_against_array():
    X = with_gaps(ROWS, COLS)
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(COLS)])
    t_array, from_array = best_time(lambda: fit_transform(mervo.SimpleImputer(), X))
    t_frame, from_frame = best_time(lambda: fit_transform(mervo.SimpleImputer(encoding="label"), frame))
    single = X.astype(np.float32)
    t_single, _ = best_time(lambda: fit_transform(mervo.SimpleImputer(encoding="label"), single))
    report(f"(a) DataFrame {ROWS:,} x {COLS} float64, 20% NaN, against the same cells as an array", [
        ("float64 array fit+transform", f"{t_array * 1e3:8.1f} ms"),
        ("DataFrame fit+transform", f"{t_frame * 1e3:8.1f} ms"),
        ("float32 array fit+transform", f"{t_single * 1e3:8.1f} ms"),
        ("DataFrame time / array time (goal <= 2)", f"{t_frame / t_array:8.2f} x"),
        ("results identical", str(np.array_equal(from_frame.to_numpy(), from_array))),
        ("row index and names kept", str(from_frame.index.equals(frame.index) and from_frame.columns.equals(frame.columns))),
    ])


def frame_with_texts_against_sklearn():
    rng = np.random.default_rng(1)
    frame = pd.DataFrame(with_gaps(ROWS, COLS), columns=[f"x{j}" for j in range(COLS)])
    for name, choices in (("city", ["Oslo", "Rome", "Lima", "Pune"]), ("colour", ["red", "green", "blue"])):
        column = pd.Series(rng.choice(choices, ROWS), dtype=object)
        frame[name] = column.mask(rng.random(ROWS) < 0.2)
    texts = ["city", "colour"]
    numbers = [c for c in frame.columns if c not in texts]

    t_ours, ours = best_time(lambda: fit_transform(mervo.SimpleImputer(encoding="label"), frame), 3)
    t_sk, theirs = best_time(lambda: SimpleImputer(strategy="most_frequent").fit_transform(frame), 3)
    means = SimpleImputer(strategy="mean").fit_transform(frame[numbers])
    report(f"(b) DataFrame {ROWS:,} x {COLS} float64 + 2 text columns, 20% missing, "
           "against scikit-learn's most_frequent SimpleImputer", [
        ("mervo fit+transform (means, modes)", f"{t_ours * 1e3:8.1f} ms"),
        ("scikit-learn most_frequent fit+transform", f"{t_sk * 1e3:8.1f} ms"),
        ("speed-up over scikit-learn (goal >= 3)", f"{t_sk / t_ours:8.2f} x"),
        ("text columns identical", str((ours[texts].to_numpy() == theirs[:, -2:]).all())),
        ("number columns within 1e-15 of scikit-learn's mean",
         str(np.allclose(ours[numbers].to_numpy(), means, rtol=0, atol=1e-15))),
    ])


if __name__ == "__main__":
    float_frame_against_array()
    frame_with_texts_against_sklearn()
