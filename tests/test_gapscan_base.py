"""BaseDetector construction and the scoring frame of the search hooks."""

import os
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeClassifier

from velto.diagnoser import gapscan
from unchanged import leaves_unchanged

sys.path.insert(0, os.path.dirname(__file__))
import gapscan_reference as ref  # noqa: E402
from model_stubs import Neither

REGRESSOR = LinearRegression().fit([[0.0], [1.0], [2.0]], [0.0, 1.0, 2.5])
CLASSIFIER = LogisticRegression().fit([[0.0], [1.0], [2.0], [3.0]], [0, 0, 1, 1])


def custom_score(better):
    return {"score_name": "R", "greater_is_better": better, "score_func": lambda y, p: y - p}


# --------------------------------------------------------------------------------------------
# Construction


@pytest.mark.parametrize(
    "estimator, kwargs, name, sign, ratio",
    [
        (REGRESSOR, {}, "MSE", -1, 1.3),
        (REGRESSOR, {"mode": "Underfit"}, "MSE", 1, 1 / 1.3),
        (CLASSIFIER, {}, "ACC", 1, 1 / 1.3),
        (CLASSIFIER, {"mode": "Underfit"}, "ACC", -1, 1.3),
        (REGRESSOR, {"mode": "overfit"}, "MSE", 1, 1 / 1.3),
        (REGRESSOR, {"mode": None}, "MSE", 1, 1 / 1.3),
        (REGRESSOR, {"score_config": custom_score(True)}, "R", 1, 1 / 1.3),
        (CLASSIFIER, {"score_config": custom_score(0)}, "R", -1, 1.3),
        (REGRESSOR, {"score_config": custom_score(True), "mode": "Underfit"}, "R", -1, 1.3),
        (CLASSIFIER, {"threshold_ratio": 2}, "ACC", 1, 0.5),
        (CLASSIFIER, {"threshold_ratio": 0}, "ACC", 1, 0),
        (CLASSIFIER, {"threshold_ratio": -1}, "ACC", 1, -1),
        (REGRESSOR, {"mode": "Underfit", "threshold_ratio": 2}, "MSE", 1, 0.5),
        (REGRESSOR, {"threshold_ratio": "text"}, "MSE", -1, "text"),
    ],
    ids=[
        "reg",
        "reg-underfit",
        "clf",
        "clf-underfit",
        "lowercase-mode",
        "none-mode",
        "config-better",
        "config-worse-clf",
        "config-underfit",
        "ratio-2",
        "ratio-0",
        "ratio-negative",
        "reg-underfit-ratio-2",
        "ratio-uncompared-on-negative-sign",
    ],
)
@pytest.mark.parametrize("cls", ["BaseDetector", "HistogramDetector", "TreeDetector"])
def test_score_setup_mode_sign_and_ratio(cls, estimator, kwargs, name, sign, ratio):
    d = getattr(gapscan, cls)(estimator, **kwargs)
    assert d.score_name == name
    assert d._sign == sign and type(d._sign) is int
    assert d.threshold_ratio == ratio and type(d.threshold_ratio) is type(ratio)
    assert d.mode == kwargs.get("mode", "Overfit")


@pytest.mark.parametrize(
    "estimator, config",
    [(REGRESSOR, custom_score(True)), (CLASSIFIER, custom_score(0))],
    ids=["reg", "clf"],
)
@pytest.mark.parametrize("cls", ["BaseDetector", "HistogramDetector", "TreeDetector"])
def test_a_score_config_gives_the_scoring_function(cls, estimator, config):
    assert getattr(gapscan, cls)(estimator, score_config=config).scoring is config["score_func"]


def test_constructor_stores_settings_in_order(monkeypatch):
    d = gapscan.HistogramDetector(REGRESSOR)
    assert list(vars(d)) == [
        "mode",
        "estimator",
        "feature_names",
        "threshold",
        "n_neighbors",
        "min_support",
        "n_bins",
        "score_config",
        "score_name",
        "_sign",
        "scoring",
        "threshold_ratio",
    ]
    assert (d.feature_names, d.threshold, d.n_neighbors, d.min_support, d.n_bins) == (
        None,
        None,
        1,
        30,
        10,
    )
    tree = gapscan.TreeDetector(REGRESSOR, max_depth=2, min_support=7)
    assert list(vars(tree))[-2:] == ["max_depth", "tree_estimator"]
    assert tree.tree_estimator.get_params()["max_depth"] == 2
    assert tree.tree_estimator.get_params()["min_samples_leaf"] == 7
    assert tree.tree_estimator.get_params()["random_state"] is None
    assert isinstance(tree.tree_estimator, gapscan.DecisionTreeRegressor)


def test_seventh_positional_argument_differs_between_detectors():
    args = (REGRESSOR, None, "Overfit", 1.3, None, 1, 7)
    tree = gapscan.TreeDetector(*args)
    hist = gapscan.HistogramDetector(*args)
    assert (tree.max_depth, tree.min_support) == (7, 30)
    assert hist.min_support == 7


def test_subclasses_reach_the_base_constructor_through_the_module(monkeypatch):
    seen = []
    original = gapscan.BaseDetector

    class Recording:
        def __init__(self, *args, **kwargs):
            seen.append(list(kwargs))
            original.__init__(self, *args, **kwargs)

    monkeypatch.setattr(gapscan, "BaseDetector", Recording)
    gapscan.TreeDetector(REGRESSOR)
    gapscan.HistogramDetector(CLASSIFIER)
    order = [
        "estimator",
        "feature_names",
        "mode",
        "n_neighbors",
        "threshold_ratio",
        "threshold",
        "min_support",
        "n_bins",
        "score_config",
    ]
    assert seen == [order, order]


@pytest.mark.parametrize(
    "estimator, kwargs, error",
    [
        (Neither(), {}, AttributeError),
        (REGRESSOR, {"score_config": {"score_name": "R"}}, KeyError),
        (CLASSIFIER, {"threshold_ratio": "text"}, TypeError),
    ],
    ids=["neither-kind", "config-missing-key", "ratio-uncomparable"],
)
def test_construction_misuse_raises_python_errors(estimator, kwargs, error):
    with pytest.raises(error):
        gapscan.BaseDetector(estimator, **kwargs)


def test_declared_estimator_type_stands_in_for_tags():
    class Declared(Neither):
        _estimator_type = "classifier"

    assert gapscan.BaseDetector(Declared())._sign == 1


# --------------------------------------------------------------------------------------------
# Scoring frame, through the histogram hook with the searches replaced


class FrameOnly(gapscan.HistogramDetector):
    """Replaces both searches with recorders, leaving the frame and the dispatch."""

    def _fit1d(self, *args, **kwargs):
        self.search = ("1d", args, kwargs)
        return [], [], np.array([0.0, 1.0])

    def _fit2d(self, *args):
        self.search = ("2d", args, {})
        return [{"lb1": 0}], ["rule"], np.array([2.0])


class ZeroModel:
    """A regressor that predicts 0 for every row and records what it was given."""

    _estimator_type = "regressor"

    def __init__(self):
        self.calls = []

    def predict(self, x):
        self.calls.append(x)
        return np.zeros(len(x))


def test_frame_worked_example():
    model = ZeroModel()
    d = FrameOnly(model)
    train_x, train_y = np.array([[0.0], [10.0]]), np.array([1.0, 3.0])
    test_x, test_y = np.array([[0.0], [10.0], [6.0]]), np.array([2.0, 2.0, 2.0])
    assert d._fit(train_x, train_y, test_x, test_y, ["X0"]) is None
    np.testing.assert_array_equal(d.score_diff, [3.0, -5.0, -5.0])
    assert d.score_diff.dtype == np.float64
    assert d.threshold == (1.3 - 1) * 5.0
    assert d.x is test_x and d.y is test_y
    assert d.feature_names == ["X0"] and d.fidx == [0]
    # Test data first, then training data, then nothing else.
    assert [c is x for c, x in zip(model.calls, (test_x, train_x))] == [True, True]
    assert len(model.calls) == 2
    assert d.neigh.n_neighbors == 1 and d.neigh.n_samples_fit_ == 2
    kind, args, kwargs = d.search
    assert kind == "1d" and kwargs == {}
    np.testing.assert_array_equal(args[0], [0.0, 10.0])
    np.testing.assert_array_equal(args[1], [0.0, 10.0, 6.0])
    np.testing.assert_array_equal(args[3], [4.0, 4.0, 4.0])
    assert (d.detected_region, d.rule_list) == ([], [])
    np.testing.assert_array_equal(d.bins1d, [0.0, 1.0])


class LoggedFrame(FrameOnly):
    def __setattr__(self, name, value):
        self.__dict__.setdefault("log", []).append(name)
        object.__setattr__(self, name, value)


def test_frame_attribute_order_and_dispatch_to_two_features():
    d = LoggedFrame(ZeroModel(), feature_names=("a", "b", "c"))
    d.log.clear()
    x = np.arange(12.0).reshape(4, 3)
    d._fit(x, np.ones(4), x, np.ones(4), ["c", "a", "c", "b"])
    assert d.log == [
        "x",
        "y",
        "threshold",
        "neigh",
        "score_diff",
        "feature_names",
        "fidx",
        "detected_region",
        "search",
        "detected_region",
        "rule_list",
        "bins1d",
    ]
    assert d.feature_names == ["a", "b", "c"] and d.fidx == [2, 0, 1]
    kind, args, _ = d.search
    assert kind == "2d"
    np.testing.assert_array_equal(args[0], x[:, [2, 0]])
    assert d.detected_region == [{"lb1": 0}] and d.rule_list == ["rule"]


# kind -> make(x) -> (model, training labels)
THRESHOLD_MODELS = {
    # squared errors 1, 3, 2, 2
    "regressor": lambda x: (ZeroModel(), np.sqrt(np.array([1.0, 3.0, 2.0, 2.0]))),
    # three of four correct
    "classifier": lambda x: (
        DecisionTreeClassifier().fit(x, [0, 1, 0, 1]),
        np.array([0, 1, 0, 0]),
    ),
}


@pytest.mark.parametrize(
    "mode, estimator, mean_train, threshold",
    [
        ("Overfit", "regressor", 2.0, (1.3 - 1) * 2.0),
        ("Underfit", "regressor", 2.0, (1 / 1.3 - 1) * 2.0),
        ("Overfit", "classifier", 0.75, (1 / 1.3 - 1) * 0.75),
        ("Underfit", "classifier", 0.75, (1.3 - 1) * 0.75),
    ],
    ids=["reg-overfit", "reg-underfit", "clf-overfit", "clf-underfit"],
)
def test_threshold_per_mode_and_kind_from_the_training_mean(mode, estimator, mean_train, threshold):
    x = np.array([[0.0], [1.0], [2.0], [3.0]])
    model, train_y = THRESHOLD_MODELS[estimator](x)
    d = FrameOnly(model, mode=mode)
    d._fit(x, train_y, x, train_y, ["X0"])
    assert d.threshold == pytest.approx(threshold, rel=1e-12)
    assert d.threshold == (d.threshold_ratio - 1) * mean_train


def test_threshold_is_kept_by_later_fits_and_an_explicit_one_never_replaced():
    x = np.array([[0.0], [1.0]])
    d = FrameOnly(ZeroModel())
    d._fit(x, np.array([1.0, 1.0]), x, np.zeros(2), ["X0"])
    first = d.threshold
    d._fit(x, np.array([5.0, 5.0]), x, np.zeros(2), ["X0"])
    assert d.threshold is first
    fixed = FrameOnly(ZeroModel(), threshold=0)
    fixed._fit(x, np.array([5.0, 5.0]), x, np.zeros(2), ["X0"])
    assert fixed.threshold == 0 and type(fixed.threshold) is int


def test_float32_scores_give_a_float32_threshold():
    x = np.array([[0.0], [1.0]])
    d = FrameOnly(
        ZeroModel(),
        score_config={
            "score_name": "E",
            "greater_is_better": False,
            "score_func": lambda y, p: np.asarray(y - p, dtype=np.float32),
        },
    )
    d._fit(x, np.array([1.0, 2.0]), x, np.zeros(2), ["X0"])
    assert type(d.threshold) is np.float32


def test_unknown_name_stores_nothing():
    x = np.array([[0.0], [1.0]])
    d = FrameOnly(ZeroModel())
    with leaves_unchanged(d, ValueError, r"^fnames: 'nope' is not in feature_names \['X0'\]$"):
        d._fit(x, np.ones(2), x, np.ones(2), ["nope"])


def test_empty_feature_list_fails_at_the_first_entry():
    x = np.array([[0.0], [1.0]])
    d = FrameOnly(ZeroModel())
    with leaves_unchanged(d, IndexError):
        d._fit(x, np.ones(2), x, np.ones(2), [])


def test_more_neighbours_than_training_rows_is_the_librarys_error():
    x = np.array([[0.0], [1.0]])
    d = FrameOnly(ZeroModel(), n_neighbors=3)
    with pytest.raises(ValueError, match="n_neighbors"):
        d._fit(x, np.ones(2), x, np.ones(2), ["X0"])


def test_neighbours_measure_every_column():
    # Equal analysed values, different second columns: different neighbours.
    train_x = np.array([[0.0, 0.0], [0.0, 100.0]])
    test_x = np.array([[0.0, 1.0], [0.0, 99.0]])
    d = FrameOnly(ZeroModel())
    d._fit(train_x, np.array([1.0, 3.0]), test_x, np.zeros(2), ["X0"])
    np.testing.assert_array_equal(d.score_diff, [-1.0, -9.0])


def score_of_dtype(dtype):
    """Per-row scores of the given dtype: a comparison for bool, scaled squared errors else."""
    return {
        "bool": lambda y, p: np.ravel(y) > np.ravel(p),
    }.get(dtype, lambda y, p: ((np.ravel(y) - np.ravel(p)) * 1e3).astype(dtype) ** 2)


@pytest.mark.parametrize("dtype", ["float64", "int64", "bool", "float32"])
@pytest.mark.parametrize("k", [1, 5, 8, 9, 130])
def test_score_diff_equals_numpy_bit_for_bit(rng, dtype, k):
    n_train, n_test = 400, 300
    train_x, test_x = rng.normal(size=(n_train, 3)), rng.normal(size=(n_test, 3))
    scores = score_of_dtype(dtype)
    d = FrameOnly(
        LinearRegression().fit(train_x, rng.normal(size=n_train)),
        n_neighbors=k,
        score_config={"score_name": "S", "greater_is_better": False, "score_func": scores},
    )
    train_y, test_y = rng.normal(size=n_train), rng.normal(size=n_test)
    d._fit(train_x, train_y, test_x, test_y, ["X1"])
    expected = ref.frame(d, train_x, train_y, test_x, test_y, ["X1"])["score_diff"]
    assert d.score_diff.dtype == expected.dtype
    assert d.score_diff.tobytes() == expected.tobytes()


def test_integer_neighbour_sums_past_2_to_53_follow_numpy():
    big = 2**53
    d = FrameOnly(
        ZeroModel(),
        n_neighbors=2,
        score_config={
            "score_name": "S",
            "greater_is_better": False,
            "score_func": lambda y, p: np.asarray(y, dtype=np.int64),
        },
    )
    train_x = np.array([[0.0], [1.0]])
    train_y = np.array([big, 1], dtype=np.int64)
    test_x = np.array([[0.0]])
    d._fit(train_x, train_y, test_x, np.array([3], dtype=np.int64), ["X0"])
    expected = np.array([3]) - np.array([big, 1])[np.array([[0, 1]])].mean(axis=1)
    assert d.score_diff.tobytes() == expected.tobytes()


def test_replaced_neighbour_model_is_used_and_its_positions_checked(monkeypatch):
    class Far:
        def __init__(self, n_neighbors):
            self.n_neighbors = n_neighbors

        def fit(self, x):
            return self

        def kneighbors(self, x):
            return None, np.full((len(x), 1), 5)

    monkeypatch.setattr(gapscan, "NearestNeighbors", Far)
    x = np.array([[0.0], [1.0]])
    d = FrameOnly(ZeroModel())
    with pytest.raises(IndexError):
        d._fit(x, np.ones(2), x, np.ones(2), ["X0"])


def test_dataframes_give_the_same_frame_and_reach_the_model(rng):
    train = pd.DataFrame(rng.normal(size=(50, 2)), columns=["a", "b"], index=rng.permutation(50))
    test = pd.DataFrame(rng.normal(size=(40, 2)), columns=["a", "b"], index=rng.permutation(40))
    train_y = pd.Series(rng.normal(size=50), index=train.index)
    test_y = pd.Series(rng.normal(size=40), index=test.index)
    d_frame = FrameOnly(LinearRegression().fit(train, train_y))
    d_array = FrameOnly(LinearRegression().fit(train.values, train_y.values))
    d_frame._fit(train, train_y, test, test_y, ["X1"])
    d_array._fit(train.values, train_y.values, test.values, test_y.values, ["X1"])
    assert d_frame.x is test
    assert d_frame.score_diff.tobytes() == d_array.score_diff.tobytes()
    assert d_frame.threshold == d_array.threshold
    np.testing.assert_array_equal(d_frame.search[1][1], d_array.search[1][1])


# --------------------------------------------------------------------------------------------
# Slice methods


def detector_with(fidx, sign=-1, threshold=0.0):
    d = gapscan.BaseDetector(REGRESSOR)
    d.fidx, d._sign, d.threshold = fidx, sign, threshold
    return d


TRAIN = np.array([0.0, 1.0, 2.0, 3.0])
TEST = np.array([0.0, 1.0, 2.0, 3.0, 3.0])
TRAIN_SCORE = np.array([1.0, 2.0, 3.0, 4.0])
TEST_SCORE = np.array([2.0, 4.0, 6.0, 8.0, 10.0])


@pytest.mark.parametrize(
    "bounds, right, value, counts",
    [
        ((0.0, 2.0), False, np.mean([2.0, 4.0]) - np.mean([1.0, 2.0]), 2),
        ((1.0, 3.0), True, np.mean([4.0, 6.0, 8.0, 10.0]) - np.mean([2.0, 3.0, 4.0]), 4),
        ((1.0, 3.0), False, np.mean([4.0, 6.0]) - np.mean([2.0, 3.0]), 2),
        ((5.0, 6.0), False, 0, 0),
    ],
    ids=["open", "closed-at-top", "top-excluded", "empty"],
)
def test_rule_is_test_minus_training_mean(bounds, right, value, counts):
    d = detector_with([0])
    (rule,) = d.get_rule_list(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE, *bounds, right=right)
    assert rule == {
        "splits": {"f0": {"lb": bounds[0], "ub": bounds[1]}},
        "values": value,
        "counts": counts,
    }
    assert type(rule["values"]) is (int if counts == 0 else np.float64)


@pytest.mark.parametrize(
    "sign, threshold, flagged",
    [
        (-1, 2.0, True),
        (-1, 2.1, False),
        (1, 2.0, True),
        (1, 1.9, False),
    ],
    ids=["equal-flags", "below", "equal-other-sign", "above-other-sign"],
)
def test_flag_test_counts_equality_in_both_directions(sign, threshold, flagged):
    # [0, 3): test scores 2, 4, 6 (mean 4) against training scores 1, 2, 3 (mean 2): gap 2.
    d = detector_with([0], sign, threshold)
    out = d.evaluate_slice(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE, 0.0, 3.0)
    assert out == ([{"lb1": 0.0, "ub1": 3.0}] if flagged else [])


@pytest.mark.parametrize("threshold, flagged", [(0, True), (0.1, False)])
def test_slice_with_test_rows_only_flags_when_zero_passes(threshold, flagged):
    d = detector_with([0], -1, threshold)
    out = d.evaluate_slice(np.array([9.0]), TEST, np.array([1.0]), TEST_SCORE, 0.0, 1.0)
    assert bool(out) == flagged


def test_slice_without_test_rows_is_never_flagged():
    # No test rows: never flagged, and the threshold is not even read.
    d = detector_with([0], -1, None)
    assert d.evaluate_slice(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE, 7.0, 8.0) == []
    with pytest.raises(TypeError):
        d.evaluate_slice(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE, 0.0, 1.0)


def test_two_features_select_on_the_second_bounds_only():
    d = detector_with([0, 1], -1, -1e9)
    (rule,) = d.get_rule_list(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE, 100.0, 200.0, 1.0, 2.0)
    assert rule["splits"] == {"f0": {"lb": 100.0, "ub": 200.0}, "f1": {"lb": 1.0, "ub": 2.0}}
    assert rule["values"] == 4.0 - 2.0 and rule["counts"] == 1
    assert d.evaluate_slice(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE, 100.0, 200.0, 1.0, 2.0) == [
        {"lb1": 100.0, "ub1": 200.0, "lb2": 1.0, "ub2": 2.0}
    ]
    np.testing.assert_array_equal(
        d.get_index(TEST, 100.0, 200.0, 1.0, 3.0, right=True), [1, 2, 3, 4]
    )


def test_replaced_get_index_selects_both_sides():
    class Shifted(gapscan.HistogramDetector):
        def get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False):
            self.calls = getattr(self, "calls", 0) + 1
            return np.where((x > lb1) & (x <= ub1))[0]  # (lb, ub] instead of [lb, ub)

    d = Shifted(REGRESSOR)
    d.fidx, d._sign, d.threshold = [0], -1, 0.0
    (rule,) = d.get_rule_list(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE, 0.0, 1.0)
    assert rule["values"] == 4.0 - 2.0 and rule["counts"] == 1 and d.calls == 2
    # The search goes through the replacement too.
    regions, rules, _ = d._fit1d(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE)
    assert rules[0]["counts"] == len(
        d.get_index(TEST, rules[0]["splits"]["f0"]["lb"], rules[0]["splits"]["f0"]["ub"])
    )


def test_slice_methods_before_a_search_raise_attribute_error():
    d = gapscan.BaseDetector(REGRESSOR)
    with pytest.raises(AttributeError, match="fidx"):
        d.get_index(TEST, 0.0, 1.0)
    with pytest.raises(AttributeError, match="fidx"):
        d.get_rule_list(TRAIN, TEST, TRAIN_SCORE, TEST_SCORE, 0.0, 1.0)


# --------------------------------------------------------------------------------------------
# Region measurement, through a hook that plants regions


class Planted(gapscan.BaseDetector):
    """A search hook that stores what every hook stores and plants the given regions."""

    def __init__(self, estimator, regions=(), fidx=(0,), fail=False, **kwargs):
        super().__init__(estimator, **kwargs)
        self.planted, self.planted_fidx, self.fail = list(regions), list(fidx), fail

    def _fit(self, train_x, train_y, test_x, test_y, fnames):
        self.x, self.y = test_x, test_y
        self.feature_names = ["X%d" % i for i in range(np.shape(test_x)[1])]
        self.fidx = self.planted_fidx
        if self.threshold is None:
            self.threshold = 0.0
        if self.fail:
            raise RuntimeError("search failed")
        self.rule_list = []
        self.detected_region = [dict(r) for r in self.planted]


class Counting(ZeroModel):
    def predict(self, x):
        self.calls.append(len(x))
        return np.zeros(len(x))


def grid_data(n_cols=1):
    """Test rows 0..4 (top 4), training rows 0..6; squared-error scores equal the labels."""
    test_x = np.tile(np.arange(5.0)[:, None], (1, n_cols))
    train_x = np.tile(np.arange(7.0)[:, None], (1, n_cols))
    return train_x, np.sqrt(np.arange(7.0)), test_x, np.sqrt(np.arange(5.0) * 3)


@pytest.mark.parametrize(
    "region, n_train, n_test",
    [
        ({"lb1": 1.0, "ub1": 4.0}, 4, 4),  # closed at the test top: training 5, 6 outside
        ({"lb1": 1.0, "ub1": 3.0}, 2, 2),  # open: rows at 3 out on both sides
        ({"lb1": 4.0, "ub1": 4.0}, 1, 1),  # a point region at the top
    ],
    ids=["closed-at-test-top", "open", "point-at-top"],
)
def test_fit_closes_only_at_the_test_maximum(region, n_train, n_test):
    d = Planted(Counting(), [region], threshold=-1e9)
    table = d.fit(*grid_data(), ["X0"])
    assert (table["#Train"][0], table["#Test"][0]) == (n_train, n_test)
    stats = d.detected_region_stats[0]
    assert list(stats) == [
        "lb1",
        "ub1",
        "#Train",
        "#Test",
        "test_MSE All",
        "test_MSE",
        "train_MSE All",
        "train_MSE",
        "Gap",
    ]
    assert stats["Gap"] == stats["test_MSE"] - stats["train_MSE"]
    assert type(stats["Gap"]) is np.float64 and type(stats["#Test"]) is int


@pytest.mark.parametrize(
    "mode, gaps_kept",
    [
        ("Overfit", [9.0, 3.0]),  # MSE, sign -1, threshold 3: gap >= 3, largest first
        ("Underfit", [-1.0]),  # sign 1, threshold -1: gap <= -1
    ],
    ids=["overfit", "underfit"],
)
def test_signed_filter_and_gap_order(mode, gaps_kept):
    model = Counting()
    d = Planted(
        model,
        [{"lb1": 0.0, "ub1": 1.0}, {"lb1": 1.0, "ub1": 2.0}, {"lb1": 2.0, "ub1": 3.0}],
        mode=mode,
        threshold=3.0 if mode == "Overfit" else -1.0,
    )
    train_x = np.array([[0.5], [1.5], [2.5], [4.0]])
    test_x = np.array([[0.5], [1.5], [2.5], [4.0]])
    train_y = np.sqrt([1.0, 1.0, 2.0, 0.0])
    test_y = np.sqrt([4.0, 10.0, 1.0, 0.0])  # the three regions' gaps: 3, 9, -1
    out = d.fit(train_x, train_y, test_x, test_y, ["X0"])
    assert list(out["Gap"]) == pytest.approx(gaps_kept)
    assert list(out.index) == list(range(len(gaps_kept)))


def test_equal_gaps_keep_the_search_order():
    d = Planted(Counting(), [{"lb1": 2.0, "ub1": 3.0}, {"lb1": 0.0, "ub1": 1.0}], threshold=0.0)
    x = np.array([[0.0], [2.0], [5.0]])
    table = d.fit(x, np.zeros(3), x, np.array([1.0, 1.0, 0.0]), ["X0"])
    assert list(table["[X0"]) == [2.0, 0.0]


def test_region_without_test_rows_calls_no_model_and_is_dropped():
    model = Counting()
    d = Planted(model, [{"lb1": 10.0, "ub1": 20.0}, {"lb1": 0.0, "ub1": 1.0}], threshold=-1e9)
    train_x = np.array([[0.0], [15.0]])
    test_x = np.array([[0.0], [1.0]])
    table = d.fit(train_x, np.zeros(2), test_x, np.zeros(2), ["X0"])
    assert len(table) == 1 and table["[X0"][0] == 0.0
    # Only the kept region's two subsets reach the model (closed at the test top 1.0).
    assert model.calls == [2, 1]


def test_region_without_training_rows_has_nan_and_never_passes():
    model = Counting()
    d = Planted(model, [{"lb1": 0.0, "ub1": 1.0}], threshold=-1e9)
    out = d.fit(np.array([[5.0]]), np.zeros(1), np.array([[0.0], [1.0]]), np.zeros(2), ["X0"])
    assert out == "No Overfit regions detected." and d.detected_region_stats == []
    assert model.calls == [2]


def test_no_region_text_uses_str_of_the_mode():
    d = Planted(Counting(), [], mode=None)
    x = np.array([[0.0]])
    assert d.fit(x, [0.0], x, [0.0], ["X0"]) == "No None regions detected."


@pytest.mark.parametrize(
    "n_cols, fidx, columns",
    [
        (7, [3], ["[X3", "X3)"]),
        (9, [8, 2], ["[X8", "X8)", "[X2", "X2)"]),
        (4, [1, 0, 3], ["[X1", "X1)", "[X0", "X0)"]),
    ],
    ids=["seven-columns", "nine-columns", "three-entries"],
)
def test_table_layout_and_extra_entries_stay_in_the_records(n_cols, fidx, columns):
    region = {
        "lb1": 0.0,
        "ub1": 4.0,
        "lb2": 0.0,
        "ub2": 4.0,
        "lb2q": 0.0,
        "ub2q": 100.0,
        "MSE": 1.0,
        "Support": 3,
    }
    # one feature: no second interval
    region = {k: v for k, v in region.items() if len(fidx) > 1 or k not in ("lb2", "ub2")}
    d = Planted(Counting(), [region], fidx=fidx, threshold=-1e9)
    table = d.fit(*grid_data(n_cols), ["X0"])
    assert list(table.columns) == columns + ["#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert list(d.detected_region_stats[0])[: len(region)] == list(region)
    assert d.detected_region == [region]  # the search's records are copied, not changed


def test_second_interval_closes_at_the_local_top():
    # Inside the first interval [0, 1) the second feature's test values are 0 and 2; the whole
    # second column reaches 9. A region ending at 2 includes the rows at 2 on both sides.
    test_x = np.array([[0.0, 0.0], [0.5, 2.0], [5.0, 9.0]])
    train_x = np.array([[0.2, 2.0], [0.3, 2.5]])
    d = Planted(
        Counting(), [{"lb1": 0.0, "ub1": 1.0, "lb2": 0.0, "ub2": 2.0}], fidx=[0, 1], threshold=-1e9
    )
    table = d.fit(train_x, np.zeros(2), test_x, np.zeros(3), ["X0", "X1"])
    assert (table["#Test"][0], table["#Train"][0]) == (2, 1)


BIG = 2**53  # BIG and BIG + 1 share a double


@pytest.mark.parametrize(
    "ub2, n_test, n_train",
    [(BIG + 1, 3, 2), (BIG, 1, 1), (float(BIG + 1), 3, 2)],
    ids=["integer-on-local-top", "integer-below-local-top", "float-compared-in-double"],
)
def test_second_interval_closes_at_an_int64_local_top_as_numpy_compares(ub2, n_test, n_train):
    # The local top BIG + 1 of the first interval [0, 1) lies below the column's top BIG + 9; an
    # integer bound equals it exactly, a float bound in double.
    test_x = np.array([[0, 7], [0, BIG], [0, BIG + 1], [5, BIG + 9]], dtype=np.int64)
    train_x = np.array([[0, 7], [0, BIG + 1], [0, BIG + 2]], dtype=np.int64)
    region = {"lb1": 0, "ub1": 1, "lb2": 0, "ub2": ub2}
    d = Planted(Counting(), [region], fidx=[0, 1], threshold=-1e9)
    table = d.fit(train_x, np.zeros(3), test_x, np.zeros(4), ["X0", "X1"])
    assert (table["#Test"][0], table["#Train"][0]) == (n_test, n_train)


def test_failing_hook_keeps_the_stats_of_the_good_fit():
    d = Planted(Counting(), [{"lb1": 0.0, "ub1": 1.0}], threshold=-1e9)
    d.fit(*grid_data(), ["X0"])
    assert len(d.detected_region_stats) == 1
    d.fail = True
    with leaves_unchanged(d, RuntimeError, "search failed"):
        d.fit(*grid_data(), ["X0"])


def test_fit_rejects_bad_data_before_emptying_the_stats():
    d = Planted(Counting(), [{"lb1": 0.0, "ub1": 1.0}], threshold=-1e9)
    d.fit(*grid_data(), ["X0"])
    train_x, train_y, test_x, test_y = grid_data()
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        d.fit(train_x, train_y[:3], test_x, test_y, ["X0"])
    assert len(d.detected_region_stats) == 1


def test_fit_requires_all_five_arguments():
    with pytest.raises(TypeError):
        Planted(Counting()).fit(*grid_data())


# --------------------------------------------------------------------------------------------
# Plot record


RECORD_KEYS = [
    "key",
    "detected_region_stats",
    "fidx",
    "rule_list",
    "x",
    "y",
    "threshold",
    "score_name",
    "_sign",
    "n_bins",
    "score_diff",
    "mode",
    "feature_names",
]


def test_record_holds_the_live_attributes(rng):
    x = rng.normal(size=(60, 2))
    d = gapscan.TreeDetector(LinearRegression().fit(x, x[:, 0]), min_support=5)
    d.fit(x, x[:, 0], x, x[:, 0] + rng.normal(size=60), ["X0"])
    record = d.diagnose_overfit()
    assert list(record) == RECORD_KEYS and record["key"] == "overfit_plot"
    assert {k: id(record[k]) for k in RECORD_KEYS[1:]} == {
        k: id(getattr(d, k)) for k in RECORD_KEYS[1:]
    }
    record["detected_region_stats"].append("marker")
    assert d.detected_region_stats[-1] == "marker"
    assert d.diagnose_overfit() is not record


def test_record_before_fit_names_the_missing_stats():
    with pytest.raises(AttributeError, match="detected_region_stats"):
        gapscan.TreeDetector(REGRESSOR).diagnose_overfit()
