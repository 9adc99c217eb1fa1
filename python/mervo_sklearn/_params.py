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
    """`value`, which must be a bool (numpy's included)."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a bool, got {type(value).__name__} {value!r}")
    return bool(value)
