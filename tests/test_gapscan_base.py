"""BaseDetector construction and the scoring frame of the search hooks."""
import os
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeClassifier

from velto.diagnoser import gapscan

sys.path.insert(0, os.path.dirname(__file__))
import gap_reference as ref  # noqa: E402

REGRESSOR = LinearRegression().fit([[0.0], [1.0], [2.0]], [0.0, 1.0, 2.5])
CLASSIFIER = LogisticRegression().fit([[0.0], [1.0], [2.0], [3.0]], [0, 0, 1, 1])


def custom_score(better):
    return {"score_name": "R", "greater_is_better": better, "score_func": lambda y, p: y - p}


# --------------------------------------------------------------------------------------------
# Construction


@pytest.mark.parametrize("estimator, kwargs, name, sign, ratio", [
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
], ids=["reg", "reg-underfit", "clf", "clf-underfit", "lowercase-mode", "none-mode",
        "config-better", "config-worse-clf", "config-underfit", "ratio-2", "ratio-0",
        "ratio-negative", "reg-underfit-ratio-2", "ratio-uncompared-on-negative-sign"])
@pytest.mark.parametrize("cls", ["BaseDetector", "HistogramDetector", "TreeDetector"])
def test_score_setup_mode_sign_and_ratio(cls, estimator, kwargs, name, sign, ratio):
    d = getattr(gapscan, cls)(estimator, **kwargs)
    assert d.score_name == name
    assert d._sign == sign and type(d._sign) is int
    assert d.threshold_ratio == ratio and type(d.threshold_ratio) is type(ratio)
    assert d.mode == kwargs.get("mode", "Overfit")
    if "score_config" in kwargs:
        assert d.scoring is kwargs["score_config"]["score_func"]


def test_constructor_stores_settings_in_order(monkeypatch):
    d = gapscan.HistogramDetector(REGRESSOR)
    assert list(vars(d)) == ["mode", "estimator", "feature_names", "threshold", "n_neighbors",
                             "min_support", "n_bins", "score_config", "score_name", "_sign",
                             "scoring", "threshold_ratio"]
    assert (d.feature_names, d.threshold, d.n_neighbors, d.min_support, d.n_bins) == (
        None, None, 1, 30, 10)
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
    order = ["estimator", "feature_names", "mode", "n_neighbors", "threshold_ratio", "threshold",
             "min_support", "n_bins", "score_config"]
    assert seen == [order, order]


class Undeclared:
    def predict(self, x):
        return np.zeros(len(x))


@pytest.mark.parametrize("estimator, kwargs, error", [
    (Undeclared(), {}, AttributeError),
    (REGRESSOR, {"score_config": {"score_name": "R"}}, KeyError),
    (CLASSIFIER, {"threshold_ratio": "text"}, TypeError),
], ids=["neither-kind", "config-missing-key", "ratio-uncomparable"])
def test_construction_misuse_raises_python_errors(estimator, kwargs, error):
    with pytest.raises(error):
        gapscan.BaseDetector(estimator, **kwargs)


def test_declared_estimator_type_stands_in_for_tags():
    class Declared(Undeclared):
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
    assert d.log == ["x", "y", "threshold", "neigh", "score_diff", "feature_names", "fidx",
                     "detected_region", "search", "detected_region", "rule_list", "bins1d"]
    assert d.feature_names == ["a", "b", "c"] and d.fidx == [2, 0, 1]
    kind, args, _ = d.search
    assert kind == "2d"
    np.testing.assert_array_equal(args[0], x[:, [2, 0]])
    assert d.detected_region == [{"lb1": 0}] and d.rule_list == ["rule"]


@pytest.mark.parametrize("mode, estimator, mean_train, threshold", [
    ("Overfit", "regressor", 2.0, (1.3 - 1) * 2.0),
    ("Underfit", "regressor", 2.0, (1 / 1.3 - 1) * 2.0),
    ("Overfit", "classifier", 0.75, (1 / 1.3 - 1) * 0.75),
    ("Underfit", "classifier", 0.75, (1.3 - 1) * 0.75),
], ids=["reg-overfit", "reg-underfit", "clf-overfit", "clf-underfit"])
def test_threshold_per_mode_and_kind_from_the_training_mean(mode, estimator, mean_train,
                                                            threshold):
    x = np.array([[0.0], [1.0], [2.0], [3.0]])
    if estimator == "regressor":
        model = ZeroModel()
        train_y = np.sqrt(np.array([1.0, 3.0, 2.0, 2.0]))  # squared errors 1, 3, 2, 2
    else:
        model = DecisionTreeClassifier().fit(x, [0, 1, 0, 1])
        train_y = np.array([0, 1, 0, 0])  # three of four correct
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
    d = FrameOnly(ZeroModel(), score_config={
        "score_name": "E", "greater_is_better": False,
        "score_func": lambda y, p: np.asarray(y - p, dtype=np.float32)})
    d._fit(x, np.array([1.0, 2.0]), x, np.zeros(2), ["X0"])
    assert type(d.threshold) is np.float32


def test_unknown_name_keeps_what_the_frame_stored_before_it():
    x = np.array([[0.0], [1.0]])
    d = FrameOnly(ZeroModel())
    with pytest.raises(ValueError, match="is not in list"):
        d._fit(x, np.ones(2), x, np.ones(2), ["nope"])
    assert {"x", "y", "threshold", "neigh", "score_diff", "feature_names"} <= set(vars(d))
    assert not {"fidx", "detected_region", "rule_list", "bins1d"} & set(vars(d))


def test_empty_feature_list_fails_at_the_first_entry():
    x = np.array([[0.0], [1.0]])
    d = FrameOnly(ZeroModel())
    with pytest.raises(IndexError):
        d._fit(x, np.ones(2), x, np.ones(2), [])
    assert d.detected_region == []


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


@pytest.mark.parametrize("dtype", ["float64", "int64", "bool", "float32"])
@pytest.mark.parametrize("k", [1, 5, 8, 9, 130])
def test_score_diff_equals_numpy_bit_for_bit(rng, dtype, k):
    n_train, n_test = 400, 300
    train_x, test_x = rng.normal(size=(n_train, 3)), rng.normal(size=(n_test, 3))
    if dtype == "bool":
        scores = lambda y, p: np.ravel(y) > np.ravel(p)
    else:
        scores = lambda y, p: ((np.ravel(y) - np.ravel(p)) * 1e3).astype(dtype) ** 2
    d = FrameOnly(LinearRegression().fit(train_x, rng.normal(size=n_train)), n_neighbors=k,
                  score_config={"score_name": "S", "greater_is_better": False,
                                "score_func": scores})
    train_y, test_y = rng.normal(size=n_train), rng.normal(size=n_test)
    d._fit(train_x, train_y, test_x, test_y, ["X1"])
    expected = ref.frame(d, train_x, train_y, test_x, test_y, ["X1"])["score_diff"]
    assert d.score_diff.dtype == expected.dtype
    assert d.score_diff.tobytes() == expected.tobytes()


def test_integer_neighbour_sums_past_2_to_53_follow_numpy():
    big = 2 ** 53
    d = FrameOnly(ZeroModel(), n_neighbors=2, score_config={
        "score_name": "S", "greater_is_better": False,
        "score_func": lambda y, p: np.asarray(y, dtype=np.int64)})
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
