"""Checks of constructor parameters, run by `fit` as scikit-learn expects:
a value of the wrong type raises TypeError, one out of range ValueError."""
from __future__ import annotations

import numbers
from collections.abc import Sequence

import numpy as np

# The native settings are unsigned 64-bit integers.
U64_MAX = 2**64 - 1


def check_integer(name: str, value: object, *, low: int) -> int:
    """`value` as an int in [low, 2**64 - 1]; bools are refused."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__} {value!r}")
    if not low <= int(value) <= U64_MAX:
        raise ValueError(f"{name} must be an integer in the range [{low}, 2**64 - 1], got {value!r}")
    return int(value)


def check_real(name: str, value: object, *, low: float | None = None) -> float:
    """`value` as a float; with `low`, it must be finite and at least `low`."""
    if not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {type(value).__name__} {value!r}")
    number = float(value)
    if low is not None and not (np.isfinite(number) and number >= low):
        raise ValueError(f"{name} must be a finite number of at least {low}, got {value!r}")
    return number


def check_choice(name: str, value: object, choices: Sequence[str]) -> str:
    """`value`, which must be one of the strings in `choices` (case-sensitive)."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, got {type(value).__name__} {value!r}")
    if value not in choices:
        listed = ", ".join(repr(c) for c in choices)
        raise ValueError(f"{name} must be one of {listed}; got {value!r}")
    return value


def check_seed(name: str, value: object) -> int | None:
    """A 64-bit seed from None, an int or a numpy RandomState (which is advanced)."""
    if value is None:
        return None
    if isinstance(value, np.random.RandomState):
        low, high = value.randint(0, 2**32, size=2, dtype=np.uint64)
        return int(high) << 32 | int(low)
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be None, an int or a numpy.random.RandomState, got {type(value).__name__}")
    return check_integer(name, value, low=0)


def check_bool(name: str, value: object) -> bool:
    """`value`, a Python or NumPy bool."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a bool, got {type(value).__name__} {value!r}")
    return bool(value)


def check_tol(value: object) -> float:
    """scikit-learn's tol: a real number of at least 0 (infinity included)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"tol must be a real number, got {type(value).__name__} {value!r}")
    if not float(value) >= 0.0:
        raise ValueError(f"tol must be a number of at least 0, got {value!r}")
    return float(value)


def check_limit(name: str, value: object) -> float | np.ndarray | None:
    """A bound as scikit-learn takes it: None, a real number or an array-like
    of them; its length is checked against the table's columns in `fit`."""
    if value is None:
        return None
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        return float(value)
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__"):
        raise TypeError(f"{name} must be None, a real number or an array-like, got {type(value).__name__} {value!r}")
    try:
        limits = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must hold real numbers, got {value!r}") from None
    if limits.ndim != 1:
        raise ValueError(f"{name} must be a scalar or one-dimensional, got shape {limits.shape}")
    return limits


def limits_per_column(min_value: object, max_value: object, n_features: int) -> tuple[list[float], list[float]]:
    """The bounds broadcast to every column, with scikit-learn's errors."""
    out = []
    for kind, value, default in (("min", min_value, -np.inf), ("max", max_value, np.inf)):
        if isinstance(value, np.ndarray) and len(value) != n_features:
            raise ValueError(
                f"'{kind}_value' should be of shape ({n_features},) when an array-like is provided. "
                f"Got {len(value)}, instead."
            )
        out.append(np.broadcast_to(np.asarray(default if value is None else value, dtype=np.float64), (n_features,)))
    lower, upper = out
    if not np.all(np.greater(upper, lower)):
        raise ValueError("One (or more) features have min_value >= max_value.")
    return lower.tolist(), upper.tolist()


def check_n_jobs(value: object) -> int | None:
    """The thread limit `n_jobs` names: None for every core (None or -1), else
    a count; below -1, joblib's rule (cores + 1 + n_jobs, at least 1)."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"n_jobs must be None or an integer, got {type(value).__name__} {value!r}")
    n = int(value)
    if n == 0:
        raise ValueError("n_jobs == 0 has no meaning: give None or -1 for every core, or a number of threads")
    if n == -1:
        return None
    if n > 0:
        return min(n, U64_MAX)
    return max(1, _cores() + 1 + n)


def _cores() -> int:
    import os

    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1
