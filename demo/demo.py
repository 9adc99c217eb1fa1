"""mervo on a real table: Fisher's iris measurements with the species names,
a fifth of the cells knocked out at random, then filled by each imputer; then
five imputations drawn by mervo_sklearn.Mice, pictured in build/demo/."""
import warnings
from pathlib import Path

import matplotlib
import matplotlib.pyplot as plt

import numpy as np
import pandas as pd
from sklearn.datasets import load_iris

import mervo
from mervo_sklearn import Mice, plot_chains, plot_imputed

# The pictures go to files: no display is needed.
matplotlib.use("Agg")
PICTURES = Path(__file__).resolve().parents[1] / "build" / "demo"


def iris_table():
    iris = load_iris(as_frame=True)
    df = iris.data.copy()
    df.columns = ["sepal_length", "sepal_width", "petal_length", "petal_width"]
    df["species"] = pd.Series(iris.target_names[iris.target], dtype=object)
    return df


def knock_out(df, share, seed):
    rng = np.random.default_rng(seed)
    holed = df.astype(object).copy()
    for name in df.columns:
        gaps = rng.random(len(df)) < share
        holed.loc[gaps, name] = np.nan
    numbers = [c for c in df.columns if c != "species"]
    holed[numbers] = holed[numbers].astype(float)
    return holed


def score(truth, filled, holed):
    """Normalised RMSE over the filled number cells, and the share of species guessed right."""
    numbers = [c for c in truth.columns if c != "species"]
    errors = []
    for name in numbers:
        gaps = holed[name].isna().to_numpy()
        diff = filled[name].to_numpy(dtype=float)[gaps] - truth[name].to_numpy()[gaps]
        errors.append(np.sqrt(np.nanmean(diff**2)) / truth[name].std())
    gaps = holed["species"].isna().to_numpy()
    right = (filled["species"].to_numpy()[gaps] == truth["species"].to_numpy()[gaps]).mean()
    return float(np.mean(errors)), float(right)


def main():
    truth = iris_table()
    holed = knock_out(truth, 0.2, seed=0)
    rows = [0, 1, 2, 50, 51, 100, 101]
    pd.set_option("display.width", 120)
    print("Iris, 150 rows; 20% of the cells knocked out at random. Some rows before:\n")
    print(holed.iloc[rows].to_string())

    imputers = {
        "MissForest (15 trees)": mervo.MissForest(seed=0, encoding="label"),
        "KnnImputer (k=5, gower)": mervo.KnnImputer(k=5, metric="gower", encoding="label"),
        "Mice (linear, logistic for species)": mervo.Mice(encoding="label"),
        "SimpleImputer (mean / most frequent)": mervo.SimpleImputer(encoding="label"),
        "ConstantImputer (0.0)": mervo.ConstantImputer(0.0, encoding="label"),
    }
    results = {}
    for name, imputer in imputers.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # MissForest's experimental notice, encoding notices
            results[name] = imputer.fit(holed).transform(holed)

    first = next(iter(results))
    print(f"\nThe same rows after {first}:\n")
    print(results[first].iloc[rows].to_string())
    print("\nHow close each imputer came to the hidden values:")
    for name, filled in results.items():
        nrmse, right = score(truth, filled, holed)
        print(f"  {name:<40} normalised RMSE {nrmse:5.3f}   species right {right:6.1%}")
    draw(holed, PICTURES)


def draw(holed, folder):
    """Five imputations by chained equations drawn from the posterior, and
    their pictures: the chains pass by pass, and imputed against observed values."""
    mice = Mice(sample_posterior=True, n_imputations=5, random_state=0)
    tables = mice.fit_transform_all(holed)
    folder.mkdir(parents=True, exist_ok=True)
    chains, imputed = folder / "iris_chains.png", folder / "iris_imputed.png"
    for figure, path in [(plot_chains(mice), chains), (plot_imputed(holed, tables), imputed)]:
        figure.savefig(path, dpi=100)
        plt.close(figure)
    print("\nFive imputations drawn by mervo_sklearn.Mice(sample_posterior=True, n_imputations=5):")
    print(f"  the chains, mean and std of the filled cells per pass:  {chains}")
    print(f"  imputed (red) against observed (blue) values:           {imputed}")


if __name__ == "__main__":
    main()
