"""calculate_psi called with bad samples: each call returns a float or raises an ordinary Python
exception, and where a result is documented for the input, it is that result."""

import math

import numpy as np
import pandas as pd
import pytest

from velto.diagnoser import kitbag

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
    ("list", GOOD.tolist(), "float"),
    ("series", pd.Series(GOOD, index=np.arange(50)[::-1]), "float"),
    ("frame-column", pd.DataFrame({"a": GOOD})["a"], "float"),
    ("frame", pd.DataFrame({"a": GOOD}), ValueError),
    ("strided", np.repeat(GOOD, 3)[::3], "float"),
    ("byte-swapped", GOOD.astype(">f8"), "float"),
    ("unaligned", np.frombuffer(b"\0" + GOOD.tobytes(), dtype=np.float64, offset=1), "float"),
    ("two-dimensional", GOOD.reshape(10, 5), ValueError),
    ("three-dimensional", GOOD.reshape(5, 5, 2), ValueError),
    ("scalar", 3.0, ValueError),
    ("none", None, ValueError),
    ("complex", GOOD + 1j, TypeError),
]


@pytest.mark.parametrize("side", ["expected", "actual"])
@pytest.mark.parametrize("case, sample, expected", CASES, ids=[c[0] for c in CASES])
def test_calculate_psi_with_bad_samples(side, case, sample, expected):
    args = (sample, GOOD) if side == "expected" else (GOOD, sample)
    if isinstance(expected, type):
        with pytest.raises(expected):
            kitbag.calculate_psi(*args)
        return
    try:
        psi = kitbag.calculate_psi(*args)
    except (ValueError, TypeError) as e:  # pragma: no cover - reported as a failure below
        pytest.fail(f"{case}: {e!r}")
    assert type(psi) is float
    if expected == "float":
        assert math.isfinite(psi) and psi >= 0
    else:
        assert math.isnan(psi)


def test_layouts_of_the_same_values_give_the_same_index():
    base = kitbag.calculate_psi(GOOD, GOOD[::2] + 0.3)
    for layout in (
        GOOD.astype(">f8"),
        np.repeat(GOOD, 3)[::3],
        list(GOOD),
        pd.Series(GOOD),
        np.frombuffer(b"\0" + GOOD.tobytes(), dtype=np.float64, offset=1),
    ):
        assert kitbag.calculate_psi(layout, GOOD[::2] + 0.3) == base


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
