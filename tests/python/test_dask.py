"""Fitted imputers on a Dask cluster of worker processes: a table transformed
partition by partition equals one transform of the whole table."""
import dask.array as da
import dask.dataframe as dd
import distributed
import numpy as np
import pandas as pd
import pytest

import mervo
import mervo_sklearn

pytestmark = [pytest.mark.slow, pytest.mark.filterwarnings("ignore:MissForest is currently experimental:UserWarning")]

# The imputers whose transform works row by row, native and through the layer.
NATIVE = {
    "SimpleImputer": lambda: mervo.SimpleImputer(),
    "KnnImputer": lambda: mervo.KnnImputer(k=3),
    "Mice": lambda: mervo.Mice(max_iter=5, backend="linear"),
    "MissForest": lambda: mervo.MissForest(n_trees=8, seed=11),
}
LAYER = {
    "SimpleImputer": lambda: mervo_sklearn.SimpleImputer(),
    "KnnImputer": lambda: mervo_sklearn.KnnImputer(k=3),
    "Mice": lambda: mervo_sklearn.Mice(max_iter=5, backend="linear"),
    "MissForest": lambda: mervo_sklearn.MissForest(n_trees=8, random_state=11),
}


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(400, 6))
    X[:, 1] += X[:, 0]
    X[rng.random(X.shape) < 0.15] = np.nan
    return X


@pytest.mark.parametrize("name", NATIVE)
def test_array_blocks_on_the_cluster_equal_one_transform(client, table, name):
    imputer = NATIVE[name]().fit(table[:300])
    whole = imputer.transform(table)
    blocks = da.from_array(table, chunks=(70, -1))
    # meta given, so dask never calls transform on an empty stand-in table
    out = blocks.map_blocks(imputer.transform, dtype=np.float64, meta=np.empty((0, 0))).compute(scheduler=client)
    assert np.array_equal(out, whole, equal_nan=True)


@pytest.mark.parametrize("name", LAYER)
def test_frame_partitions_on_the_cluster_equal_one_transform(client, table, name):
    frame = pd.DataFrame(table, columns=[f"c{j}" for j in range(table.shape[1])],
                         index=np.arange(1000, 1000 + len(table)))
    imputer = LAYER[name]().set_output(transform="pandas").fit(frame.iloc[:300])
    whole = imputer.transform(frame)
    parts = dd.from_pandas(frame, npartitions=5)
    out = parts.map_partitions(imputer.transform, meta=parts.dtypes.to_dict()).compute(scheduler=client)
    pd.testing.assert_frame_equal(out, whole, check_exact=True)
