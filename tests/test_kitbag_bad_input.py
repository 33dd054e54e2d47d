"""calculate_psi called with bad samples: each call returns a float or raises an ordinary Python
exception, and where a result is documented for the input, it is that result."""

import math

import numpy as np
import pandas as pd
import pytest

from velto.diagnoser import kitbag
from layouts import LAYOUTS

GOOD = np.linspace(-2.0, 2.0, 50)

# (id, sample, expected): a float (the documented value), "float" (any float), or an exception.
CASES = [
    ("nan", np.full(5, np.nan), math.nan),
    ("inf", np.array([np.inf, -np.inf]), math.nan),
    ("empty", np.array([]), math.nan),
    ("one-value", np.array([0.5]), "float"),
    ("float32", GOOD.astype(np.float32), "float"),
    ("integers", np.arange(-2, 3), "float"),
    ("booleans", GOOD > 0, "float"),
    ("numeric-texts", GOOD.astype(str), "float"),
    ("texts", np.array(["a", "b"]), ValueError),
    ("objects", GOOD.astype(object), "float"),
    ("objects-with-none", np.array([1.0, None], dtype=object), "float"),  # None reads as NaN
    *[(name, layout(GOOD), "float") for name, layout in LAYOUTS.items()],
    ("series-reversed-index", pd.Series(GOOD, index=np.arange(50)[::-1]), "float"),
    ("frame-column", pd.DataFrame({"a": GOOD})["a"], "float"),
    ("frame", pd.DataFrame({"a": GOOD}), ValueError),
    ("two-dimensional", GOOD.reshape(10, 5), ValueError),
    ("three-dimensional", GOOD.reshape(5, 5, 2), ValueError),
    ("scalar", 3.0, ValueError),
    ("none", None, ValueError),
    ("complex", GOOD + 1j, TypeError),
]


# The sample on either side, the good one on the other.
SIDES = {"expected": lambda s: (s, GOOD), "actual": lambda s: (GOOD, s)}


def samples(expected):
    """The CASES whose expectation is `expected` (a kind of value or an exception type)."""
    return [pytest.param(c[1], id=c[0]) for c in CASES if c[2] is expected]


@pytest.mark.parametrize("side", list(SIDES))
@pytest.mark.parametrize(
    "sample, error",
    [pytest.param(*c[1:], id=c[0]) for c in CASES if isinstance(c[2], type)],
)
def test_calculate_psi_refuses_bad_samples(side, sample, error):
    with pytest.raises(error):
        kitbag.calculate_psi(*SIDES[side](sample))


@pytest.mark.parametrize("side", list(SIDES))
@pytest.mark.parametrize("sample", samples("float"))
def test_calculate_psi_with_bad_samples(side, sample):
    psi = kitbag.calculate_psi(*SIDES[side](sample))
    assert type(psi) is float
    assert math.isfinite(psi) and psi >= 0


@pytest.mark.parametrize("side", list(SIDES))
@pytest.mark.parametrize("sample", samples(math.nan))
def test_calculate_psi_of_no_finite_values_is_nan(side, sample):
    psi = kitbag.calculate_psi(*SIDES[side](sample))
    assert type(psi) is float
    assert math.isnan(psi)


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_layouts_of_the_same_values_give_the_same_index(layout):
    base = kitbag.calculate_psi(GOOD, GOOD[::2] + 0.3)
    assert kitbag.calculate_psi(LAYOUTS[layout](GOOD), GOOD[::2] + 0.3) == base


def test_wrong_calls():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'actual'"):
        kitbag.calculate_psi(GOOD)
    with pytest.raises(TypeError, match="unexpected keyword argument 'bins'"):
        kitbag.calculate_psi(GOOD, GOOD, bins=10)


@pytest.mark.parametrize("side", ["expected", "actual"])
def test_values_that_are_not_numbers_are_named_by_their_argument(side):
    args = {"expected": GOOD, "actual": GOOD}
    args[side] = np.array(["0.5", "a"])
    with pytest.raises(ValueError, match=f"^{side} must hold numbers.*'a'"):
        kitbag.calculate_psi(**args)
