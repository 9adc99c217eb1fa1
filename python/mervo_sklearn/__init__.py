"""scikit-learn transformers over mervo's native imputers.

Each class follows scikit-learn's conventions (``clone``, pipelines, grid
search, ``set_output``, pickling) and hands the numeric work to the `mervo`
class of the same name. Text columns are label-encoded whenever present.
`pool` combines the analyses of multiply imputed tables by Rubin's rules;
`plot_chains` and `plot_imputed` draw the chains and the fill (with matplotlib,
imported only then).
"""
from ._imputers import ConstantImputer, KnnImputer, Mice, MissForest, SimpleImputer
from ._pooling import pool
from .plotting import plot_chains, plot_imputed

__all__ = ["SimpleImputer", "ConstantImputer", "KnnImputer", "Mice", "MissForest", "pool", "plot_chains", "plot_imputed"]
