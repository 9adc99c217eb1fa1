"""ConstantImputer against scikit-learn's constant SimpleImputer and a plain copy."""
import numpy as np
from sklearn.impute import SimpleImputer

import mervo
from common import best_time, report, with_gaps


def main():
    X = with_gaps(1_000_000, 10)  # 10,000,000 cells, C order, 20% NaN
    t_copy, _ = best_time(lambda: X.copy())
    t_ours, ours = best_time(lambda: mervo.ConstantImputer().fit(X).transform(X))
    t_sk, theirs = best_time(lambda: SimpleImputer(strategy="constant", fill_value=0.0).fit(X).transform(X), 3)
    report("ConstantImputer, 1,000,000 x 10 float64, 20% NaN", [
        ("mervo fit+transform", f"{t_ours * 1e3:8.1f} ms"),
        ("scikit-learn fit+transform", f"{t_sk * 1e3:8.1f} ms"),
        ("X.copy()", f"{t_copy * 1e3:8.1f} ms"),
        ("speed-up over scikit-learn", f"{t_sk / t_ours:8.2f} x"),
        ("time / X.copy()", f"{t_ours / t_copy:8.2f} x"),
        ("results identical", str(np.array_equal(ours, theirs))),
    ])


if __name__ == "__main__":
    main()
