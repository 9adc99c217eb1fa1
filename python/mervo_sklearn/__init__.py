"""scikit-learn transformers over mervo's native imputers.

Each class follows scikit-learn's conventions (``clone``, pipelines, grid
search, ``set_output``, pickling) and hands the numeric work to the `mervo`
class of the same name. Text columns are label-encoded whenever present.
`pool` combines the analyses of multiply imputed tables by Rubin's rules.
"""
from ._imputers import ConstantImputer, KnnImputer, Mice, MissForest, SimpleImputer
from ._pooling import pool

__all__ = ["SimpleImputer", "ConstantImputer", "KnnImputer", "Mice", "MissForest", "pool"]
