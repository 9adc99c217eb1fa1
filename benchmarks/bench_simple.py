"""SimpleImputer against scikit-learn's mean (and most frequent) SimpleImputer."""
import numpy as np
import pandas as pd
from sklearn.impute import SimpleImputer

import mervo
from common import best_time, report, with_gaps


def float_table():
    X = with_gaps(1_000_000, 20)
    t_copy, _ = best_time(lambda: X.copy())
    ours_imp = mervo.SimpleImputer()
    t_fit, _ = best_time(lambda: ours_imp.fit(X))
    t_ours, ours = best_time(lambda: mervo.SimpleImputer().fit(X).transform(X))
    sk = SimpleImputer(strategy="mean")
    t_sk, theirs = best_time(lambda: SimpleImputer(strategy="mean").fit(X).transform(X), 3)
    fills_ours = mervo.SimpleImputer().fit(X).transform(np.full((1, 20), np.nan))[0]
    fills_sk = sk.fit(X).statistics_
    report("SimpleImputer, 1,000,000 x 20 float64, 20% NaN", [
        ("mervo fit+transform", f"{t_ours * 1e3:8.1f} ms  (fit alone {t_fit * 1e3:.1f} ms)"),
        ("scikit-learn mean fit+transform", f"{t_sk * 1e3:8.1f} ms"),
        ("X.copy()", f"{t_copy * 1e3:8.1f} ms"),
        ("speed-up over scikit-learn", f"{t_sk / t_ours:8.2f} x"),
        ("time / X.copy()", f"{t_ours / t_copy:8.2f} x"),
        ("fill values identical", str(np.array_equal(fills_ours, fills_sk))),
        ("results identical", str(np.array_equal(ours, theirs))),
    ])


def text_frame():
    rng = np.random.default_rng(1)
    n = 100_000
    df = pd.DataFrame(rng.normal(size=(n, 18)), columns=[f"x{j}" for j in range(18)])
    for name, choices in (("city", ["Oslo", "Rome", "Lima", "Pune"]), ("colour", ["red", "green", "blue"])):
        df[name] = pd.Series(rng.choice(choices, n), dtype=object)
    mask = rng.random(df.shape) < 0.2
    df = df.mask(mask)
    numbers = [c for c in df.columns if c.startswith("x")]
    texts = ["city", "colour"]

    def sklearn_fill():
        out = df.copy()
        out[numbers] = SimpleImputer(strategy="mean").fit_transform(df[numbers])
        out[texts] = SimpleImputer(strategy="most_frequent").fit_transform(df[texts])
        return out

    t_ours, ours = best_time(lambda: mervo.SimpleImputer(encoding="label").fit(df).transform(df), 2)
    t_sk, theirs = best_time(sklearn_fill, 2)
    same_numbers = np.allclose(ours[numbers].to_numpy(), theirs[numbers].to_numpy(dtype=float), rtol=0, atol=1e-12)
    same_texts = (ours[texts].to_numpy() == theirs[texts].to_numpy()).all()
    report(f"SimpleImputer, DataFrame {n:,} x 20 with two text columns, 20% missing", [
        ("mervo fit+transform", f"{t_ours * 1e3:8.1f} ms"),
        ("scikit-learn mean + most_frequent", f"{t_sk * 1e3:8.1f} ms"),
        ("time ratio scikit-learn / mervo", f"{t_sk / t_ours:8.2f} x"),
        ("numbers agree (1e-12)", str(same_numbers)),
        ("texts identical", str(same_texts)),
    ])


if __name__ == "__main__":
    float_table()
    text_frame()
