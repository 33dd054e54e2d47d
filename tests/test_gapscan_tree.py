"""TreeDetector: the tree fitted to the nearest-neighbour gap, its leaf rules and regions."""

import math
import os
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeClassifier

from conftest import straddled_split
from model_stubs import Returns
from velto.diagnoser import gapscan
from unchanged import leaves_unchanged

sys.path.insert(0, os.path.dirname(__file__))
import gapscan_reference as ref  # noqa: E402


def same(a, b):
    """Equal records: same keys in the same order, equal numbers (NaN equals NaN), and a gap
    that is the integer 0 on one side is the integer 0 on the other."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(map(same, a, b))
    if (type(a) is int) != (type(b) is int):
        return False
    return a == b or (a != a and b != b)


def planted(rng, n=600, noise=3.0, dtype=float, p=3):
    """A linear target; test rows with X0 in [2, 4) get extra noise: the model overfits there."""
    train_x = rng.uniform(0, 10, size=(n, p)).astype(dtype)
    test_x = rng.uniform(0, 10, size=(n, p)).astype(dtype)
    train_y = train_x[:, 0] * 2.0 + rng.normal(0, 0.1, n)
    test_y = test_x[:, 0] * 2.0 + rng.normal(0, 0.1, n)
    band = (test_x[:, 0] >= 2) & (test_x[:, 0] < 4)
    test_y[band] += rng.normal(0, noise, band.sum())
    model = LinearRegression().fit(train_x, train_y)
    return model, train_x, train_y, test_x, test_y


def run_both(d, data, fnames):
    model, train_x, train_y, test_x, test_y = data
    threshold = d.threshold
    d._fit(train_x, train_y, test_x, test_y, fnames)
    expected = ref.tree_fit(
        d, d.tree_estimator.tree_, train_x, train_y, test_x, test_y, fnames, threshold
    )
    return expected


@pytest.mark.parametrize(
    "fnames",
    [["X0"], ["X0", "X1"], ["X1", "X0"], ["X2", "X2"]],
    ids=["one", "two", "swapped", "repeated"],
)
@pytest.mark.parametrize("mode", ["Overfit", "Underfit"])
@pytest.mark.parametrize("dtype", [float, np.int64, np.float32], ids=["f64", "int", "f32"])
def test_tree_search_matches_numpy_steps(rng, fnames, mode, dtype):
    data = planted(rng, dtype=dtype)
    d = gapscan.TreeDetector(data[0], mode=mode, max_depth=3, min_support=20, threshold_ratio=1.1)
    expected = run_both(d, data, fnames)
    assert same(d.rule_list, expected["rule_list"])
    # Gaps are the objects numpy makes: float64 for float64 and integer scores.
    assert [type(r["values"]) for r in d.rule_list] == [
        type(r["values"]) for r in expected["rule_list"]
    ]
    assert same(d.detected_region, expected["detected_region"])
    assert d.fidx == expected["fidx"]


@pytest.mark.parametrize("dtype", [np.float32, np.float16], ids=["float32", "float16"])
@pytest.mark.parametrize(
    "front_end, erring, gap",
    [(gapscan.OverFit, "test", 9.0), (gapscan.UnderFit, "train", -9.0)],
    ids=["overfit", "underfit"],
)
def test_tree_regions_on_narrow_floats_hold_their_leaf_rows(dtype, front_end, erring, gap):
    x, y, a = straddled_split(dtype)
    labels = {"test": np.zeros(120), "train": np.zeros(120)}
    labels[erring] = y
    d = front_end(
        Returns(lambda rows: np.zeros(len(rows))),
        feature_names=["a", "b"],
        method="tree",
        threshold_ratio=1.1,
        min_support=5,
    )
    d.fit(x, labels["train"], x, labels["test"])
    top = d.diagnose_result("a")["data"].iloc[0]
    # The flagged leaf starts between a and the next value: the row at a is the other leaf's.
    assert top["[a"] > a and dtype(top["[a"]) == a
    assert top[["#Test", "#Train", "Gap"]].tolist() == [60, 60, gap]


def test_underfit_tree_on_float32_diabetes_counts_rows_as_the_tree_splits():
    # A training row lies at -1.5661563873291016, just below the leaf's lower bound
    # -1.5661563277244568 (which rounds onto it in float32): counted in, the leaf of 2 training
    # rows would hold 3 and show a gap of -65.75, flagged as underfit; without it the gap is +200.
    d = load_diabetes()
    x = StandardScaler().fit_transform(d.data).astype(np.float32)
    xtr, xte, ytr, yte = train_test_split(x, d.target, test_size=0.5, random_state=0)
    model = GradientBoostingRegressor(random_state=0, n_estimators=50).fit(xtr, ytr)
    u = gapscan.UnderFit(
        model,
        feature_names=list(d.feature_names),
        method="tree",
        threshold_ratio=1.05,
        min_support=5,
    )
    u.fit(xtr, ytr, xte, yte)
    assert u.diagnose_result("s1")["data"] == "No Underfit regions detected."


def test_planted_overfit_region_is_found_first(rng):
    data = planted(rng, n=2000)
    d = gapscan.TreeDetector(data[0], max_depth=3, min_support=50)
    d._fit(*data[1:], ["X0"])
    top = d.detected_region[0]
    assert list(top) == ["lb1", "ub1", "MSE", "Support"]
    assert 1.5 <= top["lb1"] <= 2.5 and 3.0 <= top["ub1"] <= 4.5
    assert top["MSE"] >= d.threshold


@pytest.mark.parametrize("mode", ["Overfit", "Underfit"])
def test_two_feature_keys_and_sign_order(rng, mode):
    data = planted(rng, n=1500)
    d = gapscan.TreeDetector(data[0], mode=mode, max_depth=4, min_support=10, threshold_ratio=1.05)
    d._fit(*data[1:], ["X0", "X1"])
    regions = d.detected_region
    assert regions
    assert {tuple(region) for region in regions} == {("lb1", "lb2", "ub1", "ub2", "MSE", "Support")}
    keys = [d._sign * r["MSE"] for r in regions]
    assert max(keys) <= d._sign * d.threshold
    assert keys == sorted(keys)


def test_every_rule_carries_the_box_gap_and_the_tree_count(rng):
    data = planted(rng)
    d = gapscan.TreeDetector(data[0], max_depth=2, min_support=20)
    d._fit(*data[1:], ["X0"])
    tree = d.tree_estimator.tree_
    leaves = np.where(tree.feature == -2)[0]
    assert [r["counts"] for r in d.rule_list] == list(tree.n_node_samples[leaves])
    # The box gap of every rule, never the leaf's mean of score_diff.
    assert all(
        not math.isclose(r["values"], tree.value[leaf, 0, 0])
        for r, leaf in zip(d.rule_list, leaves)
    )


@pytest.mark.parametrize(
    "fnames, keys",
    [
        (["X0"], ["lb1", "ub1", "MSE", "Support"]),
        (["X0", "X1"], ["lb1", "lb2", "ub1", "ub2", "MSE", "Support"]),
    ],
    ids=["one", "two"],
)
def test_tree_without_a_split_spans_the_whole_test_range(rng, fnames, keys):
    data = planted(rng, n=30)
    d = gapscan.TreeDetector(data[0], min_support=30, threshold=-1e9)
    d._fit(*data[1:], fnames)
    assert len(d.rule_list) == 1 and d.rule_list[0]["splits"] == {}
    assert d.rule_list[0]["counts"] == 30
    _, train_x, train_y, test_x, test_y = data
    gap = np.mean((test_y - data[0].predict(test_x)) ** 2) - np.mean(
        (train_y - data[0].predict(train_x)) ** 2
    )
    assert d.rule_list[0]["values"] == gap
    (region,) = d.detected_region
    assert list(region) == keys
    # every interval spans its test column
    assert [(region["lb%d" % k], region["ub%d" % k]) for k in range(1, len(fnames) + 1)] == [
        (test_x[:, j].min(), test_x[:, j].max()) for j in range(len(fnames))
    ]
    assert region["Support"] == 30


def test_leaf_box_closes_only_at_the_test_maximum():
    # One split at 1.5; training rows at the test maximum 3 and beyond it.
    train_x = np.array([[0.0], [1.0], [2.0], [3.0], [4.0]])
    test_x = np.array([[0.0], [1.0], [2.0], [3.0]])
    model = LinearRegression().fit(train_x, [0.0, 0, 0, 0, 0])

    d = gapscan.TreeDetector(model, min_support=1, threshold=-1e9)
    d._dfs = lambda tree, node, rule: iter(
        [
            {"splits": {"f0": {"lb": 1.0, "ub": 3.0}}, "values": 0.0, "counts": 2},
            {"splits": {"f0": {"lb": 1.0, "ub": 2.0}}, "values": 0.0, "counts": 1},
        ]
    )
    train_y = np.array([0.0, 1.0, 1.0, 1.0, 100.0])
    test_y = np.array([0.0, 3.0, 3.0, 3.0])
    d._fit(train_x, train_y, test_x, test_y, ["X0"])
    pred = model.predict(train_x)
    # [1, 3] closed at the test top: training rows 1, 2, 3, not 4.
    assert d.rule_list[0]["values"] == np.mean((3 - model.predict(test_x[1:])) ** 2) - np.mean(
        (train_y[1:4] - pred[1:4]) ** 2
    )
    # [1, 2) open.
    assert d.rule_list[1]["values"] == (3 - model.predict(test_x[1:2])[0]) ** 2 - (1 - pred[1]) ** 2


def test_leaf_without_training_rows_gets_integer_zero():
    train_x = np.array([[0.0], [1.0]])
    test_x = np.array([[0.0], [1.0], [5.0], [6.0]])
    model = LinearRegression().fit(train_x, [0.0, 1.0])
    d = gapscan.TreeDetector(model, min_support=1, threshold=0)
    d._dfs = lambda tree, node, rule: iter(
        [{"splits": {"f0": {"lb": 4.0, "ub": np.inf}}, "values": 0.5, "counts": 2}]
    )
    d._fit(train_x, [0.0, 1.0], test_x, [0.0, 1.0, 9.0, 9.0], ["X0"])
    assert d.rule_list[0]["values"] == 0 and type(d.rule_list[0]["values"]) is int
    # Zero passes a zero threshold: the leaf is flagged, its box clamped to the test range.
    assert d.detected_region == [{"lb1": 4.0, "ub1": 6.0, "MSE": 0, "Support": 2}]


def test_equal_gaps_keep_the_walk_order():
    model = LinearRegression().fit([[0.0], [1.0]], [0.0, 0.0])
    d = gapscan.TreeDetector(model, min_support=1, threshold=-1e9)
    rules = [
        {"splits": {"f0": {"lb": lo, "ub": lo + 1.0}}, "values": 0.0, "counts": 7}
        for lo in (5.0, 1.0, 3.0)
    ]
    d._dfs = lambda tree, node, rule: iter(rules)
    train_x = np.array([[9.0]])
    d._fit(train_x, [0.0], np.array([[1.5], [3.5], [5.5], [9.0]]), [0.0] * 4, ["X0"])
    assert [r["ub1"] for r in d.detected_region] == [6.0, 2.0, 4.0]


@pytest.mark.parametrize("fnames", [[], ["X0", "X1", "X2"]], ids=["none", "three"])
def test_more_than_two_features_raise_and_store_nothing(rng, fnames):
    data = planted(rng, n=50)
    # Refused before the model is called and before anything is stored.
    data[0].predict = lambda x: pytest.fail("the model was called before the columns were checked")
    d = gapscan.TreeDetector(data[0])
    with leaves_unchanged(d, ValueError, "^Only Support at most two slicing features.$"):
        d._fit(*data[1:], fnames)


def test_dfs_is_a_lazy_walk_of_a_fitted_tree():
    x = np.array([[0.0], [1.0], [2.0], [3.0]])
    tree = DecisionTreeClassifier(max_depth=1).fit(x, [0, 0, 1, 1]).tree_
    d = gapscan.TreeDetector(LinearRegression())
    walk = d._dfs(tree, 0, {})
    assert iter(walk) is walk
    rules = list(walk)
    assert [r["splits"] for r in rules] == [
        {"f0": {"ub": 1.5, "lb": -np.inf}},
        {"f0": {"lb": 1.5, "ub": np.inf}},
    ]
    assert [r["counts"] for r in rules] == [2, 2]


class Doubler:
    """A regressor that takes any matrix: twice its first column, read by position."""

    _estimator_type = "regressor"

    def predict(self, x):
        return 2.0 * np.asarray(x)[:, 0]


def test_dataframe_input_gives_the_same_regions(rng):
    _, train_x, train_y, test_x, test_y = planted(rng)
    cols = ["a", "b", "c"]
    frames = (
        pd.DataFrame(train_x, columns=cols, index=rng.permutation(len(train_x))),
        pd.DataFrame(test_x, columns=cols, index=rng.permutation(len(test_x))),
    )
    d_arr = gapscan.TreeDetector(Doubler(), min_support=20)
    d_df = gapscan.TreeDetector(Doubler(), min_support=20)
    d_arr._fit(train_x, train_y, test_x, test_y, ["X0", "X1"])
    d_df._fit(
        frames[0],
        pd.Series(train_y, index=frames[0].index),
        frames[1],
        pd.Series(test_y, index=frames[1].index),
        ["X0", "X1"],
    )
    assert d_df.detected_region
    assert same(d_df.rule_list, d_arr.rule_list)
    assert same(d_df.detected_region, d_arr.detected_region)
