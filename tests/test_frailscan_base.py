"""BaseSlicing: construction and scoring, slice methods, region measurement, record and view."""

import functools
import inspect
import math
import operator
import pickle
import types

import matplotlib.pylab as pylab
import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression

from velto.diagnoser import frailscan
from unchanged import leaves_unchanged

import regions_reference
from regions_reference import region_rows
from model_stubs import Neither

NO_REGIONS = "No weak regions detected."
NO_ID = "This weak regions id does not exist."


class PlantedSlicer(frailscan.BaseSlicing):
    """A search hook that reports the regions it was given, setting what every hook sets."""

    def __init__(self, estimator, regions=(), **kwargs):
        super().__init__(estimator, **kwargs)
        self.planted = list(regions)
        self.hook_calls = []

    def _fit(self, x, y, scores, fnames):
        # A new list bound, as velto's own bodies do: a failed call puts the binding back.
        self.hook_calls = self.hook_calls + [(x, y, scores, fnames)]
        self.x, self.y, self.scores = x, y, scores
        self.rule_list = [{"splits": {"f0": {"lb": 0, "ub": 1}}, "values": 0, "counts": 0}]
        self.weak_region = [dict(r) for r in self.planted]
        if self.threshold is None:
            self.threshold = self.threshold_ratio * np.mean(scores)
        if self.feature_names is None:
            self.feature_names = ["X%d" % i for i in range(x.shape[1])]
        self.fidx = list(dict.fromkeys(self.feature_names.index(n) for n in fnames))


class CountingLinear(LinearRegression):
    """A real regressor that remembers how many rows each predict call saw."""

    def predict(self, X):
        self.__dict__.setdefault("rows_seen", []).append(len(X))
        return super().predict(X)


def slicer_with_fidx(fidx, sign=-1, threshold=None):
    s = PlantedSlicer(DummyRegressor().fit([[0]], [0]), threshold=threshold)
    s.fidx = fidx
    s._sign = sign
    return s


# --------------------------------------------------------------------------------------------
# Construction and scoring


@pytest.fixture
def regressor():
    return LinearRegression().fit([[0.0], [1.0], [2.0]], [0.0, 1.0, 2.5])


@pytest.fixture
def classifier():
    return LogisticRegression().fit([[0.0], [1.0], [2.0], [3.0]], [0, 0, 1, 1])


def greater_cfg(better):
    return {"score_name": "FP", "greater_is_better": better, "score_func": lambda a, b: a}


@pytest.mark.parametrize(
    "kind, kwargs, name, sign, ratio",
    [
        ("reg", {}, "MSE", -1, 1.3),
        ("clf", {}, "ACC", 1, 1 / 1.3),
        ("clf", {"threshold_ratio": 1.2}, "ACC", 1, 1 / 1.2),
        ("clf", {"threshold_ratio": 2}, "ACC", 1, 0.5),
        ("clf", {"threshold_ratio": 0}, "ACC", 1, 0),
        ("clf", {"threshold_ratio": -1.3}, "ACC", 1, -1.3),
        ("reg", {"score_config": greater_cfg(True)}, "FP", 1, 1 / 1.3),
        ("reg", {"score_config": greater_cfg(0)}, "FP", -1, 1.3),
        ("reg", {"threshold_ratio": None}, "MSE", -1, None),
    ],
    ids=[
        "regressor",
        "classifier",
        "classifier-1.2",
        "int-ratio",
        "zero-ratio",
        "negative-ratio",
        "config-greater",
        "config-smaller",
        "sign-minus-any-ratio",
    ],
)
def test_score_setup_and_ratio_rule(kind, kwargs, name, sign, ratio, regressor, classifier):
    est = regressor if kind == "reg" else classifier
    s = frailscan.BaseSlicing(est, **kwargs)
    assert (s.score_name, s._sign) == (name, sign)
    assert type(s._sign) is int
    assert s.threshold_ratio == ratio
    assert list(vars(s))[:10] == [
        "estimator",
        "feature_names",
        "threshold",
        "min_support",
        "n_bins",
        "score_config",
        "score_name",
        "_sign",
        "scoring",
        "threshold_ratio",
    ]
    assert s.estimator is est


def test_default_scores_flatten_and_follow_numpy_types(regressor, classifier):
    mse = frailscan.BaseSlicing(regressor).scoring
    got = mse(np.array([[1], [2], [3]]), np.array([1.5, 2, 2]))
    np.testing.assert_array_equal(got, [0.25, 0, 1])
    assert mse(np.array([1, 2]), np.array([3, 3])).dtype == np.int64
    acc = frailscan.BaseSlicing(classifier).scoring
    got = acc(np.array([1, 0, 1]), np.array([[1], [1], [1]]))
    np.testing.assert_array_equal(got, [1, 0, 1])
    assert got.dtype == np.int64
    assert acc is not frailscan.BaseSlicing(classifier).scoring


def test_squared_errors_of_float_vectors_are_numpys_bit_for_bit(regressor):
    """Two float64 vectors take one pass of our own; its values are numpy's `(label - pred) ** 2`
    to the bit, whatever the layout and size, and anything else is left to numpy's operators."""
    mse = frailscan.BaseSlicing(regressor).scoring
    edges = np.array([0.0, -0.0, 1e-310, -1e308, 1e308, np.inf, -np.inf, np.nan, 1 / 3, 2.5])
    label = np.concatenate([edges, np.random.default_rng(7).normal(size=3_000_000)])
    pred = np.concatenate([edges[::-1], np.random.default_rng(8).normal(size=3_000_000)])
    with np.errstate(all="ignore"):
        for a, b in [(label, pred), (label[::-3], pred[::3]), (label[:, None], pred[::-1])]:
            got, want = mse(a, b), (np.ravel(a) - np.ravel(b)) ** 2
            assert got.dtype == want.dtype and got.shape == want.shape
            assert np.array_equal(got.view(np.int64), want.view(np.int64))
        # Other types, subclasses and broadcasting stay numpy's.
        masked = np.ma.masked_array([1.0, 2.0], mask=[False, True])
        assert isinstance(mse(masked, np.array([0.0, 0.0])), np.ma.MaskedArray)
        assert mse(np.float32([1, 2]), np.float32([0, 0])).dtype == np.float32
        np.testing.assert_array_equal(mse(np.array([1.0, 3.0]), np.array([2.0])), [1.0, 1.0])


@pytest.mark.parametrize(
    "kind, name", [("reg", "regression_score"), ("clf", "classification_score")]
)
def test_default_scores_pickle_as_the_shared_score_of_their_kind(kind, name, regressor, classifier):
    # Each slicer has its own score object; pickle stores it by the qualified name of the shared
    # one, which a fresh process finds after importing the module.
    scoring = frailscan.BaseSlicing(regressor if kind == "reg" else classifier).scoring
    shared = getattr(frailscan.BaseSlicing.__init__, name)
    assert scoring is not shared and shared.__qualname__ == "BaseSlicing.__init__." + name
    protocols = range(pickle.HIGHEST_PROTOCOL + 1)
    assert {p: pickle.loads(pickle.dumps(scoring, protocol=p)) is shared for p in protocols} == (
        dict.fromkeys(protocols, True)
    )
    label, pred = np.array([[1], [0], [1]]), np.array([1, 1, 0])
    np.testing.assert_array_equal(shared(label, pred), scoring(label, pred))
    assert str(inspect.signature(scoring)) == "(label, pred)"


@pytest.mark.parametrize(
    "estimator, kwargs, error",
    [
        (Neither(), {}, AttributeError),
        (Neither(), {"score_config": {}}, KeyError),
        (Neither(), {"score_config": {"score_name": "s", "greater_is_better": True}}, KeyError),
        ("clf", {"threshold_ratio": None}, TypeError),
        ("clf", {"threshold_ratio": "1.3"}, TypeError),
    ],
    ids=["neither-kind", "empty-config", "config-without-func", "none-ratio", "text-ratio"],
)
def test_construction_misuse_raises_python_errors(estimator, kwargs, error, classifier):
    est = classifier if estimator == "clf" else estimator
    with pytest.raises(error):
        frailscan.BaseSlicing(est, **kwargs)


def test_estimator_without_tags_falls_back_to_declared_kind():
    class Legacy:
        _estimator_type = "classifier"

    s = frailscan.BaseSlicing(Legacy())
    assert (s.score_name, s._sign) == ("ACC", 1)


def kind_answer(asked, name, value):
    """A stand-in for sklearn's kind test: records the question, then answers `value` (a truth
    value, or a function whose call gives the answer or raises)."""

    def kind_test(est):
        asked.append(name)
        return value() if callable(value) else value

    return kind_test


def ask_kinds(monkeypatch, regressor_says, classifier_says):
    asked = []
    monkeypatch.setattr(
        frailscan, "is_regressor", kind_answer(asked, "is_regressor", regressor_says)
    )
    monkeypatch.setattr(
        frailscan, "is_classifier", kind_answer(asked, "is_classifier", classifier_says)
    )
    return asked


def raising(error):
    def fail():
        raise error("kind test")

    return fail


@pytest.mark.parametrize(
    "regressor_says, classifier_says, expected, asked",
    [
        (True, True, ("MSE", -1), ["is_regressor"]),
        (False, True, ("ACC", 1), ["is_regressor", "is_classifier"]),
        (raising(AttributeError), True, ("ACC", 1), ["is_regressor", "is_classifier"]),
    ],
    ids=["regressor-tested-first", "classifier", "tagless-falls-back"],
)
def test_model_kind_is_asked_of_the_modules_functions(
    monkeypatch, regressor_says, classifier_says, expected, asked
):
    questions = ask_kinds(monkeypatch, regressor_says, classifier_says)
    s = frailscan.BaseSlicing(Neither())
    assert (s.score_name, s._sign) == expected
    assert questions == asked


def test_other_errors_of_the_kind_test_surface(monkeypatch):
    ask_kinds(monkeypatch, raising(ValueError), True)
    with pytest.raises(ValueError):
        frailscan.BaseSlicing(Neither())


# --------------------------------------------------------------------------------------------
# Slice methods


@pytest.mark.parametrize(
    "fidx, x, bounds, right, expected",
    [
        ([0], [0, 1, 2, 3], (0, 3), False, [0, 1, 2]),
        ([0], [0, 1, 2, 3], (0, 3), True, [0, 1, 2, 3]),
        ([0], [3, 2, 1, 0], (1, 3), False, [1, 2]),
        ([0], [0.0, np.nan, 2.0], (-np.inf, np.inf), True, [0, 2]),
        ([0], [0, 1, 2], (2, 1), True, []),
        ([0, 1], [0, 1, 2, 3], (0, 1), False, [1, 2]),
        ([0, 1, 2], [0, 1, 2, 3], (0, 1), True, [1, 2, 3]),
    ],
    ids=[
        "half-open",
        "right-closed",
        "unsorted",
        "nan-never-selected",
        "lb-above-ub",
        "two-features-use-second-bounds",
        "three-entries-as-two",
    ],
)
def test_get_index_selects_ascending_positions(fidx, x, bounds, right, expected):
    s = slicer_with_fidx(fidx)
    lb, ub = bounds
    # With two features the first-feature bounds must not matter.
    query = {
        1: lambda x: s.get_index(x, lb, ub, right=right),
        2: lambda x: s.get_index(x, 100, -100, lb + 1, ub + 2, right),
    }[min(len(fidx), 2)]
    got = query(np.asarray(x))
    np.testing.assert_array_equal(got, expected)
    assert got.dtype == np.intp


@pytest.mark.parametrize(
    "x, lb, ub, right",
    [
        (np.float32([0.1, 0.5, 2.0]), 0.1000000019, 2.0, False),
        (np.float16([0.1, 0.5, 2.0]), 0.09998, 2.0, False),
        (np.float32([0.1, 0.5, 2.0]), 0.0, np.float32(2.0), True),
        (np.array([1, 5, 9], dtype=np.uint8), 1, 9, False),
        (pd.Series([0.5, 1.5, 2.5]), 1.0, 3.0, False),
        (pd.Series(np.float32([0.1, 0.5, 2.0]), index=[7, 3, 5]), 0.1000000019, 2.0, False),
        (np.array([0.0, 1.0, 2.0, 3.0])[::2], 0.0, 2.0, True),
        (np.array([3, 4, 5]), np.float64(3.5), 5, True),
    ],
    ids=[
        "float32-vs-python-float",
        "float16-vs-python-float",
        "float32-bound",
        "uint8",
        "series",
        "float32-series-vs-python-float",
        "strided",
        "int-vs-float",
    ],
)
def test_get_index_matches_numpy_comparisons(x, lb, ub, right):
    # numpy's comparisons, except that float32 and float16 values meet the bounds exactly (as
    # float64), where numpy would round a Python float bound to their type.
    s = slicer_with_fidx([0])
    v = regions_reference.exact(np.asarray(x))
    upper = (v <= ub) if right else (v < ub)
    expected = np.where((lb <= v) & upper)[0]
    np.testing.assert_array_equal(s.get_index(x, lb, ub, right=right), expected)


@pytest.mark.parametrize(
    "m", [1, 5, 7, 8, 9, 64, 127, 128, 129, 1000, 100_003], ids=lambda m: "picked%d" % m
)
def test_slice_mean_equals_numpy_bit_for_bit(m, rng):
    # m rows inside the slice, interleaved with rows outside it.
    n = m + m // 2 + 1
    x = np.full(n, 5.0)
    x[np.sort(rng.choice(n, size=m, replace=False))] = rng.uniform(0.0, 0.7, size=m)
    # Magnitudes spread over 16 decades make the sum depend on its order.
    scores = rng.normal(size=n) * 10.0 ** rng.uniform(-8, 8, size=n)
    s = slicer_with_fidx([0])
    [rule] = s.get_rule_list(x, scores, 0.0, 0.7)
    picked = scores[(x >= 0.0) & (x < 0.7)]
    assert rule["counts"] == len(picked) == m
    assert type(rule["values"]) is np.float64
    assert rule["values"].tobytes() == np.mean(picked).tobytes()


def test_slice_mean_data_is_order_sensitive(rng):
    # Guard for the test above: a plain left-to-right sum would not pass it.
    n = 100_003
    scores = rng.normal(size=n) * 10.0 ** rng.uniform(-8, 8, size=n)
    sequential = functools.reduce(operator.add, scores.tolist(), 0.0)
    assert sequential / n != np.mean(scores)


@pytest.mark.parametrize(
    "scores",
    [
        np.array([1, 0, 1, 1, 0, 1, 1, 1, 0, 1], dtype=np.int64),
        np.array([3, -2, 7, 1, 0, 5, 2, 9, 4, 1], dtype=np.int32),
        np.array([True, False] * 5),
        np.linspace(0, 1, 10, dtype=np.float32),
        np.array([2**62, 2**62, 1, 3, 5, 7, 9, 11, 13, 15], dtype=np.int64),
        pd.Series([0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]),
    ],
    ids=["int64", "int32", "bool", "float32", "int-beyond-2^53", "series"],
)
def test_slice_mean_of_other_dtypes_equals_numpy(scores):
    x = np.arange(10.0)
    s = slicer_with_fidx([0])
    [rule] = s.get_rule_list(x, scores, 1.0, 8.0)
    expected = np.mean(scores[np.arange(1, 8)])
    assert rule["values"] == expected
    assert type(rule["values"]) is type(expected)


def big_scores(label, pred):
    # Far beyond 2^53 and varying with the prediction, so the trees have something to split.
    n = np.ravel(label).shape[0]
    step = (np.ravel(pred) > 0.5).astype(np.int64) * 2**58
    return np.full(n, 2**60, dtype=np.int64) + step + np.arange(n, dtype=np.int64) * 977


@pytest.mark.parametrize(
    "cls, kwargs, closes_at_top",
    [
        (frailscan.HistogramSlicing, {"n_bins": 5}, True),
        (frailscan.EnsembleTreeSlicing, {"n_estimators": 3}, False),
    ],
    ids=["histogram", "ensemble"],
)
def test_rule_means_of_integer_scores_past_2_53_equal_numpy_in_every_search(
    rng, cls, kwargs, closes_at_top
):
    # Every rule with rows is checked: bins close at the column's top, grid cells never do.
    x = rng.uniform(0, 1, size=(400, 2))
    y = x[:, 0] + 0.1 * rng.standard_normal(400)
    config = {"score_name": "big", "greater_is_better": False, "score_func": big_scores}
    slicer = cls(LinearRegression().fit(x, y), score_config=config, min_support=1, **kwargs)
    slicer.fit(x, y, x, y, fnames=["X0"])
    col = x[:, 0]
    filled = [rule for rule in slicer.rule_list if rule["counts"] > 0]

    def rows(rule):
        lb, ub = rule["splits"]["f0"]["lb"], rule["splits"]["f0"]["ub"]
        closed = closes_at_top and ub == col.max()
        return np.where((lb <= col) & ((col <= ub) if closed else (col < ub)))[0]

    assert [rule["counts"] for rule in filled] == [len(rows(rule)) for rule in filled]
    assert [rule["values"] for rule in filled] == [
        np.mean(slicer.scores[rows(rule)]) for rule in filled
    ]
    assert len(filled) >= 5


def test_rule_records_for_one_and_two_features():
    x = np.array([0.0, 1.0, 2.0])
    scores = np.array([1.0, 2.0, 4.0])
    one = slicer_with_fidx([0]).get_rule_list(x, scores, np.float64(0.5), 2)
    assert one == [{"splits": {"f0": {"lb": 0.5, "ub": 2}}, "values": 2.0, "counts": 1}]
    two = slicer_with_fidx([3, 1]).get_rule_list(x, scores, "a", "b", 0.0, 2.0, True)
    assert list(two[0]) == ["splits", "values", "counts"]
    assert two[0]["splits"] == {"f0": {"lb": "a", "ub": "b"}, "f1": {"lb": 0.0, "ub": 2.0}}
    assert two[0]["values"] == pytest.approx(7 / 3) and two[0]["counts"] == 3


def test_rule_and_region_keep_the_callers_bound_objects():
    edges = np.array([0.0, 1.5, 3.0])
    s = slicer_with_fidx([0], sign=-1, threshold=0.0)
    x, scores = np.array([0.0, 1.0, 2.0]), np.array([1.0, 1.0, 1.0])
    lb, ub = edges[0], edges[1]
    [rule] = s.get_rule_list(x, scores, lb, ub)
    [region] = s.evaluate_slice(x, scores, lb, ub)
    assert rule["splits"]["f0"]["lb"] is lb and region["ub1"] is ub
    assert type(region["lb1"]) is np.float64


def test_empty_slice_rule_is_integer_zero_and_not_weak():
    s = slicer_with_fidx([0], sign=-1, threshold=None)
    x = np.array([0.0, 1.0])
    [rule] = s.get_rule_list(x, np.array([5.0, 5.0]), 3.0, 4.0)
    assert rule["values"] == 0 and type(rule["values"]) is int
    assert rule["counts"] == 0 and type(rule["counts"]) is int
    # No row: no weak test, so an unset threshold does not matter.
    assert s.evaluate_slice(x, np.array([5.0, 5.0]), 3.0, 4.0) == []


@pytest.mark.parametrize(
    "sign, threshold, mean, weak",
    [
        (-1, 1.3, 1.3, True),
        (-1, 1.3, 1.5, True),
        (-1, 1.3, 1.2, False),
        (1, 0.75, 0.75, True),
        (1, 0.75, 0.7, True),
        (1, 0.75, 0.8, False),
        (1, 0.75, np.nan, False),
        (-1, 0.75, np.nan, False),
    ],
    ids=[
        "minus-equal",
        "minus-above",
        "minus-below",
        "plus-equal",
        "plus-below",
        "plus-above",
        "nan-plus",
        "nan-minus",
    ],
)
def test_weak_test_counts_equality(sign, threshold, mean, weak):
    s = slicer_with_fidx([0], sign=sign, threshold=threshold)
    x = np.array([0.0])
    got = s.evaluate_slice(x, np.array([mean]), 0.0, 1.0)
    assert got == ([{"lb1": 0.0, "ub1": 1.0}] if weak else [])
    [rule] = s.get_rule_list(x, np.array([mean]), 0.0, 1.0)
    assert (math.isnan(rule["values"]) and math.isnan(mean)) or rule["values"] == mean


def test_weak_two_feature_slice_returns_all_four_bounds():
    s = slicer_with_fidx([0, 1], sign=1, threshold=0.5)
    got = s.evaluate_slice(np.array([1.0, 2.0]), np.array([0, 1]), 10, 20, 1.0, 2.0)
    assert got == [{"lb1": 10, "ub1": 20, "lb2": 1.0, "ub2": 2.0}]
    assert list(got[0]) == ["lb1", "ub1", "lb2", "ub2"]


def test_weak_threshold_of_first_fit_holds_within_one_ulp():
    # numpy's pairwise order gives exactly 0.1 for these ten values, a left-to-right sum one ulp
    # less; a threshold at numpy's mean must count as weak.
    vals = np.full(10, 0.1)
    s = slicer_with_fidx([0], sign=-1, threshold=np.mean(vals))
    assert s.evaluate_slice(np.arange(10.0), vals, 0, 10) == [{"lb1": 0, "ub1": 10}]


@pytest.mark.parametrize(
    "method, error",
    [
        ("get_index", AttributeError),
        ("get_rule_list", AttributeError),
        ("evaluate_slice", AttributeError),
    ],
)
def test_slice_methods_before_the_hook_raise_attribute_error(method, error, regressor):
    s = frailscan.BaseSlicing(regressor)
    args = (np.zeros(3), 0, 1) if method == "get_index" else (np.zeros(3), np.zeros(3), 0, 1)
    with pytest.raises(error, match="fidx"):
        getattr(s, method)(*args)


@pytest.mark.parametrize(
    "threshold, error", [(None, TypeError), ("high", TypeError)], ids=["none", "text"]
)
def test_weak_test_with_unusable_threshold_raises_type_error(threshold, error):
    s = slicer_with_fidx([0], sign=-1, threshold=threshold)
    with pytest.raises(error):
        s.evaluate_slice(np.array([0.0]), np.array([1.0]), 0.0, 1.0)


@pytest.mark.parametrize("n_scores", [3, 7], ids=["shorter", "longer"])
def test_scores_not_aligned_with_rows_raise_value_error(n_scores):
    s = slicer_with_fidx([0])
    with pytest.raises(ValueError, match=f"scores holds {n_scores} values for 5 rows"):
        s.get_rule_list(np.arange(5.0), np.arange(float(n_scores)), 0.0, 10.0)


def test_replaced_get_index_is_honoured_by_rules_and_weak_test():
    class EvenRows(PlantedSlicer):
        def get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False):
            return np.arange(0, len(x), 2)

    s = EvenRows(DummyRegressor().fit([[0]], [0]), threshold=1.5)
    s.fidx, s._sign = [0], -1
    x, scores = np.arange(4.0), np.array([1.0, 9.0, 2.0, 9.0])
    [rule] = s.get_rule_list(x, scores, 100.0, 200.0)
    assert (rule["values"], rule["counts"]) == (1.5, 2)
    assert s.evaluate_slice(x, scores, 100.0, 200.0) == [{"lb1": 100.0, "ub1": 200.0}]


# --------------------------------------------------------------------------------------------
# Region measurement


@pytest.fixture
def planted_data(rng):
    """A regression where the model is badly wrong for X0 > 0.7."""
    n = 400
    x = rng.uniform(size=(n, 3))
    y = np.where(x[:, 0] > 0.7, 3.0, 0.0) + 0.1 * rng.normal(size=n)
    model = LinearRegression().fit(x[:200], y[:200])
    return model, x[:200], y[:200], x[200:], y[200:]


def manual_region(x_tr, x_te, col, lb, ub):
    region = {"lb1": lb, "ub1": ub}
    return region_rows(x_tr, x_te, [col], region), region_rows(x_te, x_te, [col], region)


def test_fit_measures_planted_regions_like_numpy(planted_data):
    model, x_tr, y_tr, x_te, y_te = planted_data
    top = x_te[:, 0].max()
    regions = [{"lb1": 0.0, "ub1": 0.5}, {"lb1": 0.7, "ub1": top}]
    s = PlantedSlicer(model, regions)
    table = s.fit(x_tr, y_tr, x_te, y_te, ["X0"])

    assert list(table.columns) == ["[X0", "X0)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert list(table.index) == [0, 1]
    stats = s.weak_region_stats
    assert [st["lb1"] for st in stats] == list(table["[X0"])
    rows = [manual_region(x_tr, x_te, 0, st["lb1"], st["ub1"]) for st in stats]
    assert [(st["#Train"], st["#Test"]) for st in stats] == [(len(tr), len(te)) for tr, te in rows]
    te_scores = [(y_te[te] - model.predict(x_te[te])) ** 2 for _, te in rows]
    tr_scores = [(y_tr[tr] - model.predict(x_tr[tr])) ** 2 for tr, _ in rows]
    np.testing.assert_equal([st["test_MSE All"] for st in stats], te_scores)
    assert [st["test_MSE"].tobytes() for st in stats] == [np.mean(t).tobytes() for t in te_scores]
    assert [st["train_MSE"].tobytes() for st in stats] == [np.mean(t).tobytes() for t in tr_scores]
    assert [st["Gap"] for st in stats] == [st["test_MSE"] - st["train_MSE"] for st in stats]
    assert {(type(st["#Train"]), type(st["Gap"])) for st in stats} == {(int, np.float64)}
    assert stats[0]["Gap"] >= stats[1]["Gap"]
    mse = lambda a, b: (np.ravel(a) - np.ravel(b)) ** 2  # noqa: E731
    expected = regions_reference.measure_regions(
        model, mse, "MSE", x_tr, y_tr, x_te, y_te, [0], regions
    )
    pd.testing.assert_frame_equal(
        table, regions_reference.region_table(expected, ["X0"], [0], "MSE")
    )
    # The hook received the test data and per-sample scores of the whole test set.
    [(hx, hy, hscores, hnames)] = s.hook_calls
    assert hx is x_te and hy is y_te and hnames == ["X0"]
    np.testing.assert_array_equal(hscores, (y_te - model.predict(x_te)) ** 2)
    # Regions are copies: the hook's list is untouched.
    assert s.weak_region == regions
    assert list(stats[0])[:2] == ["lb1", "ub1"] and stats[0] is not s.weak_region[0]


@pytest.mark.parametrize(
    "method, labels",
    [
        ("tree", "shuffled-series"),
        ("histogram", "shuffled-series"),
        ("tree", "column"),
        ("histogram", "column"),
    ],
    ids=lambda v: v,
)
def test_labels_are_taken_by_row_position_whatever_their_index_or_shape(rng, method, labels):
    # A shuffled pandas split keeps its index labels; an (n, 1) column is flattened where used.
    x = rng.uniform(0, 1, size=(300, 2))
    y = x[:, 0] + np.where(x[:, 0] > 0.7, 2.0, 0.0) * rng.standard_normal(300)
    model = LinearRegression().fit(x, y)
    given = {
        "shuffled-series": pd.Series(y, index=rng.permutation(300) + 1000),
        "column": y.reshape(-1, 1),
    }[labels]
    as_given = frailscan.WeakSpot(model, method=method)
    as_given.fit(x, given, x, given)
    as_array = frailscan.WeakSpot(model, method=method)
    as_array.fit(x, y, x, y)
    got = as_given.diagnose_result(feature_name0="X0")["data"]
    expected = as_array.diagnose_result(feature_name0="X0")["data"]
    assert isinstance(expected, pd.DataFrame)
    pd.testing.assert_frame_equal(got, expected)


def test_fit_without_weak_regions_scores_once_and_returns_text(planted_data):
    _, x_tr, y_tr, x_te, y_te = planted_data
    model = CountingLinear().fit(x_tr, y_tr)
    s = PlantedSlicer(model, [])
    assert s.fit(x_tr, y_tr, x_te, y_te, ["X1"]) == NO_REGIONS
    assert s.weak_region_stats == []
    assert model.rows_seen == [len(x_te)]


def test_fit_call_pattern_whole_test_then_region_subsets(planted_data):
    _, x_tr, y_tr, x_te, y_te = planted_data
    model = CountingLinear().fit(x_tr, y_tr)
    s = PlantedSlicer(model, [{"lb1": 0.0, "ub1": 0.5}, {"lb1": 5.0, "ub1": 6.0}])
    s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    tr, te = manual_region(x_tr, x_te, 0, 0.0, 0.5)
    # Whole test set, then test and train subsets of region 0; nothing for the empty region.
    assert model.rows_seen == [len(x_te), len(te), len(tr)]


@pytest.fixture
def one_feature_grid():
    # Test column 0..4 (top 4), training column 0..5 (top 5).
    x_te = np.array([[0.0], [1.0], [2.0], [3.0], [4.0]])
    x_tr = np.array([[0.0], [1.0], [2.0], [3.0], [4.0], [5.0]])
    model = LinearRegression().fit(x_tr, np.arange(6.0))
    return model, x_tr, np.arange(6.0) + 0.5, x_te, np.arange(5.0)


@pytest.mark.parametrize(
    "lb1, ub1, n_train, n_test",
    [
        (2.0, 4.0, 3, 3),
        (1.0, 3.0, 2, 2),
        (4.0, 5.0, 1, 1),
        (np.float32(2.0), np.float32(4.0), 3, 3),
        (2, 4, 3, 3),
    ],
    ids=[
        "ub-at-test-top-closes",
        "ub-inside-open",
        "ub-at-train-top-open",
        "float32-bounds",
        "int-bounds",
    ],
)
def test_first_interval_closes_at_the_test_top(one_feature_grid, lb1, ub1, n_train, n_test):
    model, x_tr, y_tr, x_te, y_te = one_feature_grid
    s = PlantedSlicer(model, [{"lb1": lb1, "ub1": ub1}])
    s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    [st] = s.weak_region_stats
    assert (st["#Train"], st["#Test"]) == (n_train, n_test)


def test_nan_in_the_searched_test_column_is_refused_before_the_hook(one_feature_grid):
    # A NaN row lies in no region: measured, it would silently drop out of every one.
    _, x_tr, y_tr, x_te, y_te = one_feature_grid
    model = DummyRegressor().fit(x_tr, y_tr)  # accepts NaN features
    x_te = x_te.copy()
    x_te[0, 0] = np.nan
    s = PlantedSlicer(model, [{"lb1": 2.0, "ub1": 4.0}])
    with leaves_unchanged(s, ValueError, r"test_x contains 1 NaN or infinite value; .*X0 holds 1"):
        s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    assert s.hook_calls == []


@pytest.fixture
def two_feature_grid():
    # (X0, X1); X0 top 2, X1 top 9 in the test data.
    x_te = np.array([[0, 0], [0, 1], [0, 2], [1, 3], [1, 7], [2, 9]], dtype=float)
    x_tr = np.array([[0, 0], [0.5, 2], [0.7, 9], [0.7, 5], [1, 7], [2, 9], [2, 10]], dtype=float)
    model = LinearRegression().fit(x_tr, x_tr.sum(axis=1))
    return model, x_tr, np.ones(len(x_tr)), x_te, np.ones(len(x_te))


@pytest.mark.parametrize(
    "region, n_train, n_test",
    [
        ((0, 1, 0, 2), 2, 3),
        ((1, 1.5, 7, 7), 1, 1),
        ((0, 1, 0, 1), 1, 1),
        ((2, 2, 0, 9), 1, 1),
        ((0.5, 0.9, 0, 9), 3, 0),
        ((0.5, 0.9, 0, 5), 1, 0),
        ((1, 1.5, 0, 5), 0, 1),
        ((0, 1, 0, 9), 4, 3),
    ],
    ids=[
        "ub2-at-local-top",
        "degenerate-holds-its-rows",
        "ub2-inside-open",
        "ub2-at-column-top",
        "no-first-rows-column-top",
        "no-first-rows-open",
        "local-top-is-7-not-5",
        "above-local-top-at-column-top",
    ],
)
def test_second_interval_closes_at_local_or_column_top(two_feature_grid, region, n_train, n_test):
    model, x_tr, y_tr, x_te, y_te = two_feature_grid
    lb1, ub1, lb2, ub2 = region
    s = PlantedSlicer(model, [{"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}])
    s.fit(x_tr, y_tr, x_te, y_te, ["X0", "X1"])
    [st] = s.weak_region_stats
    assert (st["#Train"], st["#Test"]) == (n_train, n_test)
    # The shared numpy transcription (the benchmarks' baseline) closes the same way.
    rows = [region_rows(data, x_te, [0, 1], s.weak_region[0]) for data in (x_tr, x_te)]
    assert (len(rows[0]), len(rows[1])) == (n_train, n_test)


def test_second_interval_closure_on_numpy_fallback_columns(two_feature_grid):
    # float32 matrices take numpy's comparisons; the closure rules must not change.
    model, x_tr, y_tr, x_te, y_te = two_feature_grid
    regions = [{"lb1": 0, "ub1": 1, "lb2": 0, "ub2": 2}, {"lb1": 1, "ub1": 1.5, "lb2": 7, "ub2": 7}]
    s = PlantedSlicer(model, regions)
    s.fit(x_tr.astype(np.float32), y_tr, x_te.astype(np.float32), y_te, ["X0", "X1"])
    counts = sorted((st["#Train"], st["#Test"]) for st in s.weak_region_stats)
    assert counts == [(1, 1), (2, 3)]


def test_empty_sides_skip_the_model_and_give_nan(two_feature_grid):
    model, x_tr, y_tr, x_te, y_te = two_feature_grid
    regions = [
        {"lb1": 0.5, "ub1": 0.9, "lb2": 0, "ub2": 9},
        {"lb1": 1, "ub1": 2, "lb2": 0, "ub2": 5},
    ]
    s = PlantedSlicer(model, regions)  # LinearRegression rejects zero rows: it must not see any
    table = s.fit(x_tr, y_tr, x_te, y_te, ["X0", "X1"])
    no_test, no_train = s.weak_region_stats
    assert no_test["#Test"] == 0 and no_test["test_MSE All"] == []
    assert math.isnan(no_test["test_MSE"]) and math.isnan(no_test["Gap"])
    assert no_train["#Train"] == 0 and no_train["train_MSE All"] == []
    assert type(no_train["train_MSE"]) is float and math.isnan(no_train["train_MSE"])
    assert table["#Test"].tolist() == [0, 1]


def test_gap_order_numbers_first_ties_stable_nan_last():
    # Constant-zero model: per-sample MSE is y**2; every test row scores 1.
    x_te = np.arange(6.0).reshape(-1, 1)
    x_tr = np.array([[0.0], [2.0], [3.0], [5.0]])
    y_tr = np.array([1.0, 0.0, 2.0, 1.0])
    model = DummyRegressor(strategy="constant", constant=0.0).fit(x_tr, y_tr)
    regions = [{"lb1": float(i), "ub1": i + 0.5, "tag": t} for i, t in enumerate("ABCDE")]
    regions.append({"lb1": 5.0, "ub1": 5.0, "tag": "F"})
    s = PlantedSlicer(model, regions)
    table = s.fit(x_tr, y_tr, x_te, np.ones(6), ["X0"])
    assert [st["tag"] for st in s.weak_region_stats] == ["C", "A", "F", "D", "B", "E"]
    squared = lambda a, b: (np.ravel(a) - np.ravel(b)) ** 2  # noqa: E731
    expected = regions_reference.measure_regions(
        model, squared, "MSE", x_tr, y_tr, x_te, np.ones(6), [0], regions
    )
    assert [st["tag"] for st in expected] == ["C", "A", "F", "D", "B", "E"]
    assert table["Gap"].tolist()[:4] == [1.0, 0.0, 0.0, -3.0]
    assert list(table.index) == [0, 1, 2, 3, 4, 5]
    assert list(s.weak_region_stats[0]) == [
        "lb1",
        "ub1",
        "tag",
        "#Train",
        "#Test",
        "test_MSE All",
        "test_MSE",
        "train_MSE All",
        "train_MSE",
        "Gap",
    ]


def test_two_feature_table_layout_ignores_extra_entries(two_feature_grid):
    model, x_tr, y_tr, x_te, y_te = two_feature_grid
    region = {"lb1": 0, "ub1": 1, "lb2": 0, "ub2": 2, "lb2q": 0.0, "ub2q": 100.0}
    s = PlantedSlicer(model, [region], feature_names=["age", "income"])
    table = s.fit(x_tr, y_tr, x_te, y_te, ["income", "age", "income"])
    assert s.fidx == [1, 0]
    assert list(table.columns) == [
        "[income",
        "income)",
        "[age",
        "age)",
        "#Test",
        "#Train",
        "test_MSE",
        "train_MSE",
        "Gap",
    ]
    assert list(s.weak_region_stats[0])[:6] == ["lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"]


def test_more_than_two_analysed_features_measure_the_first_two(two_feature_grid):
    model, x_tr, y_tr, x_te, y_te = two_feature_grid
    x3_tr, x3_te = np.hstack([x_tr, x_tr[:, :1]]), np.hstack([x_te, x_te[:, :1]])
    model = LinearRegression().fit(x3_tr, y_tr)
    s = PlantedSlicer(model, [{"lb1": 0, "ub1": 1, "lb2": 0, "ub2": 2}])
    table = s.fit(x3_tr, y_tr, x3_te, y_te, ["X0", "X1", "X2"])
    assert table.shape[1] == 9 and list(table.columns)[:4] == ["[X0", "X0)", "[X1", "X1)"]
    assert table["#Test"].tolist() == [3]


def test_classifier_scores_and_column_labels(rng):
    x = rng.normal(size=(300, 2))
    y = (x[:, 0] + 0.5 * rng.normal(size=300) > 0).astype(int).reshape(-1, 1)
    model = LogisticRegression().fit(x[:150], y[:150].ravel())
    s = PlantedSlicer(model, [{"lb1": -0.5, "ub1": 0.5}])
    s.fit(x[:150], y[:150], x[150:], y[150:], ["X0"])
    [st] = s.weak_region_stats
    te = np.where((x[150:, 0] >= -0.5) & (x[150:, 0] < 0.5))[0]
    expected = (y[150:][te].ravel() == model.predict(x[150:][te])).astype(int)
    np.testing.assert_array_equal(st["test_ACC All"], expected)
    assert st["test_ACC"] == np.mean(expected)
    assert s.threshold == pytest.approx(np.mean(s.scores) / 1.3)


def test_threshold_of_first_fit_is_kept(planted_data):
    model, x_tr, y_tr, x_te, y_te = planted_data
    s = PlantedSlicer(model, [{"lb1": 0.0, "ub1": 0.5}])
    s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    first = s.threshold
    s.fit(x_te, y_te, x_tr, y_tr, ["X1"])
    assert s.threshold is first


def test_score_function_results_are_kept_as_returned(planted_data):
    model, x_tr, y_tr, x_te, y_te = planted_data
    cfg = {
        "score_name": "AE",
        "greater_is_better": False,
        "score_func": lambda a, b: list(np.abs(np.ravel(a) - np.ravel(b))),
    }
    s = PlantedSlicer(model, [{"lb1": 0.0, "ub1": 0.5}], score_config=cfg)
    table = s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    [st] = s.weak_region_stats
    assert type(st["test_AE All"]) is list
    assert st["test_AE"] == np.mean(st["test_AE All"])
    assert list(table.columns)[4:6] == ["test_AE", "train_AE"]


@pytest.mark.parametrize(
    "make, error, match",
    [
        (lambda m: frailscan.BaseSlicing(m), AttributeError, "_fit"),
        (lambda m: PlantedSlicer(m, [{"lb1": 0.0}]), KeyError, "ub1"),
        (lambda m: PlantedSlicer(m, [{"lb1": None, "ub1": 1.0}]), TypeError, "NoneType"),
    ],
    ids=["no-hook", "region-without-ub1", "unorderable-bound"],
)
def test_fit_errors_surface_and_leave_the_slicer_as_it_was(planted_data, make, error, match):
    model, x_tr, y_tr, x_te, y_te = planted_data
    s = make(model)
    s.weak_region_stats = ["stale"]
    with leaves_unchanged(s, error, match):
        s.fit(x_tr, y_tr, x_te, y_te, ["X0"])


def test_regions_are_copied_with_the_modules_copy(planted_data, monkeypatch):
    class Tagged(dict):
        pass

    monkeypatch.setattr(frailscan, "copy", lambda d: Tagged(d))
    model, x_tr, y_tr, x_te, y_te = planted_data
    s = PlantedSlicer(model, [{"lb1": 0.0, "ub1": 0.5}])
    s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    assert type(s.weak_region_stats[0]) is Tagged
    assert type(s.weak_region[0]) is dict


def test_hook_is_found_by_attribute_lookup(planted_data):
    model, x_tr, y_tr, x_te, y_te = planted_data
    s = frailscan.BaseSlicing(model)

    def hook(x, y, scores, fnames):
        s.weak_region, s.fidx, s.feature_names = [{"lb1": 0.0, "ub1": 0.5}], [2], ["a", "b", "c"]

    s._fit = hook
    table = s.fit(x_tr, y_tr, x_te, y_te, ["c"])
    assert list(table.columns)[:2] == ["[c", "c)"]


# --------------------------------------------------------------------------------------------
# Record and one-region view


def test_record_holds_the_live_attributes(planted_data):
    model, x_tr, y_tr, x_te, y_te = planted_data
    s = PlantedSlicer(model, [{"lb1": 0.0, "ub1": 0.5}])
    s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    rec = s.diagnose_weakspot()
    keys = [
        "key",
        "weak_region_stats",
        "fidx",
        "rule_list",
        "x",
        "y",
        "threshold",
        "score_name",
        "_sign",
        "n_bins",
        "scores",
        "feature_names",
    ]
    assert list(rec) == keys
    assert rec["key"] == "weakspot_plot"
    assert {k: id(rec[k]) for k in keys[1:]} == {k: id(getattr(s, k)) for k in keys[1:]}
    assert rec is not s.diagnose_weakspot()


def test_record_without_rules_and_after_no_regions(planted_data):
    model, x_tr, y_tr, x_te, y_te = planted_data
    s = PlantedSlicer(model, [])
    s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    del s.rule_list
    rec = s.diagnose_weakspot()
    assert len(rec) == 12 and rec["rule_list"] is None and rec["weak_region_stats"] == []


def test_record_treats_a_failing_rule_read_as_absent(planted_data):
    class Broken(PlantedSlicer):
        @property
        def rule_list(self):
            raise ValueError("no rules")

        @rule_list.setter
        def rule_list(self, value):
            pass

    model, x_tr, y_tr, x_te, y_te = planted_data
    s = Broken(model, [])
    s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    assert s.diagnose_weakspot()["rule_list"] is None


@pytest.mark.parametrize(
    "method, args, missing",
    [("diagnose_weakspot", (), "weak_region_stats"), ("local_visualize", (0,), "weak_region")],
)
def test_record_and_view_before_fit_raise_attribute_error(method, args, missing, regressor):
    # Each names the first attribute it reads: the record the measured regions, the view the
    # search's regions.
    with pytest.raises(AttributeError, match="'%s'" % missing):
        getattr(frailscan.BaseSlicing(regressor), method)(*args)
    assert pylab.get_fignums() == []


@pytest.fixture
def fitted_three(planted_data):
    """Three regions; the one at the test data's top (X0 = 3) holds test rows only."""
    model, x_tr, y_tr, x_te, y_te = planted_data
    x_te = x_te.copy()
    x_te[:5, 0] = 3.0
    regions = [{"lb1": 0.0, "ub1": 0.3}, {"lb1": 0.7, "ub1": 1.0}, {"lb1": 2.0, "ub1": 3.0}]
    s = PlantedSlicer(model, regions)
    s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    assert [st["#Train"] == 0 for st in s.weak_region_stats].count(True) == 1
    return s


def box_medians(ax):
    """{box position: median} of horizontal boxes: the vertical lines as tall as a box (0.6)."""
    medians = {}
    for line in ax.lines:
        xs, ys = np.asarray(line.get_xdata()), np.asarray(line.get_ydata())
        if len(xs) == 2 and xs[0] == xs[1] and math.isclose(ys[1] - ys[0], 0.6):
            medians[round(float(ys.mean()))] = float(xs[0])
    return medians


@pytest.mark.parametrize("region_id", [0, 1, 2, -1, -3], ids=lambda i: "id%d" % i)
def test_local_visualize_draws_train_and_test_boxes(fitted_three, region_id, monkeypatch):
    shown = []
    proxy = types.SimpleNamespace(
        **{k: getattr(pylab, k) for k in ("figure", "boxplot", "yticks", "xlabel")}
    )
    proxy.show = lambda: shown.append(pylab.gcf())
    monkeypatch.setattr(frailscan, "plt", proxy)

    assert fitted_three.local_visualize(region_id, figsize=(5, 2)) is None
    [fig] = shown
    assert tuple(fig.get_size_inches()) == (5, 2)
    [ax] = fig.axes
    assert [t.get_text() for t in ax.get_yticklabels()] == ["Train", "Test"]
    assert ax.get_xlabel() == "MSE"
    st = fitted_three.weak_region_stats[region_id]
    # One box per data set with rows in the region: 1 for train, 2 for test.
    expected = {
        box: np.median(st[key])
        for box, key in ((1, "train_MSE All"), (2, "test_MSE All"))
        if len(st[key])
    }
    assert box_medians(ax) == pytest.approx(expected)


@pytest.mark.parametrize("region_id", [3, 4, -4, -100], ids=lambda i: "id%d" % i)
def test_local_visualize_out_of_range_returns_text_without_figure(fitted_three, region_id):
    assert fitted_three.local_visualize(region_id) == NO_ID
    assert pylab.get_fignums() == []


def test_local_visualize_after_a_failed_first_fit_is_not_fitted(planted_data):
    model, x_tr, y_tr, x_te, y_te = planted_data
    s = PlantedSlicer(model, [{"lb1": 0.0}])
    with leaves_unchanged(s, KeyError):
        s.fit(x_tr, y_tr, x_te, y_te, ["X0"])
    with pytest.raises(NotFittedError, match="no attribute 'weak_region'"):
        s.local_visualize(0)
    assert pylab.get_fignums() == []
