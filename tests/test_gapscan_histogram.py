"""HistogramDetector: the one- and two-feature bin searches, against the numpy steps and on the
worked examples, and end to end through fit."""

import os
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from velto.diagnoser import gapscan

sys.path.insert(0, os.path.dirname(__file__))
import gapscan_reference as ref  # noqa: E402
from test_gapscan_tree import planted, same  # noqa: E402


def searched(min_support=1, n_bins=10, sign=-1, threshold=0.0, fidx=(0,)):
    """A detector set up as the hook leaves it before the search, for calling a search directly."""
    d = gapscan.HistogramDetector(LinearRegression(), min_support=min_support, n_bins=n_bins)
    d._sign, d.threshold, d.fidx = sign, threshold, list(fidx)
    return d


def reference_settings(d):
    return ref.Settings(d, d.fidx, d.threshold)


DTYPES = {"f64": float, "int": np.int64, "f32": np.float32}


def hook_and_reference(rng, dtype, fnames, mode):
    """The histogram hook run on planted data, and numpy's steps on the same data."""
    model, train_x, train_y, test_x, test_y = planted(rng, n=500, dtype=DTYPES[dtype])
    d = gapscan.HistogramDetector(model, mode=mode, min_support=15, n_bins=7, threshold_ratio=1.05)
    d._fit(train_x, train_y, test_x, test_y, fnames)
    r = gapscan.BaseDetector(model, mode=mode, min_support=15, n_bins=7, threshold_ratio=1.05)
    expected = ref.histogram_fit(r, train_x, train_y, test_x, test_y, fnames)
    return d, expected


@pytest.mark.parametrize("dtype", list(DTYPES))
@pytest.mark.parametrize(
    "fnames", [["X1"], ["X0", "X1"], ["X2", "X0", "X1"]], ids=["one", "two", "three-names"]
)
@pytest.mark.parametrize("mode", ["Overfit", "Underfit"])
def test_hook_matches_numpy_steps(rng, dtype, fnames, mode):
    d, expected = hook_and_reference(rng, dtype, fnames, mode)
    assert same(d.detected_region, expected["detected_region"])
    assert same(d.rule_list, expected["rule_list"])
    assert [type(r["values"]) for r in d.rule_list] == [
        type(r["values"]) for r in expected["rule_list"]
    ]
    np.testing.assert_array_equal(d.bins1d, expected["bins1d"])
    assert d.bins1d.dtype == expected["bins1d"].dtype


@pytest.mark.parametrize("dtype", list(DTYPES))
@pytest.mark.parametrize("fnames", [["X0", "X1"], ["X2", "X0", "X1"]], ids=["two", "three-names"])
@pytest.mark.parametrize("mode", ["Overfit", "Underfit"])
def test_two_feature_bin_statistics_match_numpy_steps(rng, dtype, fnames, mode):
    d, expected = hook_and_reference(rng, dtype, fnames, mode)
    assert same(d.bin_stats, expected["bin_stats"])


@pytest.mark.parametrize("dtype", list(DTYPES))
@pytest.mark.parametrize("fnames", [["X1"], ["X1", "X0"]], ids=["one", "two"])
def test_fit_measures_like_numpy(rng, dtype, fnames):
    model, train_x, train_y, test_x, test_y = planted(rng, n=500, dtype=DTYPES[dtype])
    d = gapscan.HistogramDetector(model, min_support=15, n_bins=7, threshold_ratio=1.05)
    out = d.fit(train_x, train_y, test_x, test_y, fnames)
    r = gapscan.BaseDetector(model, min_support=15, n_bins=7, threshold_ratio=1.05)
    hook = ref.histogram_fit(r, train_x, train_y, test_x, test_y, fnames)
    stats, table = ref.measure(r, train_x, train_y, test_x, test_y, hook)
    assert isinstance(out, pd.DataFrame)
    pd.testing.assert_frame_equal(out, table)
    assert len(d.detected_region_stats) == len(stats)
    assert [list(ours) for ours in d.detected_region_stats] == [list(t) for t in stats]
    np.testing.assert_equal(d.detected_region_stats, stats)


def test_planted_overfit_region_is_the_first_row(rng):
    model, train_x, train_y, test_x, test_y = planted(rng, n=3000)
    d = gapscan.HistogramDetector(model, min_support=50)
    table = d.fit(train_x, train_y, test_x, test_y, ["X0"])
    assert list(table.columns) == ["[X0", "X0)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert 1.9 <= table.iloc[0]["[X0"] <= 2.1 and 3.9 <= table.iloc[0]["X0)"] <= 4.1
    assert table.iloc[0]["Gap"] >= d.threshold
    # Seen the other way round, no underfit region reaches into the planted band.
    u = gapscan.HistogramDetector(model, mode="Underfit", min_support=50)
    under = u.fit(train_x, train_y, test_x, test_y, ["X0"])
    assert isinstance(under, pd.DataFrame)
    assert not ((under["[X0"] < 4) & (under["X0)"] > 2)).any()
    assert (under["Gap"] <= u.threshold).all()


# ------------------------------------------------------------------------------------------
# One-feature pass: worked examples


def test_three_distinct_values_make_three_bins():
    d = searched(threshold=1e9)
    test = np.array([0.0, 1.0, 2.0, 2.0])
    regions, rules, edges = d._fit1d(np.array([0.0]), test, np.array([0.0]), np.zeros(4))
    np.testing.assert_array_equal(edges, np.histogram(test, bins=3)[1])
    assert len(rules) == 3


def test_single_valued_column_keeps_its_bin_rule():
    d = searched(min_support=2, threshold=0)
    test = np.array([5.0, 5.0])
    # Training rows at 4.6 (inside [4.5, 5.5)) and 5.5 (outside).
    regions, rules, edges = d._fit1d(
        np.array([4.6, 5.5]), test, np.array([1.0, 9.0]), np.array([3.0, 3.0])
    )
    np.testing.assert_array_equal(edges, [4.5, 5.5])
    assert regions == [{"lb1": 5.0, "ub1": 5.0}]
    assert rules == [{"splits": {"f0": {"lb": 4.5, "ub": 5.5}}, "values": 2.0, "counts": 2}]


def test_flagged_bins_merge_and_weak_support_is_dropped():
    # Ten bins of width 1 over [0, 10]; bins 2 and 3 hold 20 and 15 test rows with gap 1, bin 5
    # holds 25; every other bin one test row with gap 0.
    counts = [1, 1, 20, 15, 1, 25, 1, 1, 1, 1]
    test = [b + 0.5 for b, n in enumerate(counts) for _ in range(n)]
    train = [b + 0.5 for b in range(len(counts))]
    test[0], test[-1] = 0.0, 10.0
    test = np.array(test)
    test_score = np.where((test >= 2) & (test < 4) | (test >= 5) & (test < 6), 1.0, 0.0)
    d = searched(min_support=30, threshold=1.0)
    regions, rules, edges = d._fit1d(np.array(train), test, np.zeros(len(train)), test_score)
    assert regions == [{"lb1": 2.0, "ub1": 4.0}]
    # The merged rule over both bins, then the other bins in bin order.
    assert rules[0] == {"splits": {"f0": {"lb": 2.0, "ub": 4.0}}, "values": 1.0, "counts": 35}
    assert [r["splits"]["f0"]["lb"] for r in rules[1:]] == [0.0, 1.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0]


def test_merged_value_is_measured_over_all_rows():
    test = np.array([0.5] * 10 + [1.5] * 30 + [2.0])
    test_score = np.array([4.0] * 10 + [0.0] * 30 + [9.0])
    d = searched(min_support=1, threshold=-1.0, sign=-1, n_bins=2)
    regions, rules, _ = d._fit1d(np.array([0.5, 1.5]), test, np.array([-2.0, -2.0]), test_score)
    assert regions == [{"lb1": 0.5, "ub1": 2.0}]
    assert rules[0]["values"] == np.mean(test_score) - (-2.0)


def test_bin_without_training_rows_has_gap_int_zero_and_flags_at_zero_threshold():
    test = np.array([0.0, 0.1, 1.9, 2.0])
    d = searched(min_support=1, threshold=0, n_bins=2)
    regions, rules, _ = d._fit1d(np.array([]), test, np.array([]), np.ones(4))
    assert regions == [{"lb1": 0.0, "ub1": 2.0}]
    # The merged rule keeps the integer 0 of a span without training rows.
    assert rules == [{"splits": {"f0": {"lb": 0.0, "ub": 2.0}}, "values": 0, "counts": 4}]
    assert type(rules[0]["values"]) is int


def test_bin_without_test_rows_is_never_flagged():
    # Training rows in the empty middle bin, whose gap would pass any threshold.
    d = searched(min_support=1, threshold=-1e9, n_bins=3)
    test = np.array([0.0, 0.1, 2.0])
    regions, rules, _ = d._fit1d(np.array([1.0, 1.1]), test, np.array([-5.0, -5.0]), np.ones(3))
    (middle,) = [r for r in rules if 0.5 < r["splits"]["f0"]["lb"] < 1.0]
    assert middle["counts"] == 0 and middle["values"] == 0 and type(middle["values"]) is int
    assert all(not (r["lb1"] < 1.3 and r["ub1"] > 0.7) for r in regions)


def test_training_values_outside_the_test_range_are_in_no_bin():
    test = np.array([0.0, 1.0])
    train = np.array([-5.0, 1.0, 7.0])
    d = searched(n_bins=1, threshold=1e9, sign=1)
    _, rules, _ = d._fit1d(train, test, np.array([100.0, 1.0, 100.0]), np.array([2.0, 2.0]))
    assert rules[0]["values"] == 1.0  # only the training value at the test maximum


# ------------------------------------------------------------------------------------------
# Two-feature pass


def test_two_feature_bins_records_and_quantiles(rng):
    train = np.column_stack([[-1.0, 0.5, 3.0, 9.0], [0.0, 1.0, 2.0, 3.0]])
    test = np.column_stack([[0.0, 0.5, 1.0, 2.0], [0.0, 5.0, 10.0, 20.0]])
    d = searched(n_bins=2, threshold=-1e9, fidx=(0, 1))
    regions, rules, edges = d._fit2d(train, test, np.zeros(4), np.ones(4))
    np.testing.assert_array_equal(edges, [0.0, 1.0, 2.0])
    assert d.bin_stats == [
        {"lb1": 0.0, "ub1": 1.0, "lb2": 0.0, "ub2": 5.0, "support": 2},
        {"lb1": 1.0, "ub1": 2.0, "lb2": 10.0, "ub2": 20.0, "support": 2},
    ]
    # Training rows below and above the test range join the end bins.
    assert rules[0]["splits"]["f0"] == {"lb": 0.0, "ub": 1.0}
    assert all(set(r) == {"lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"} for r in regions)
    first = [r for r in regions if r["lb1"] == 0.0]
    assert first and first[0]["lb2q"] == 0.0 and first[-1]["ub2q"] == 100.0


def test_empty_first_feature_bin_has_nan_stats_and_no_rules():
    test = np.column_stack([[0.0, 0.1, 2.9, 3.0], [1.0, 2.0, 3.0, 4.0]])
    train = np.column_stack([[1.5, 1.6], [1.0, 1.0]])
    d = searched(n_bins=3, fidx=(0, 1))
    _, rules, _ = d._fit2d(train, test, np.zeros(2), np.zeros(4))
    middle = d.bin_stats[1]
    assert middle["support"] == 0 and np.isnan(middle["lb2"]) and np.isnan(middle["ub2"])
    assert type(middle["lb2"]) is float
    assert {r["splits"]["f0"]["lb"] for r in rules} == {0.0, 2.0}


# ------------------------------------------------------------------------------------------
# Classifier and errors


def test_classifier_overfit_flags_lower_test_accuracy(rng):
    x = rng.uniform(0, 10, size=(600, 2))
    y = (x[:, 0] > 5).astype(int)
    model = LogisticRegression().fit(x, y)
    test_y = y.copy()
    flip = (x[:, 1] >= 2) & (x[:, 1] < 4)
    test_y[flip] = 1 - test_y[flip]
    d = gapscan.HistogramDetector(model, min_support=20)
    table = d.fit(x, y, x, test_y, ["X1"])
    assert table.iloc[0]["Gap"] <= d.threshold < 0
    assert 1.9 <= table.iloc[0]["[X1"] <= 2.1


@pytest.mark.parametrize("n_bins, error", [(0, ValueError), (-1, ValueError)])
def test_bad_bin_counts_raise_numpys_error(rng, n_bins, error):
    model, *data = planted(rng, n=50)
    d = gapscan.HistogramDetector(model, n_bins=n_bins)
    with pytest.raises(error):
        d.fit(*data, ["X0"])
