"""Tree searches of frailscan: the leaf walk, TreeSlicing and EnsembleTreeSlicing."""

import gc
import inspect
import math
import weakref

import numpy as np
import pandas as pd
import pytest
import xgboost
from sklearn.linear_model import LinearRegression, LogisticRegression

import velto.diagnoser.frailscan as fs
from conftest import straddled_split
from unchanged import leaves_unchanged
from model_stubs import Neither, Returns

INF = math.inf


# ---------------------------------------------------------------- fixtures


@pytest.fixture
def planted():
    """Regression data whose model is bad where X1 > 0.7 (and only there)."""
    rng = np.random.default_rng(3)
    x = rng.uniform(0, 1, (3000, 3))
    y = x[:, 0] + (x[:, 1] > 0.7) * rng.normal(0, 1, 3000)
    model = LinearRegression().fit(x, x[:, 0])
    scores = (y - model.predict(x)) ** 2
    return x, y, model, scores


@pytest.fixture
def classified():
    """A classifier that is wrong on about half the rows where X0 < 0.3, right elsewhere."""
    rng = np.random.default_rng(4)
    x = rng.uniform(0, 1, (2000, 2))
    y = (x[:, 1] > 0.5).astype(int)
    model = LogisticRegression().fit(x, y)
    flip = (x[:, 0] < 0.3) & (rng.uniform(size=2000) < 0.5)
    y_seen = np.where(flip, 1 - y, y)
    scores = (y_seen == model.predict(x)).astype(int)
    return x, y_seen, model, scores


def make_ensemble(*args, **kwargs):
    """An EnsembleTreeSlicing whose booster runs on one thread: the tests' trees are small, and
    XGBoost's thread pool only adds waiting on a busy machine."""
    slicer = fs.EnsembleTreeSlicing(*args, **kwargs)
    if hasattr(slicer, "tree_estimator"):
        slicer.tree_estimator.set_params(n_jobs=1)
    return slicer


def box_rows(x_cols, splits):
    """Rows inside a rule's box, lb <= v < ub on every named feature."""
    inside = np.ones(len(x_cols), dtype=bool)
    for key, b in splits.items():
        v = x_cols[:, int(key[1:])]
        inside &= (v >= b["lb"]) & (v < b["ub"])
    return inside


def node_table(feature, threshold, left, right, value, counts=None):
    cols = {
        "feature": feature,
        "threshold": threshold,
        "children_left": left,
        "children_right": right,
        "value": value,
    }
    if counts is not None:
        cols["n_node_samples"] = counts
    return pd.DataFrame(cols)


# ---------------------------------------------------------------- the leaf walk

ONE_SPLIT = node_table(
    [0, -2, -2], [2.5, -2, -2], [1, -1, -1], [2, -1, -1], [9.0, 0.1, -0.3], [10, 4, 6]
)
NESTED = node_table(
    [0, 0, -2, -2, -2],
    [5, 2, -2, -2, -2],
    [1, 3, -1, -1, -1],
    [4, 2, -1, -1, -1],
    [0, 0, 1.0, 2.0, 3.0],
    [9, 5, 2, 3, 4],
)
F1_THEN_F0 = node_table(
    [1, 0, -2, -2, -2],
    [7, 3, -2, -2, -2],
    [1, 2, -1, -1, -1],
    [4, 3, -1, -1, -1],
    [0, 0, 1.0, 2.0, 3.0],
    [9, 5, 2, 3, 4],
)
OUTSIDE = node_table(
    [0, 0, -2, -2, -2],
    [5, 9, -2, -2, -2],
    [1, 3, -1, -1, -1],
    [4, 2, -1, -1, -1],
    [0, 0, 1.0, 2.0, 3.0],
    [9, 5, 2, 3, 4],
)


@pytest.mark.parametrize(
    "table, expected",
    [
        (
            ONE_SPLIT,
            [({"f0": {"ub": 2.5, "lb": -INF}}, 0.1, 4), ({"f0": {"lb": 2.5, "ub": INF}}, -0.3, 6)],
        ),
        (
            NESTED,
            [
                ({"f0": {"ub": 2, "lb": -INF}}, 2.0, 3),
                ({"f0": {"ub": 5, "lb": 2}}, 1.0, 2),
                ({"f0": {"lb": 5, "ub": INF}}, 3.0, 4),
            ],
        ),
        (
            F1_THEN_F0,
            [
                ({"f1": {"ub": 7, "lb": -INF}, "f0": {"ub": 3, "lb": -INF}}, 1.0, 2),
                ({"f1": {"ub": 7, "lb": -INF}, "f0": {"lb": 3, "ub": INF}}, 2.0, 3),
                ({"f1": {"lb": 7, "ub": INF}}, 3.0, 4),
            ],
        ),
        (
            OUTSIDE,
            [
                ({"f0": {"ub": 5, "lb": -INF}}, 2.0, 3),
                ({"f0": {"ub": 5, "lb": 9}}, 1.0, 2),
                ({"f0": {"lb": 5, "ub": INF}}, 3.0, 4),
            ],
        ),
    ],
    ids=["one-split", "same-feature-twice", "f1-then-f0", "split-outside-bounds"],
)
def test_walk_yields_leaf_boxes_left_to_right_with_entry_order(table, expected):
    records = list(fs.TreeSlicing._dfs(None, table, 0, {}))
    assert [r["splits"] for r in records] == [e[0] for e in expected]
    # dict equality ignores order; the bounds' entry order tells which way the path first went
    assert [[list(b) for b in r["splits"].values()] for r in records] == [
        [list(b) for b in e[0].values()] for e in expected
    ]
    assert [list(r["splits"]) for r in records] == [list(e[0]) for e in expected]
    assert [r["values"] for r in records] == [e[1] for e in expected]
    assert [r["counts"] for r in records] == [e[2] for e in expected]
    assert all(type(r["counts"]) is int for r in records)
    # the ensemble's walk is the same walk without counts
    plain = list(fs.EnsembleTreeSlicing.dfs(None, table.drop(columns="n_node_samples"), 0, {}))
    assert plain == [{"splits": r["splits"], "values": r["values"]} for r in records]


def test_walk_from_a_leaf_yields_the_given_rule_itself_and_copies_otherwise():
    rule = {}
    (only,) = fs.TreeSlicing._dfs(None, ONE_SPLIT, 1, rule)
    assert only["splits"] is rule and only == {"splits": {}, "values": 0.1, "counts": 4}

    given = {"f0": {"lb": 1.0, "ub": 3.0}, "f1": {"ub": 8.0, "lb": 0.0}}
    left, right = fs.TreeSlicing._dfs(None, ONE_SPLIT, 0, given)
    assert left["splits"] == {"f0": {"lb": 1.0, "ub": 2.5}, "f1": {"ub": 8.0, "lb": 0.0}}
    assert right["splits"] == {"f0": {"lb": 2.5, "ub": 3.0}, "f1": {"ub": 8.0, "lb": 0.0}}
    left["splits"]["f1"]["lb"] = -1.0
    assert right["splits"]["f1"]["lb"] == 0.0 and given["f1"]["lb"] == 0.0
    assert given == {"f0": {"lb": 1.0, "ub": 3.0}, "f1": {"ub": 8.0, "lb": 0.0}}


def test_walk_reads_a_fitted_scikit_learn_tree(planted):
    x, _, _, scores = planted
    from sklearn.tree import DecisionTreeRegressor

    tree = DecisionTreeRegressor(max_depth=3, min_samples_leaf=30).fit(x[:, :2], scores).tree_
    records = list(fs.TreeSlicing._dfs(None, tree, 0, {}))
    leaves = np.flatnonzero(tree.feature == -2)
    assert len(records) == len(leaves)
    assert sorted(r["values"] for r in records) == sorted(tree.value[leaves, 0, 0])
    assert sum(r["counts"] for r in records) == len(x)


@pytest.mark.parametrize(
    "table, error",
    [
        (node_table([0, -2], [1.0, -2], [1, -1], [5, -1], [0.0, 1.0], [2, 1]), IndexError),
        (node_table([0, 0], [1.0, 2.0], [1, 0], [1, 0], [0.0, 1.0], [2, 1]), ValueError),
        (
            node_table([0, -2, -2], [1.0, -2, -2], [1, -1, -1], [2, -1, -1], [0.0, 1.0, 2.0]),
            KeyError,
        ),
        ({"feature": [0, -2, -2], "threshold": [1.0, -2, -2], "value": [0.0, 1.0, 2.0]}, KeyError),
    ],
    ids=["child-outside", "cycle", "no-counts-column", "no-children-columns"],
)
def test_walk_of_a_table_that_is_not_a_tree_fails_on_iteration(table, error):
    walk = fs.TreeSlicing._dfs(None, table, 0, {})  # nothing is read yet
    with pytest.raises(error):
        list(walk)


def test_walk_of_a_leaf_needs_no_children_columns():
    table = {"feature": [-2], "threshold": [-2.0], "value": [[[4.0]]], "n_node_samples": [[7]]}
    assert list(fs.TreeSlicing._dfs(None, table, 0, {})) == [
        {"splits": {}, "values": 4.0, "counts": 7}
    ]


# ---------------------------------------------------------------- TreeSlicing


def test_tree_leaves_are_the_regression_tree_means_and_weak_leaves_are_clamped(planted):
    x, y, model, scores = planted
    slicer = fs.TreeSlicing(model, max_depth=3, min_support=50)
    slicer._fit(x, y, scores, ["X1", "X1"])
    assert slicer.fidx == [1] and slicer.feature_names == ["X0", "X1", "X2"]
    assert slicer.threshold == pytest.approx(slicer.threshold_ratio * scores.mean())
    cols = x[:, [1]]
    assert sum(r["counts"] for r in slicer.rule_list) == len(x)
    inside = [box_rows(cols, rule["splits"]) for rule in slicer.rule_list]
    assert [rule["counts"] for rule in slicer.rule_list] == [rows.sum() for rows in inside]
    assert min(rule["counts"] for rule in slicer.rule_list) >= 50
    assert [rule["values"] for rule in slicer.rule_list] == pytest.approx(
        [scores[rows].mean() for rows in inside], rel=1e-9
    )
    weak = [r for r in slicer.rule_list if -r["values"] <= -slicer.threshold]
    assert len(slicer.weak_region) == len(weak) > 0
    lo, hi = x[:, 1].min(), x[:, 1].max()
    # Each weak leaf clamped to the column's range, in the planted region.
    assert slicer.weak_region == [
        {
            "lb1": max(rule["splits"]["f0"]["lb"], lo),
            "ub1": min(rule["splits"]["f0"]["ub"], hi),
        }
        for rule in weak
    ]
    assert [list(region) for region in slicer.weak_region] == [["lb1", "ub1"]] * len(weak)
    assert min(region["lb1"] for region in slicer.weak_region) >= 0.69
    assert slicer.weak_region[-1]["ub1"] == hi


def test_tree_two_features_keep_the_first_feature_first(planted):
    x, y, model, scores = planted
    slicer = fs.TreeSlicing(model, min_support=50)
    slicer._fit(x, y, scores, ["X2", "X1"])
    assert slicer.fidx == [2, 1]
    assert slicer.tree_estimator.n_features_in_ == 2
    ranges = [(x[:, c].min(), x[:, c].max()) for c in (2, 1)]
    regions = slicer.weak_region
    assert regions
    assert {tuple(region) for region in regions} == {("lb1", "lb2", "ub1", "ub2")}
    assert all(ranges[0][0] <= r["lb1"] <= r["ub1"] <= ranges[0][1] for r in regions)
    assert all(ranges[1][0] <= r["lb2"] <= r["ub2"] <= ranges[1][1] for r in regions)
    assert min(r["lb2"] for r in regions) >= 0.69  # the weakness lies in X1, the second feature
    rules = slicer.rule_list
    assert set().union(*(rule["splits"] for rule in rules)) <= {"f0", "f1"}
    assert [rule["counts"] for rule in rules] == [
        box_rows(x[:, [2, 1]], rule["splits"]).sum() for rule in rules
    ]


@pytest.mark.parametrize("fnames", [[], ["X0", "X1", "X2"]], ids=["none", "three"])
def test_tree_rejects_other_than_one_or_two_features_and_stores_nothing(planted, fnames):
    x, y, model, scores = planted
    slicer = fs.TreeSlicing(model)
    with leaves_unchanged(slicer, ValueError, "^Only Support at most two slicing features.$"):
        slicer._fit(x, y, scores, fnames)


def test_tree_unknown_name_fails_before_fidx(planted):
    x, y, model, scores = planted
    slicer = fs.TreeSlicing(model)
    with leaves_unchanged(slicer, ValueError):
        slicer._fit(x, y, scores, ["nope"])


def test_tree_threshold_is_fixed_at_the_first_fit(planted):
    x, y, model, scores = planted
    slicer = fs.TreeSlicing(model)
    slicer._fit(x, y, scores, ["X0"])
    first = slicer.threshold
    slicer._fit(x[:500], y[:500], scores[:500] * 10, ["X1"])
    assert slicer.threshold == first


def test_tree_single_leaf_spans_the_column_when_weak(planted):
    x, y, model, scores = planted
    slicer = fs.TreeSlicing(model, threshold=0.0, min_support=40)
    slicer._fit(x[:50], y[:50], scores[:50], ["X0", "X1"])
    (rule,) = slicer.rule_list
    assert rule["splits"] == {} and rule["counts"] == 50
    assert slicer.weak_region == [
        {
            "lb1": x[:50, 0].min(),
            "lb2": x[:50, 1].min(),
            "ub1": x[:50, 0].max(),
            "ub2": x[:50, 1].max(),
        }
    ]


def test_tree_classifier_leaf_value_is_the_share_of_correct_rows(classified):
    x, y, model, scores = classified
    slicer = fs.TreeSlicing(model, max_depth=2, min_support=40)
    assert type(slicer.tree_estimator).__name__ == "DecisionTreeClassifier"
    slicer._fit(x, y, scores, ["X0"])
    assert [rule["values"] for rule in slicer.rule_list] == pytest.approx(
        [scores[box_rows(x[:, [0]], rule["splits"])].mean() for rule in slicer.rule_list]
    )
    threshold = slicer.threshold_ratio * scores.mean()
    assert slicer.threshold == threshold
    assert slicer.weak_region and all(r["ub1"] <= 0.31 for r in slicer.weak_region)


@pytest.mark.parametrize(
    "make_scores, leaf_value",
    [
        (lambda s: np.ones_like(s), np.mean),
        # the share of rows holding the best value
        (lambda s: np.where(s == 1, 7.5, 2.0), lambda leaf: np.mean(leaf == 7.5)),
    ],
    ids=["one-class", "custom-values"],
)
def test_tree_classifier_takes_any_score_values(classified, make_scores, leaf_value):
    x, y, model, scores = classified
    custom = make_scores(scores)
    config = {
        "score_name": "S",
        "greater_is_better": True,
        "score_func": lambda a, b: np.ones(len(np.ravel(a))),
    }
    slicer = fs.TreeSlicing(model, min_support=40, score_config=config)
    slicer._fit(x, y, custom, ["X0"])
    assert [rule["values"] for rule in slicer.rule_list] == pytest.approx(
        [leaf_value(custom[box_rows(x[:, [0]], rule["splits"])]) for rule in slicer.rule_list]
    )


def test_tree_model_of_neither_kind_with_a_config_grows_a_regression_tree(planted):
    x, y, _, scores = planted
    config = {"score_name": "loss", "greater_is_better": False, "score_func": None}
    slicer = fs.TreeSlicing(Neither(), score_config=config, min_support=50)
    assert type(slicer.tree_estimator).__name__ == "DecisionTreeRegressor"
    slicer._fit(x, y, scores, ["X1"])
    assert slicer.weak_region


def test_tree_visualize_labels_splits_with_the_analysed_names(planted, monkeypatch):
    x, y, model, scores = planted
    slicer = fs.TreeSlicing(model, feature_names=["a", "b", "c"], min_support=50)
    slicer._fit(x, y, scores, ["c", "b"])
    calls = []
    real = fs.plot_tree
    monkeypatch.setattr(fs, "plot_tree", lambda *a, **k: calls.append(k) or real(*a, **k))
    assert slicer.visualize_tree(figsize=(8, 4)) is None
    assert calls == [{"filled": True, "feature_names": ["c", "b"]}]
    fig = fs.plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 4)
    texts = " ".join(t.get_text() for t in fig.axes[0].texts)
    assert "b <=" in texts


# ---------------------------------------------------------------- effect tables


def rule(values, **splits):
    return {"splits": {k: {"lb": lb, "ub": ub} for k, (lb, ub) in splits.items()}, "values": values}


def effects_of(all_rules, calibrate=True):
    slicer = fs.EnsembleTreeSlicing(LinearRegression())
    slicer.all_rules = all_rules
    slicer.split_calibration = calibrate
    slicer.right_inclusive = False
    slicer.transform_rules_to_effects()
    return slicer


def test_effects_group_rules_by_the_features_they_bound():
    # root f0 at 5: left child splits f1 at 2 (interaction), right child splits f0 at 8 (main)
    all_rules = [
        rule(1.0, f0=(-INF, 5.0), f1=(-INF, 2.0)),
        rule(2.0, f0=(-INF, 5.0), f1=(2.0, INF)),
        rule(3.0, f0=(5.0, 8.0)),
        rule(4.0, f0=(8.0, INF)),
        rule(0.5, f1=(-INF, 3.0), f0=(1.0, INF)),
        rule(10.0, f1=(6.0, INF)),
    ]
    slicer = effects_of(all_rules)
    assert slicer.max_effect_order == 2
    assert list(slicer.main_effect) == ["f0", "f1"]
    assert list(slicer.interaction) == ["f0 x f1"]
    inter = slicer.interaction["f0 x f1"]
    assert list(inter) == ["fidx", "value_table", "split_unique_list", "predict_func"]
    assert inter["fidx"] == [0, 1]
    np.testing.assert_array_equal(inter["split_unique_list"][0], [-INF, 1.0, 5.0, INF])
    np.testing.assert_array_equal(inter["split_unique_list"][1], [-INF, 2.0, 3.0, INF])
    np.testing.assert_array_equal(
        inter["value_table"], [[1.0, 2.0, 2.0], [1.5, 2.5, 2.0], [0.5, 0.5, 0.0]]
    )
    f0 = slicer.main_effect["f0"]
    np.testing.assert_array_equal(f0["split_unique_list"][0], [-INF, 5.0, 8.0, INF])
    np.testing.assert_array_equal(f0["value_table"], [0.0, 3.0, 4.0])
    f1 = slicer.main_effect["f1"]
    assert f1["fidx"] == [1]
    np.testing.assert_array_equal(f1["value_table"], [0.0, 10.0])


@pytest.mark.parametrize(
    "calibrate, points, second",
    [(True, 3, np.float32(0.1)), (False, 4, 0.1)],
    ids=["float32", "float64"],
)
def test_effect_grid_merges_thresholds_equal_in_float32(calibrate, points, second):
    a = 0.1
    b = np.nextafter(0.1, 1.0)  # same float32 value, different double
    slicer = effects_of(
        [
            rule(1.0, f0=(-INF, a)),
            rule(2.0, f0=(a, INF)),
            rule(3.0, f0=(-INF, b)),
            rule(4.0, f0=(b, INF)),
        ],
        calibrate,
    )
    grid = slicer.main_effect["f0"]["split_unique_list"][0]
    assert len(grid) == points
    assert grid[1] == second


def test_effect_lookup_sums_the_leaves_containing_each_point():
    rng = np.random.default_rng(5)
    all_rules = [
        rule(1.0, f0=(-INF, 0.3), f1=(-INF, 0.6)),
        rule(-2.0, f0=(-INF, 0.3), f1=(0.6, INF)),
        rule(0.25, f0=(0.3, INF)),
        rule(0.5, f1=(-INF, 0.1)),
        rule(-0.5, f1=(0.1, INF)),
        rule(3.0, f0=(-INF, 0.8)),
        rule(-3.0, f0=(0.8, INF)),
    ]
    slicer = effects_of(all_rules, calibrate=False)
    points = np.vstack([rng.uniform(0, 1, (500, 2)), [[0.3, 0.6], [0.8, 0.1]]])
    total = sum(
        e["predict_func"](points)
        for e in [*slicer.main_effect.values(), *slicer.interaction.values()]
    )
    expected = sum(r["values"] * box_rows(points, r["splits"]) for r in all_rules)
    assert total.shape == (len(points), 1)
    np.testing.assert_allclose(total[:, 0], expected, rtol=0, atol=1e-12)


@pytest.mark.parametrize("right", [False, True], ids=["left-closed", "right-closed"])
def test_lookup_places_ties_infinities_and_nan_as_digitize_does(right):
    grid = np.array([-INF, 1.0, 2.0, 2.5, INF])
    table = np.array([10.0, 20.0, 30.0, 40.0])
    values = np.array([-INF, 0.5, 1.0, 2.0, 2.25, 2.5, 3.0, INF, np.nan, -0.0])
    out = fs.EnsembleTreeSlicing.predict_func_table(
        None, values[:, None], [0], [grid], table, right
    )
    expected = table[np.digitize(values, grid[1:-1], right=right)]
    np.testing.assert_array_equal(out, expected[:, None])
    empty = fs.EnsembleTreeSlicing.predict_func_table(None, np.zeros((0, 1)), [0], [grid], table)
    assert empty.shape == (0, 1)


def test_lookup_reads_the_entry_arrays_live_and_does_not_keep_the_slicer_alive(planted):
    x, y, model, scores = planted
    slicer = make_ensemble(model, n_estimators=5)
    slicer._fit(x, y, scores, ["X1"])
    entry = slicer.main_effect["f0"]
    assert str(inspect.signature(entry["predict_func"])) == "(inputs)"
    np.testing.assert_array_equal(
        entry["predict_func"](inputs=x[:, [1]]), entry["predict_func"](x[:, [1]])
    )
    before = entry["predict_func"](x[:, [1]]).copy()
    entry["value_table"] += 1.0
    np.testing.assert_array_equal(entry["predict_func"](x[:, [1]]), before + 1.0)
    ref = weakref.ref(slicer)
    del slicer, entry
    gc.collect()
    assert ref() is None


def test_transform_without_rules_fails_and_keeps_the_dictionaries():
    slicer = fs.EnsembleTreeSlicing(LinearRegression())
    slicer.all_rules = []
    slicer.split_calibration = True
    slicer.right_inclusive = False
    slicer.main_effect = {"kept": 1}
    with leaves_unchanged(slicer, ValueError):
        slicer.transform_rules_to_effects()


# ---------------------------------------------------------------- booster rules


class FakeBooster:
    def __init__(self, table):
        self.table = table

    def get_booster(self):
        return self

    def trees_to_dataframe(self):
        return self.table.copy()


def booster_table(rows):
    cols = [
        "Tree",
        "Node",
        "ID",
        "Feature",
        "Split",
        "Yes",
        "No",
        "Missing",
        "Gain",
        "Cover",
        "Category",
    ]
    df = pd.DataFrame(rows, columns=cols[:8] + ["Gain"])
    df["Cover"] = 1.0
    df["Category"] = np.nan
    return df[cols]


def test_extract_rules_reads_trees_by_id_skipping_trees_without_split():
    nan = np.nan
    table = booster_table(
        [
            # tree 0: root f1 at 7; its Yes child (node 1) splits f0 at 3; node numbers have a gap
            (0, 0, "0-0", "f1", 7.0, "0-1", "0-2", "0-1", 11.0),
            (0, 1, "0-1", "f0", 3.0, "0-5", "0-6", "0-5", 12.0),
            (0, 2, "0-2", "Leaf", nan, nan, nan, nan, 0.3),
            (0, 5, "0-5", "Leaf", nan, nan, nan, nan, 0.1),
            (0, 6, "0-6", "Leaf", nan, nan, nan, nan, 0.2),
            (1, 0, "1-0", "Leaf", nan, nan, nan, nan, 99.0),  # no split: not walked
            (2, 0, "2-0", "f0", 2.5, "2-1", "2-2", "2-1", 5.0),
            (2, 1, "2-1", "Leaf", nan, nan, nan, nan, -0.5),
            (2, 2, "2-2", "Leaf", nan, nan, nan, nan, 0.5),
        ]
    )
    slicer = fs.EnsembleTreeSlicing(LinearRegression())
    slicer.tree_estimator = FakeBooster(table)
    slicer.extract_rules()
    assert slicer.right_inclusive is False and slicer.split_calibration is True
    assert slicer.all_rules == [
        rule(0.1, f1=(-INF, 7.0), f0=(-INF, 3.0)),
        rule(0.2, f1=(-INF, 7.0), f0=(3.0, INF)),
        rule(0.3, f1=(7.0, INF)),
        rule(-0.5, f0=(-INF, 2.5)),
        rule(0.5, f0=(2.5, INF)),
    ]
    assert list(slicer.all_rules[0]["splits"]["f1"]) == ["ub", "lb"]
    assert list(slicer.all_rules[2]["splits"]["f1"]) == ["lb", "ub"]


def test_extract_rules_failure_keeps_the_earlier_rules():
    nan = np.nan
    table = booster_table(
        [
            (0, 0, "0-0", "f0", 1.0, "0-1", "0-9", "0-1", 1.0),
            (0, 1, "0-1", "Leaf", nan, nan, nan, nan, 0.1),
            (0, 2, "0-2", "Leaf", nan, nan, nan, nan, 0.2),
        ]
    )
    slicer = fs.EnsembleTreeSlicing(LinearRegression())
    slicer.all_rules = ["earlier"]
    slicer.tree_estimator = FakeBooster(table)
    with leaves_unchanged(slicer, KeyError):
        slicer.extract_rules()
    assert slicer.all_rules == ["earlier"]


# ---------------------------------------------------------------- EnsembleTreeSlicing


def numpy_cells(x_cols, scores, bins):
    """The straightforward reference: digitize each axis, then a mask and a mean per cell."""
    idx = [np.digitize(x_cols[:, k], b[1:-1]) for k, b in enumerate(bins)]
    out = []
    for cell in np.ndindex(*[len(b) - 1 for b in bins]):
        loc = np.where(np.logical_and.reduce([i == c for i, c in zip(idx, cell)]))[0]
        out.append((cell, np.mean(scores[loc]) if len(loc) else 0, len(loc)))
    return out


def check_grid_rules(slicer, x_cols, bins):
    assert slicer.right_inclusive is False
    reference = numpy_cells(x_cols, slicer.scores, bins)
    assert len(slicer.rule_list) == len(reference)
    for r, (cell, value, count) in zip(slicer.rule_list, reference):
        for k, c in enumerate(cell):
            assert r["splits"]["f%d" % k] == {"lb": bins[k][c], "ub": bins[k][c + 1]}
        assert r["counts"] == count and type(r["counts"]) is int
        assert r["values"] == value  # bit for bit: the weak test counts equality
        assert type(r["values"]) is (int if count == 0 else np.float64)
    assert sum(r["counts"] for r in slicer.rule_list) == len(x_cols)


def check_weak_regions(slicer, x_cols):
    lo, hi = x_cols.min(axis=0), x_cols.max(axis=0)
    support = max(slicer.min_support, 1)
    weak = [
        r
        for r in slicer.rule_list
        if slicer._sign * r["values"] <= slicer._sign * slicer.threshold and r["counts"] >= support
    ]
    assert len(slicer.weak_region) == len(weak)
    two = x_cols.shape[1] == 2
    for region, r in zip(slicer.weak_region, weak):
        assert list(region) == (["lb1", "lb2", "ub1", "ub2"] if two else ["lb1", "ub1"])
        for k, (lb, ub) in enumerate([("lb1", "ub1"), ("lb2", "ub2")][: x_cols.shape[1]]):
            cell = r["splits"]["f%d" % k]
            assert region[lb] == max(cell["lb"], lo[k])
            expected_ub = min(cell["ub"], hi[k])
            if cell["ub"] == hi[k]:
                expected_ub = np.nextafter(hi[k], -np.inf)
            assert region[ub] == expected_ub
            assert np.isfinite(region[lb]) and np.isfinite(region[ub])
    return weak


def test_ensemble_one_feature_cells_follow_the_main_effect_grid(planted):
    x, y, model, scores = planted
    slicer = make_ensemble(model, n_estimators=10, min_support=20)
    assert slicer.tree_estimator.get_params()["max_depth"] == 2
    slicer._fit(x, y, scores, ["X1"])
    assert slicer.fidx == [1] and slicer.max_effect_order == 1
    assert list(slicer.main_effect) == ["f0"] and slicer.interaction == {}
    bins = slicer.main_effect["f0"]["split_unique_list"][0]
    check_grid_rules(slicer, x[:, [1]], [bins])
    weak = check_weak_regions(slicer, x[:, [1]])
    assert weak and all(r["splits"]["f0"]["lb"] >= 0.69 for r in weak)


def effect_axis(main, inter, k, key):
    """Feature `key`'s axis: its main-effect grid joined with the interaction's, if any."""
    parts = [main[key]["split_unique_list"][0]] if key in main else []
    if parts and "f0 x f1" in inter:
        parts.append(inter["f0 x f1"]["split_unique_list"][k])
    return np.unique(np.hstack(parts)) if parts else np.array([-INF, INF])


def test_ensemble_two_feature_axes_are_the_union_of_their_effect_grids(planted):
    x, y, model, scores = planted
    slicer = make_ensemble(model, n_estimators=20, min_support=20)
    slicer._fit(x, y, scores, ["X0", "X1", "X0", "X2"])
    assert slicer.fidx == [0, 1, 2]
    assert slicer.tree_estimator.n_features_in_ == 2
    main, inter = slicer.main_effect, slicer.interaction
    bins = [effect_axis(main, inter, k, key) for k, key in enumerate(["f0", "f1"])]
    assert len(bins[0]) > 2 and len(bins[1]) > 2
    check_grid_rules(slicer, x[:, :2], bins)
    check_weak_regions(slicer, x[:, :2])


def test_ensemble_effects_add_up_to_the_walked_trees(planted):
    x, y, model, scores = planted
    slicer = make_ensemble(model, n_estimators=8)
    slicer._fit(x, y, scores, ["X0", "X1"])
    points = x[:300, :2]
    total = sum(
        e["predict_func"](points)[:, 0]
        for e in [*slicer.main_effect.values(), *slicer.interaction.values()]
    )
    calibrated = [
        {
            "splits": {
                k: {s: float(np.float32(v)) for s, v in b.items()} for k, b in r["splits"].items()
            },
            "values": r["values"],
        }
        for r in slicer.all_rules
    ]
    expected = sum(r["values"] * box_rows(points, r["splits"]) for r in calibrated)
    np.testing.assert_allclose(total, expected, rtol=0, atol=1e-9)


@pytest.mark.parametrize(
    "main_keys, inter, bins",
    [
        (["f0", "f1"], None, ([-INF, 1.0, INF], [-INF, 5.0, 7.0, INF])),
        (["f0"], ([-INF, 1.0, INF], [-INF, 3.0, INF]), ([-INF, 1.0, INF], [-INF, INF])),
        ([], ([-INF, 1.0, INF], [-INF, 3.0, INF]), ([-INF, INF], [-INF, INF])),
    ],
    ids=["no-interaction", "no-f1-main-effect", "no-main-effect"],
)
def test_combine_rules_axes_without_some_effects(main_keys, inter, bins):
    rng = np.random.default_rng(6)
    grids = {"f0": np.array([-INF, 1.0, INF]), "f1": np.array([-INF, 5.0, 7.0, INF])}
    slicer = fs.EnsembleTreeSlicing(LinearRegression())
    slicer.fidx = [0, 1]
    slicer.x = np.column_stack([rng.uniform(0, 2, 400), rng.uniform(4, 8, 400)])
    slicer.scores = rng.normal(size=400)
    slicer.right_inclusive = False
    slicer.main_effect = {k: {"split_unique_list": [grids[k]]} for k in main_keys}
    slicer.interaction = (
        {} if inter is None else {"f0 x f1": {"split_unique_list": [np.array(g) for g in inter]}}
    )
    slicer.rule_list = slicer.combine_rules()
    check_grid_rules(slicer, slicer.x, [np.array(b) for b in bins])


def test_ensemble_weak_cell_at_a_binary_maximum_excludes_the_maximum(rng):
    x = np.column_stack([rng.integers(0, 2, 1000).astype(float), rng.uniform(0, 1, 1000)])
    scores = np.where(x[:, 0] == 0, 1, 0) * 1.0 + rng.uniform(0, 0.01, 1000)
    slicer = make_ensemble(LinearRegression().fit(x, x[:, 1]), n_estimators=5)
    slicer._fit(x, None, scores, ["X0"])
    (region,) = slicer.weak_region
    assert region["lb1"] == 0.0 and region["ub1"] == np.nextafter(1.0, -np.inf)
    assert slicer.rule_list[0]["splits"]["f0"]["ub"] == 1.0  # the rule itself is unchanged


def test_ensemble_classifier_fits_codes_of_any_score_values(classified):
    x, y, model, scores = classified
    config = {"score_name": "S", "greater_is_better": True, "score_func": None}
    slicer = make_ensemble(model, n_estimators=5, min_support=20, score_config=config)
    assert isinstance(slicer.tree_estimator, xgboost.XGBClassifier)
    custom = np.where(scores == 1, 5.0, 2.0)
    slicer._fit(x, y, custom, ["X0", "X1"])
    assert slicer.all_rules and slicer.rule_list
    check_weak_regions(slicer, x)


def test_ensemble_without_split_leaves_no_stale_state(planted):
    x, y, model, scores = planted
    slicer = make_ensemble(model, n_estimators=5)
    slicer._fit(x, y, scores, ["X1"])
    assert slicer.rule_list and slicer.main_effect
    slicer._fit(x, y, np.full(len(x), 2.5), ["X1"])  # constant scores: nothing to split
    assert (slicer.all_rules, slicer.rule_list, slicer.weak_region) == ([], [], [])
    assert (slicer.main_effect, slicer.interaction, slicer.max_effect_order) == ({}, {}, 0)
    assert slicer.right_inclusive is False and slicer.split_calibration is True
    slicer._fit(x, y, scores, ["X1"])
    slicer.tree_estimator = xgboost.XGBRegressor(
        n_estimators=3, max_depth=2, n_jobs=1, min_child_weight=1e9
    )
    slicer._fit(x, y, scores, ["X1"])  # trees that never split
    assert (slicer.all_rules, slicer.rule_list, slicer.main_effect) == ([], [], {})


def test_ensemble_empty_cells_are_never_weak_even_without_minimum_support(planted):
    x, y, model, scores = planted
    slicer = make_ensemble(model, n_estimators=30, min_support=0, threshold=0.0)
    slicer._fit(x, y, scores, ["X0", "X1"])
    assert any(r["counts"] == 0 for r in slicer.rule_list)
    assert len(slicer.weak_region) == sum(r["counts"] > 0 for r in slicer.rule_list)


@pytest.mark.parametrize(
    "fnames, error", [([], IndexError), (["nope"], ValueError)], ids=["no-names", "unknown-name"]
)
def test_ensemble_bad_feature_names(planted, fnames, error):
    x, y, model, scores = planted
    slicer = make_ensemble(model)
    with pytest.raises(error):
        slicer._fit(x, y, scores, fnames)


def test_ensemble_model_of_neither_kind_with_a_config_uses_a_regressor(planted):
    x, y, _, scores = planted
    config = {"score_name": "loss", "greater_is_better": False, "score_func": None}
    slicer = fs.EnsembleTreeSlicing(Neither(), score_config=config, n_estimators=4)
    assert isinstance(slicer.tree_estimator, xgboost.XGBRegressor)
    params = slicer.tree_estimator.get_params()
    assert params["n_jobs"] is None and params["tree_method"] is None
    assert (params["n_estimators"], params["max_depth"], params["random_state"]) == (4, 2, 0)
    slicer._fit(x, y, scores, ["X1"])
    assert slicer.rule_list


# ---------------------------------------------------------------- through BaseSlicing.fit


@pytest.mark.parametrize(
    "cls, settings",
    [(fs.TreeSlicing, {"max_depth": 3}), (make_ensemble, {"n_estimators": 10})],
    ids=["tree", "ensemble"],
)
def test_fit_measures_each_weak_leaf_or_cell_on_exactly_its_test_rows(planted, cls, settings):
    x, y, model, _ = planted
    slicer = cls(model, min_support=40, **settings)
    table = slicer.fit(x[:1500], y[:1500], x[1500:], y[1500:], ["X1"])
    weak = [r for r in slicer.rule_list if -r["values"] <= -slicer.threshold and r["counts"] >= 40]
    assert len(table) == len(weak) > 0
    assert sorted(table["#Test"]) == sorted(r["counts"] for r in weak)
    assert list(table.columns[:2]) == ["[X1", "X1)"]


def test_fit_of_a_binary_feature_measures_the_zero_cell_alone(rng):
    x = np.column_stack([rng.integers(0, 2, 2000).astype(float), rng.uniform(0, 1, 2000)])
    y = x[:, 1] + (x[:, 0] == 0) * rng.normal(0, 1, 2000)
    model = LinearRegression().fit(x, x[:, 1])
    slicer = make_ensemble(model, n_estimators=5)
    table = slicer.fit(x, y, x, y, ["X0"])
    assert len(table) == 1
    assert table.loc[0, "#Test"] == np.sum(x[:, 0] == 0)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.float16], ids=str)
def test_fit_of_a_discrete_second_feature_measures_each_cell_alone(rng, dtype):
    # X1 takes 0 and 1 where X0 < 0.5, and also 2 elsewhere. A weak cell "X1 < 1" on the left
    # has its upper grid point at the largest X1 of its X0 interval: measured closed there, it
    # would also take the rows at X1 = 1.
    x0 = rng.uniform(0, 1, 4000)
    x1 = np.where(x0 > 0.5, rng.integers(0, 3, 4000), rng.integers(0, 2, 4000)).astype(float)
    x = np.column_stack([x0, x1]).astype(dtype)
    y = np.where((x1 == 0) & (x0 < 0.5), 3.0, 0.5) * rng.normal(size=4000)

    class Zero:
        _estimator_type = "regressor"

        def predict(self, rows):
            return np.zeros(len(rows))

    slicer = make_ensemble(Zero(), n_estimators=10, min_support=20)
    table = slicer.fit(x[:2000], y[:2000], x[2000:], y[2000:], ["X0", "X1"])
    weak = [r for r in slicer.rule_list if -r["values"] <= -slicer.threshold and r["counts"] >= 20]
    assert len(table) == len(weak) > 0
    assert any(r["splits"]["f1"]["ub"] == 1.0 for r in weak)
    assert sorted(table["#Test"]) == sorted(r["counts"] for r in weak)
    # lowered only where the interval's own rows reach X1 = 1
    assert any(region["ub2"] == np.nextafter(1.0, -np.inf) for region in slicer.weak_region)


@pytest.mark.parametrize("dtype", [np.float32, np.float16], ids=["float32", "float16"])
def test_tree_regions_on_narrow_floats_hold_their_leaf_rows(dtype):
    x, y, a = straddled_split(dtype)
    spots = fs.WeakSpot(
        Returns(lambda rows: np.zeros(len(rows))),
        feature_names=["a", "b"],
        method="tree",
        threshold_ratio=1.1,
        min_support=5,
    )
    spots.fit(x, y, x, y)
    table = spots.diagnose_result("a")["data"]
    # The weak leaf starts between a and the next value: the row at a is the other leaf's.
    lower = table["[a"].tolist()
    assert lower[0] > a and dtype(lower[0]) == a
    assert table[["#Test", "#Train", "test_MSE", "train_MSE"]].values.tolist() == [[60, 60, 9, 9]]


def test_fit_two_features_tree_regions_hold_their_leaf_rows(planted):
    x, y, model, _ = planted
    slicer = fs.TreeSlicing(model, min_support=40)
    table = slicer.fit(x[:1500], y[:1500], x[1500:], y[1500:], ["X1", "X0"])
    weak = [r for r in slicer.rule_list if -r["values"] <= -slicer.threshold]
    assert sorted(table["#Test"]) == sorted(r["counts"] for r in weak)
    assert slicer.diagnose_weakspot()["rule_list"] is slicer.rule_list


@pytest.mark.parametrize(
    "x_dtype, score_dtype",
    [
        (np.int64, np.float64),
        (np.int32, np.int64),
        (np.float32, np.float32),
        (np.float64, np.bool_),
        (np.uint8, np.float64),
    ],
    ids=["int64-x", "int32-x-int-scores", "float32-both", "bool-scores", "uint8-x"],
)
def test_combine_rules_on_other_dtypes_equals_numpy(x_dtype, score_dtype):
    rng = np.random.default_rng(7)
    slicer = fs.EnsembleTreeSlicing(LinearRegression())
    slicer.fidx = [1, 0]
    slicer.x = rng.integers(0, 10, (700, 2)).astype(x_dtype)
    slicer.scores = (rng.normal(size=700) * 3).astype(score_dtype)
    slicer.right_inclusive = False
    g0, g1 = np.array([-INF, 2.0, 5.0, INF]), np.array([-INF, 3.0, 3.5, 8.0, INF])
    slicer.main_effect = {"f0": {"split_unique_list": [g0]}, "f1": {"split_unique_list": [g1]}}
    slicer.interaction = {}
    rules = slicer.combine_rules()
    reference = numpy_cells(slicer.x[:, [1, 0]], slicer.scores, [g0, g1])
    assert [(r["values"], r["counts"]) for r in rules] == [(v, c) for _, v, c in reference]
    assert sum(r["counts"] for r in rules) == 700


def test_perfect_regressor_every_leaf_is_weak_but_the_ensemble_reports_nothing(rng):
    # Scores all 0 make the threshold 0: each tree leaf's 0 is "at or worse" than 0, while
    # the ensemble has nothing to split, so it has no cell to report.
    x = rng.uniform(size=(300, 2))
    model = LinearRegression().fit(x, x @ [1.0, 2.0])
    scores = np.zeros(300)
    tree = fs.TreeSlicing(model)
    tree._fit(x, None, scores, ["X0"])
    assert tree.threshold == 0 and len(tree.weak_region) == len(tree.rule_list) == 1
    ens = make_ensemble(model)
    ens._fit(x, None, scores, ["X0"])
    assert ens.weak_region == [] and ens.rule_list == []


@pytest.mark.parametrize(
    "sign, value, counts, weak",
    [
        (-1, 2.0, 30, True),
        (-1, 2.0, 29, False),
        (-1, 1.999, 30, False),
        (-1, 2.5, 30, True),
        (1, 2.0, 30, True),
        (1, 2.001, 30, False),
        (1, 1.5, 30, True),
        (1, 0, 0, False),
    ],
    ids=[
        "mse-equal",
        "mse-one-row-short",
        "mse-better",
        "mse-worse",
        "acc-equal",
        "acc-better",
        "acc-worse",
        "acc-empty-cell",
    ],
)
def test_ensemble_weak_test_counts_equality_and_support(planted, sign, value, counts, weak):
    x, y, model, scores = planted
    config = {"score_name": "S", "greater_is_better": sign > 0, "score_func": None}
    slicer = make_ensemble(
        model, threshold=2.0, min_support=30, n_estimators=3, score_config=config
    )
    cell = {"splits": {"f0": {"lb": 0.25, "ub": 0.5}}, "values": value, "counts": counts}
    slicer.combine_rules = lambda: [cell]
    slicer._fit(x, y, scores, ["X1"])
    assert slicer.rule_list == [cell]
    assert slicer.weak_region == ([{"lb1": 0.25, "ub1": 0.5}] if weak else [])
