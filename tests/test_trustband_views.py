"""The two views of an evaluated regressor: distribution shift (diagnose_psi) and the band width
along one feature (diagnose_marginal)."""

import math
import os
import warnings

import numpy as np
import pandas as pd
import pytest

from velto.diagnoser import kitbag, trustband

import trustband_reference as ref
from child_process import run_fresh


def evaluated(test_x, width, uncover, feature_names=(), mapping=None):
    """A regressor in the state `evaluate` leaves (only what the views read)."""
    r = trustband.ResidualConformalRegressor(
        None, feature_names=feature_names, truncated_columns_dict=mapping
    )
    r.test_x = test_x
    r.width = np.asarray(width, dtype=float)
    r.uncover = np.asarray(uncover, dtype=np.intp)
    return r


@pytest.fixture
def psi_calls(monkeypatch):
    calls = []

    def fake(expected, actual):
        calls.append((np.asarray(expected), np.asarray(actual)))
        return float(np.asarray(expected).sum())

    monkeypatch.setattr(trustband, "calculate_psi", fake)
    return calls


# ---- diagnose_psi ---------------------------------------------------------------------------


def test_psi_compares_the_reference_rows_with_the_uncovered_rows(psi_calls):
    x = np.arange(12.0).reshape(6, 2)
    # Rows 1, 4 uncovered; row 4 is also wide (width 9 >= 1.5 * mean 3), row 1 is not.
    r = evaluated(x, [1, 1, 2, 2, 9, 3], [1, 4], ["a", "b"])
    record = r.diagnose_psi(1.5)
    assert [c[0].tolist() for c in psi_calls] == [[0, 4, 6, 8, 10], [1, 5, 7, 9, 11]]
    assert [c[1].tolist() for c in psi_calls] == [[2, 8], [3, 9]]
    assert list(record) == ["key", "threshold", "x", "y"]
    assert record["key"] == "reliability_psi" and record["threshold"] == 1.5
    assert record["x"] == ["b", "a"]  # the larger value first
    np.testing.assert_array_equal(record["y"], [33.0, 28.0])


def test_psi_ranking_keeps_ten_largest_nan_last(monkeypatch):
    values = [0.5, math.nan, 2.0, 0.12345678, 0.5, 1.0, -1.0, 3.0, 0.2, 0.3, math.nan, 0.4]
    it = iter(values)
    monkeypatch.setattr(trustband, "calculate_psi", lambda e, a: next(it))
    names = [f"f{j}" for j in range(12)]
    r = evaluated(np.zeros((3, 12)), [1, 1, 1], [0], names, {"f7": "seven"})
    record = r.diagnose_psi(2)
    assert record["threshold"] == 2 and type(record["threshold"]) is int
    assert record["x"] == ["seven", "f2", "f5", "f0", "f4", "f11", "f9", "f8", "f3", "f6"]
    np.testing.assert_array_equal(
        record["y"], [3.0, 2.0, 1.0, 0.5, 0.5, 0.4, 0.3, 0.2, 0.1235, -1.0]
    )


def test_psi_with_nothing_uncovered_lists_the_first_ten_features_as_nan():
    r = evaluated(np.random.default_rng(0).normal(size=(20, 12)), np.ones(20), [])
    record = r.diagnose_psi(1.1)
    assert record["x"] == [f"x{j}" for j in range(10)]
    assert np.isnan(record["y"]).all() and len(record["y"]) == 10


@pytest.mark.parametrize(
    "names, error, match",
    [
        (["a"], ValueError, "feature_names holds 1 names for the 2 columns of test_x"),
        ([["a", "b"]], ValueError, "feature_names must be one-dimensional"),
    ],
    ids=["length", "two-dimensional"],
)
def test_psi_needs_one_name_per_column(names, error, match):
    with pytest.raises(error, match=match):
        evaluated(np.zeros((3, 2)), [1, 1, 1], [0], names).diagnose_psi(1.0)


def test_psi_equals_the_numpy_transcription_on_a_frame(rng):
    n = 500
    x = np.column_stack([rng.normal(size=n), rng.integers(0, 5, n), rng.uniform(size=n)])
    x[rng.random(n) < 0.05, 0] = np.nan
    width = rng.gamma(2.0, size=n)
    uncover = np.flatnonzero(rng.random(n) < 0.15 + 0.5 * (x[:, 2] > 0.7))
    frame = pd.DataFrame(x, columns=["p", "q", "r"])
    r = evaluated(frame, width, uncover, ["p", "q", "r"], {"p": "P", "q": "Q", "r": "R"})
    record = r.diagnose_psi(1.3)
    kept, values = ref.psi_view(x, uncover, width, ["P", "Q", "R"], 1.3)
    assert record["x"] == [["P", "Q", "R"][j] for j in kept]
    np.testing.assert_array_equal(record["y"], values)
    assert record["x"][0] == "R"  # the feature that decides coverage shifts most
    assert r.test_x is frame


def test_psi_through_the_real_kitbag():
    assert trustband.calculate_psi is kitbag.calculate_psi


# ---- diagnose_marginal ----------------------------------------------------------------------


def test_known_width_curve():
    x = np.arange(10.0).reshape(-1, 1)
    r = evaluated(x, np.arange(1.0, 11.0), [0, 9], ["v"])
    record = r.diagnose_marginal("v", bins=3)
    assert list(record) == ["key", "params", "threshold", "avg_x", "avg_width", "uncover_hist"]
    assert record["key"] == "reliability_marginal"
    assert record["params"] == {
        "feature": "v",
        "bins": 3,
        "threshold_ratio": 1.1,
        "min_support": 30,
    }
    # Bin 0 is closed at the smallest value: it holds 0..3, bin 1 4..6, bin 2 7..9.
    assert record["avg_x"] == [0, 3, 3, 6, 6, 9]
    assert record["avg_width"] == [2.5, 2.5, 6, 6, 9, 9]
    assert record["threshold"] == 6.050000000000001
    table = record["uncover_hist"]
    assert list(table.columns) == ["data_", "type_"]
    assert table["data_"].dtype == np.float64 and table["type_"].dtype == object
    assert table.index.equals(pd.RangeIndex(10))
    assert table["type_"].tolist() == ["Outside coverage"] + ["Inside coverage "] * 8 + [
        "Outside coverage"
    ]


@pytest.mark.parametrize(
    "values, widths, bins, avg_width",
    [
        ([4, 4, 4], [1, 2, 6], 2, [3, 3, 3, 3]),  # one value: bin 0 holds every row
        ([0, 10, np.nan, 10], [1, 3, 100, 5], 2, [1, 1, 4, 4]),  # NaN in no bin, range ignores it
        ([0, 1, 10], [1, 2, 6], 5, [1.5, 1.5, 3, 3, 3, 3, 3, 3, 6, 6]),  # empty bins: overall mean
    ],
    ids=["single-value", "nan", "empty-bins"],
)
def test_width_curve_edge_cases(values, widths, bins, avg_width):
    r = evaluated(np.array(values, dtype=float).reshape(-1, 1), widths, [], ["v"])
    assert r.diagnose_marginal("v", bins=bins)["avg_width"] == avg_width


@pytest.mark.parametrize(
    "dtype", [np.float64, np.int64, np.int32, np.float32, np.uint8], ids=lambda d: np.dtype(d).name
)
@pytest.mark.parametrize("bins", [10, 100])
@pytest.mark.parametrize("j, name", [(0, "a"), (1, "b")], ids=["a", "b"])
def test_width_curve_equals_the_numpy_transcription(rng, dtype, bins, j, name):
    n = 3000
    x = np.column_stack([rng.normal(size=n), rng.integers(0, 200, n) / 4]).astype(dtype)
    width = rng.gamma(2.0, size=n).round(2)
    uncover = np.flatnonzero(rng.random(n) < 0.1)
    r = evaluated(x, width, uncover, ["a", "b"])
    record = r.diagnose_marginal(name, bins=bins, threshold_ratio=1.2, min_support=-4)
    # Small integer types are binned in int64, where their range cannot overflow.
    column = x[:, j].astype(np.int64) if x.dtype == np.uint8 else x[:, j]
    avg_x, avg_width, threshold, table = ref.marginal(column, width, uncover, bins, 1.2)
    assert record["avg_x"] == avg_x
    assert record["avg_width"] == avg_width
    assert record["threshold"] == threshold
    pd.testing.assert_frame_equal(record["uncover_hist"], table)
    assert record["params"]["min_support"] == -4


def test_more_bins_than_rows_give_the_numpy_means(rng):
    # Most bins hold no row, a few hold several: each mean still equals numpy's.
    x = (rng.integers(0, 60, 300) / 4.0).reshape(-1, 1)
    width = rng.gamma(2.0, size=300)
    uncover = np.arange(0, 300, 11)
    record = evaluated(x, width, uncover, ["a"]).diagnose_marginal("a", bins=5000)
    avg_x, avg_width, _, _ = ref.marginal(x[:, 0], width, uncover, 5000, 1.1)
    assert record["avg_x"] == avg_x
    assert record["avg_width"] == avg_width


def diabetes_test_column(name):
    """A feature of the diabetes table's test half, as the README's example splits it."""
    from sklearn.datasets import load_diabetes
    from sklearn.model_selection import train_test_split

    data = load_diabetes()
    x_te = train_test_split(data.data, data.target, test_size=0.5, random_state=0)[1]
    return x_te[:, list(data.feature_names).index(name)]


def standardised_digits_column():
    from sklearn.datasets import load_digits

    x = load_digits().data
    return ((x - x.mean(axis=0)) / np.where(x.std(axis=0) > 0, x.std(axis=0), 1.0))[:, 20]


def record_masks(values, record):
    """The bins of the record's own edges, by the rule the README states."""
    avg_x = record["avg_x"]
    return ref.bin_masks(values, list(avg_x[::2]) + [avg_x[-1]])


# Columns whose computed last edge rounds below their largest value: the rows there (all of them,
# where the top is tied) belong to the last bin.
@pytest.mark.parametrize(
    "make, bins",
    [
        (lambda: diabetes_test_column("bmi"), 10),  # last edge ...404, largest value ...407
        (lambda: diabetes_test_column("sex"), 43),  # two values: 93 rows at the top
        (standardised_digits_column, 7),
        (lambda: diabetes_test_column("bmi").astype(np.float32), 17),
        (lambda: diabetes_test_column("bmi").astype(np.float16), 3),
        (lambda: np.array([2**53 + 1, 2**53 + 2, 2**53 + 3], dtype=np.int64), 1),
        (lambda: np.array([0, 2**62, 2**63 + 5, 2**63 + 5], dtype=np.uint64), 3),
        (lambda: np.array([3, 7, 7, 200, 255], dtype=np.uint8), 7),
        (lambda: np.array([True, False, True]), 3),
    ],
    ids=[
        "readme-bmi",
        "readme-sex-tied-top",
        "standardised",
        "float32",
        "float16",
        "int64-beyond-2^53",
        "uint64",
        "uint8",
        "bool",
    ],
)
def test_every_finite_row_lies_in_exactly_one_bin(make, bins):
    values = make()
    n = len(values)
    width = np.arange(1.0, n + 1)
    record = evaluated(values.reshape(-1, 1), width, [], ["v"]).diagnose_marginal("v", bins=bins)
    masks = record_masks(values, record)
    assert np.array_equal(np.sum(masks, axis=0), np.ones(n))
    overall = np.mean(width)
    expected = [np.mean(width[m]) if m.any() else overall for m in masks]
    assert record["avg_width"][::2] == expected
    # The largest value's bin is the last one, and shows the mean of its own rows.
    top = values == values.max()
    assert masks[-1][top].all()
    assert record["avg_width"][-1] == np.mean(width[masks[-1]])


def test_readme_bmi_last_bin_shows_its_own_row():
    values = diabetes_test_column("bmi")
    width = np.linspace(150.0, 250.0, len(values))
    record = evaluated(values.reshape(-1, 1), width, [], ["bmi"]).diagnose_marginal("bmi")
    assert record["avg_x"][-1] < values.max()  # the rounding that lost the row
    assert record["avg_width"][-1] == np.mean(width[values > record["avg_x"][-2]])
    assert record["avg_width"][-1] != np.mean(width)


# Ranges whose arithmetic in the column's own type overflows or wraps: the edges are taken in a
# wider type, finite and rising, and every row lies in one bin.
@pytest.mark.parametrize(
    "values, bins, edges",
    [
        (
            np.array([0, 1000, 2000, 3000, 4000], dtype=np.float16),
            20,
            [200.0 * i for i in range(21)],
        ),
        (
            np.array([0, 2**63, 2**64 - 1], dtype=np.uint64),
            4,
            [0.0, 2.0**62, 2.0**63, 1.5 * 2.0**63, 2.0**64],
        ),
        (
            np.array([0, 2**62, 2**63 + 5], dtype=np.uint64),
            4,
            [0.0, 2.0**61, 2.0**62, 1.5 * 2.0**62, 2.0**63],
        ),
        (np.array([-6e4, 0, 6e4], dtype=np.float16), 2, None),  # the range itself overflows
        (np.array([0, 3e38], dtype=np.float32), 5, None),
        (np.array([0, 1.5e308, 1e308]), 4, [0.0, 0.375e308, 0.75e308, 1.125e308, 1.5e308]),
    ],
    ids=["float16", "uint64-top", "uint64-falling", "float16-range", "float32", "float64-products"],
)
def test_edges_of_finite_values_are_finite_and_rising(values, bins, edges):
    width = np.arange(1.0, len(values) + 1)
    r = evaluated(values.reshape(-1, 1), width, [], ["v"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no overflow warning from the column's own arithmetic
        record = r.diagnose_marginal("v", bins=bins)
    bounds = list(record["avg_x"][::2]) + [record["avg_x"][-1]]
    assert np.all(np.isfinite(bounds)) and np.all(np.diff(bounds) >= 0)
    if edges is not None:
        assert bounds == edges
    masks = record_masks(values, record)
    assert np.array_equal(np.sum(masks, axis=0), np.ones(len(values)))
    overall = np.mean(width)
    assert record["avg_width"][::2] == [np.mean(width[m]) if m.any() else overall for m in masks]


@pytest.mark.parametrize(
    "values, match",
    [
        (
            [0.0, 1.0, 2.0, np.inf],
            r"^diagnose_marginal: feature 'v' holds 1 infinite test value, which no equal-width "
            r"bin can hold; replace them with finite values or NaN \(a NaN row lies in no bin\)$",
        ),
        ([-np.inf, 1.0, np.nan, np.inf], r"^diagnose_marginal: feature 'v' holds 2 infinite"),
        (
            np.array([-1e308, 0.0, 1e308]),
            r"^diagnose_marginal: the test values of feature 'v' run from -1e\+308 to 1e\+308, "
            r"a range beyond the largest 64-bit float",
        ),
        (np.array([1.0, np.inf], dtype=np.float32), "holds 1 infinite test value"),
    ],
    ids=["inf", "both-signs", "range-beyond-float64", "float32-inf"],
)
def test_infinite_values_and_ranges_beyond_float64_are_refused(values, match):
    values = np.asarray(values)
    r = evaluated(values.reshape(-1, 1), np.ones(len(values)), [], ["v"])
    with pytest.raises(ValueError, match=match):
        r.diagnose_marginal("v", bins=4)


MANY_BINS_CHILD = """
    import resource
    import numpy as np
    from velto.diagnoser import trustband

    rng = np.random.default_rng(3)
    r = trustband.ResidualConformalRegressor(None, feature_names=["a"])
    r.test_x, r.width, r.uncover = rng.normal(size=(200, 1)), rng.gamma(2.0, size=200), [3, 9]
    r.diagnose_marginal("a", bins=10)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    record = r.diagnose_marginal("a", bins=10 ** 6)
    added = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    print(len(record["avg_width"]), added < 512 * 2 ** 20)
"""


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer's allocator keeps freed memory in quarantine",
)
def test_a_million_bins_over_few_rows_take_the_memory_of_the_record():
    # The record holds four million numbers (about 140 MiB); the bins' scratch adds little more.
    done = run_fresh(MANY_BINS_CHILD)
    assert (done.returncode, done.stdout, done.stderr) == (0, "2000000 True\n", "")


def test_width_curve_on_a_bool_feature():
    r = evaluated(np.array([[True], [False], [True]]), [1, 2, 3], [], ["b"])
    record = r.diagnose_marginal("b", bins=2)
    assert record["avg_x"] == [0, 0.5, 0.5, 1]
    assert record["avg_width"] == [2, 2, 2, 2]


def test_width_curve_on_a_frame_and_a_list_of_names(rng):
    x = rng.normal(size=(50, 2))
    r = evaluated(
        pd.DataFrame(x, columns=["a", "b"]),
        np.arange(50.0),
        [3],
        [
            "a",
            "b",
        ],
    )
    r.feature_names = ["a", "b"]  # a plain list works too
    frame_record = r.diagnose_marginal("b")
    r.test_x = x
    assert frame_record["avg_width"] == r.diagnose_marginal("b")["avg_width"]
    assert len(frame_record["avg_x"]) == 20


def test_first_column_of_a_repeated_name_and_default_names():
    x = np.array([[0.0, 5.0], [1.0, 7.0]])
    r = evaluated(x, [1, 2], [], ["v", "v"])
    assert r.diagnose_marginal("v", bins=1)["avg_x"] == [0, 1]
    r.feature_names = []
    assert r.diagnose_marginal("x1", bins=1)["avg_x"] == [5, 7]


def test_second_feature_returns_none_without_checking_anything():
    assert evaluated(None, [], []).diagnose_marginal("nope", "other", bins=-1) is None


@pytest.mark.parametrize(
    "names, feature, bins, error, match",
    [
        (["v", "u"], "v", 0, ValueError, "bins must be between 1 and 2147483647; got 0"),
        (["v", "u"], "v", -3, ValueError, "bins must be between 1 and"),
        (["v", "u"], "v", 10**30, ValueError, "bins must be between 1 and 2147483647"),
        (["v", "u"], "v", 2.0, TypeError, r"bins must be an integer; got 2.0 \(float\)"),
        (
            ["v", "u"],
            "w",
            10,
            IndexError,
            r"^feature_0: 'w' is not in feature_names \['v', 'u'\]$",
        ),
        (["v", "u"], 0, 10, IndexError, r"^feature_0: 0 is not in feature_names \['v', 'u'\]$"),
        (
            [],
            "v",
            10,
            IndexError,
            r"^feature_0: 'v' is not in feature_names \['x0', 'x1'\]; feature_names were not "
            r"given, so the names are x0, x1, \.\.\.: pass feature_names to use the column "
            r"labels of test_x$",
        ),
        # Names set after evaluate that label the frame's columns in another order.
        (
            ["u", "v"],
            "u",
            10,
            ValueError,
            r"^the columns of test_x come in another order than feature_names: 'u' is name 0 of "
            r"feature_names but column 1 of test_x",
        ),
    ],
    ids=[
        "zero-bins",
        "negative-bins",
        "huge-bins",
        "float-bins",
        "unknown-name",
        "position",
        "frame-label-without-names",
        "names-in-another-order",
    ],
)
def test_width_curve_errors(names, feature, bins, error, match):
    r = evaluated(pd.DataFrame(np.zeros((3, 2)), columns=["v", "u"]), [1, 1, 1], [], names)
    with pytest.raises(error, match=match):
        r.diagnose_marginal(feature, bins=bins)


def test_views_need_an_evaluated_regressor():
    r = trustband.ResidualConformalRegressor(None)
    with pytest.raises(AttributeError):
        r.diagnose_psi(1.0)
    with pytest.raises(AttributeError):
        r.diagnose_marginal("x0")
