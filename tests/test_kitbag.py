"""The population stability index of kitbag: known answers and the numpy transcription."""

import math

import numpy as np
import pytest

from velto.diagnoser import kitbag

import trustband_reference as ref


def test_hand_computed_index_of_two_opposite_clusters():
    # Deciles of 1..10 are 1.9, 2.8, ..., 9.1: ten bins of one reference value each. The actual
    # sample fills the first and the last bin; the eight others get the 1e-4 floor.
    psi = kitbag.calculate_psi(np.arange(1, 11), [1] * 5 + [10] * 5)
    assert type(psi) is float
    assert psi == pytest.approx(0.8 * math.log(5) + 0.7992 * math.log(1000), rel=1e-14)


@pytest.mark.parametrize(
    "expected, actual, answer",
    [
        (np.arange(50.0), np.arange(50.0), 0.0),
        ([], [1.0, 2.0], math.nan),
        ([1.0, 2.0], [], math.nan),
        ([np.nan, np.inf], [1.0], math.nan),
    ],
    ids=["identical", "empty-reference", "empty-actual", "only-non-finite"],
)
def test_known_answers(expected, actual, answer):
    psi = kitbag.calculate_psi(expected, actual)
    assert psi == answer or (math.isnan(answer) and math.isnan(psi))


def test_constant_reference_has_two_bins():
    # Every decile of a constant reference is 3: bins (-inf, 3] and (3, inf).
    got = kitbag.calculate_psi(np.full(20, 3.0), [1.0, 3.0, 4.0, 5.0])
    pe, pa = np.array([1.0, 1e-4]), np.array([0.5, 0.5])
    assert got == pytest.approx(float(np.sum((pa - pe) * np.log(pa / pe))), rel=1e-14)


def test_order_of_values_does_not_matter(rng):
    e = rng.normal(size=301).round(1)
    a = rng.normal(0.5, 1.2, size=97).round(1)
    base = kitbag.calculate_psi(e, a)
    assert kitbag.calculate_psi(rng.permutation(e), rng.permutation(a)) == base
    assert kitbag.calculate_psi(e[::-1], list(a[::-1])) == base


@pytest.mark.parametrize("n", [1, 2, 3, 10, 11, 57, 1000])
def test_equals_the_numpy_transcription_on_ties_and_non_finite_values(rng, n):
    e = rng.integers(0, 7, size=n).astype(float)
    e[rng.random(n) < 0.1] = np.nan
    a = np.concatenate([rng.integers(-2, 9, size=40).astype(float), [np.inf, -np.inf, np.nan]])
    assert kitbag.calculate_psi(e, a) == ref.calculate_psi(e, a)
    # float32 and integer samples are read as float64.
    assert kitbag.calculate_psi(e.astype(np.float32), a) == ref.calculate_psi(
        e.astype(np.float32), a
    )


def test_strided_and_integer_samples(rng):
    m = rng.normal(size=(200, 3))
    assert kitbag.calculate_psi(m[:, 1], m[::2, 2]) == ref.calculate_psi(m[:, 1], m[::2, 2])
    ints = rng.integers(0, 100, size=300)
    assert kitbag.calculate_psi(ints, ints[:50]) == ref.calculate_psi(ints, ints[:50])


@pytest.mark.parametrize("bad, name", [(np.zeros((3, 2)), "expected"), (5.0, "expected")])
def test_samples_must_be_one_dimensional(bad, name):
    with pytest.raises(ValueError, match=name + " must be a one-dimensional sample"):
        kitbag.calculate_psi(bad, [1.0, 2.0])
    with pytest.raises(ValueError, match="actual must be a one-dimensional sample"):
        kitbag.calculate_psi([1.0, 2.0], bad)
