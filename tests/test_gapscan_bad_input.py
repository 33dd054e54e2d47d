"""Bad input at every public entry point of gapscan: each call returns or raises an ordinary
Python exception, before anything is stored where the check can come first."""

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

from velto.diagnoser import gapscan
from layouts import LAYOUTS, MISSING_CLASS_LABELS, TWO_MISSING, layout_rows
from model_stubs import Counted
from unchanged import leaves_unchanged

ORDINARY = (ValueError, TypeError, KeyError, IndexError, AttributeError)

RNG = np.random.default_rng(0)
X = RNG.normal(size=(40, 3))
Y = X[:, 0] + RNG.normal(0, 0.1, 40)
MODEL = LinearRegression().fit(X, Y)


def calls_or_raises(fn):
    """Runs fn; returns its result or the ordinary exception it raised."""
    try:
        return fn()
    except ORDINARY as e:
        return e


# Four data arguments (train_x, train_y, test_x, test_y) that are wrong in one way each.
BAD_DATA = {
    "nan-test-x": (X, Y, np.where(X > 1, np.nan, X), Y),
    "inf-train-x": (np.where(X > 1, np.inf, X), Y, X, Y),
    "nan-labels": (X, np.where(Y > 0, np.nan, Y), X, Y),
    "empty-test": (X, Y, X[:0], Y[:0]),
    "one-test-row-many-labels": (X, Y, X[:1], Y),
    "train-rows-differ": (X[:10], Y, X, Y),
    "labels-n-by-1": (X, Y[:, None], X, Y[:, None]),
    "one-dimensional-x": (X[:, 0], Y, X[:, 0], Y),
    "three-dimensional-x": (X[:, :, None], Y, X[:, :, None], Y),
    "strings": (X.astype(str), Y, X.astype(str), Y),
    "object-array": (X.astype(object), Y, X.astype(object), Y),
    **layout_rows(lambda layout: (layout(X), layout(Y), layout(X), layout(Y))),
    "none-x": (None, Y, X, Y),
    "scalar-y": (X, 1.0, X, Y),
    "fewer-test-columns": (X, Y, X[:, :2], Y),
    "float32": (X.astype(np.float32), Y, X.astype(np.float32), Y),
    "integers": (X.astype(int), Y, X.astype(int), Y),
    "dataframe-with-text": (pd.DataFrame({"a": X[:, 0], "b": ["t"] * 40, "c": X[:, 2]}), Y, X, Y),
    "nan-byte-swapped": (X, Y, np.where(X > 1, np.nan, X).astype(">f8"), Y),
    "inf-float16": (np.where(X > 1, np.inf, X).astype(np.float16), Y, X, Y),
    "nan-float32-strided": (X, Y, np.where(X > 1, np.nan, X).astype(np.float32)[:, ::-1], Y),
    # Columns are read by position: a frame's labels must not name other columns.
    "frame-labels-in-another-order": (
        pd.DataFrame(X, columns=["X1", "X0", "X2"]),
        Y,
        pd.DataFrame(X, columns=["X1", "X0", "X2"]),
        Y,
    ),
    "frames-in-two-orders": (
        pd.DataFrame(X, columns=["a", "b", "c"]),
        Y,
        pd.DataFrame(X, columns=["b", "a", "c"]),
        Y,
    ),
    # A repeated label that is the (default) name of another column at one of its positions.
    "frame-repeats-a-name": (
        pd.DataFrame(X, columns=["X0", "X1", "X0"]),
        Y,
        pd.DataFrame(X, columns=["X0", "X1", "X0"]),
        Y,
    ),
}

DETECTORS = {
    "histogram": lambda **kw: gapscan.HistogramDetector(MODEL, **{"min_support": 5, **kw}),
    "tree": lambda **kw: gapscan.TreeDetector(MODEL, **{"min_support": 5, **kw}),
}


class FrameProbe(gapscan.HistogramDetector):
    """The histogram hook with its searches stubbed: the frame and dispatch under test."""

    def _fit1d(self, *args, **kwargs):
        return [], [], np.array([0.0])

    def _fit2d(self, *args):
        return [], [], np.array([0.0])


REJECTED = [
    "nan-test-x",
    "inf-train-x",
    "nan-byte-swapped",
    "inf-float16",
    "nan-float32-strided",
    "one-test-row-many-labels",
    "train-rows-differ",
    "one-dimensional-x",
    "three-dimensional-x",
    "strings",
    "object-array",
    "none-x",
    "scalar-y",
    "fewer-test-columns",
    "dataframe-with-text",
    "frame-labels-in-another-order",
    "frames-in-two-orders",
    "frame-repeats-a-name",
]


@pytest.mark.parametrize("data", REJECTED)
@pytest.mark.parametrize("entry", ["_fit", "fit"])
@pytest.mark.parametrize("kind", list(DETECTORS))
def test_detector_rejects_bad_data(kind, entry, data):
    d = DETECTORS[kind]()
    # Rejected before the first model call: nothing stored.
    with leaves_unchanged(d, (ValueError, TypeError)):
        getattr(d, entry)(*BAD_DATA[data], ["X0"])
    assert "x" not in vars(d) and "score_diff" not in vars(d)


@pytest.mark.parametrize("data", [d for d in BAD_DATA if d not in REJECTED])
@pytest.mark.parametrize("entry", ["_fit", "fit"])
@pytest.mark.parametrize("kind", list(DETECTORS))
def test_detector_on_bad_data(kind, entry, data):
    d = DETECTORS[kind]()
    calls_or_raises(lambda: getattr(d, entry)(*BAD_DATA[data], ["X0"]))


@pytest.mark.parametrize(
    "data, error, match",
    [
        (
            "nan-test-x",
            ValueError,
            "test_x contains 22 NaN or infinite values; the nearest-neighbour",
        ),
        ("inf-train-x", ValueError, "train_x contains 22 NaN or infinite values"),
        ("one-test-row-many-labels", ValueError, r"inconsistent numbers of samples: \[1, 40\]"),
        ("train-rows-differ", ValueError, r"\[10, 40\]"),
        ("one-dimensional-x", TypeError, "train_x must be a two-dimensional numeric array"),
        ("strings", TypeError, "dtype <U"),
        (
            "fewer-test-columns",
            ValueError,
            r"same number of columns; got 3 \(train_x\) and 2 \(test_x\)",
        ),
        ("none-x", TypeError, "train_x must be an array-like"),
        ("dataframe-with-text", TypeError, "got DataFrame"),
        (
            "frame-labels-in-another-order",
            ValueError,
            r"^feature_names were not given, so the names are X0, X1, \.\.\., and the columns of "
            r"train_x are labelled otherwise: 'X0' is name 0 but labels column 1 of train_x "
            r"\(names: \['X0', 'X1', 'X2'\]; columns of train_x: \['X1', 'X0', 'X2'\]\); "
            r"columns are read by position: pass feature_names to use the column labels of train_x$",
        ),
        (
            "frame-repeats-a-name",
            ValueError,
            r"^feature_names were not given, so the names are X0, X1, \.\.\., and the columns of "
            r"train_x are labelled otherwise: 'X0' is name 0 but labels column 2 of train_x",
        ),
        (
            "frames-in-two-orders",
            ValueError,
            r"^the columns of test_x come in another order than those of train_x: 'a' is column 0 "
            r"of train_x but column 1 of test_x",
        ),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_rejected_data_names_the_argument(data, error, match):
    d = FrameProbe(MODEL)
    with pytest.raises(error, match=match):
        d._fit(*BAD_DATA[data], ["X0"])


# NaN or infinity in a feature, in the training or the test data: the neighbour search measures
# distances over every column, so each detector (directly and through the front ends) refuses it in
# any column, searched or not, in the argument's name with the feature and the count, before any
# model call, leaving a fitted object as it was.
class CountingLinear(LinearRegression):
    """The shared model's coefficients, counting predict calls."""

    calls = 0

    def predict(self, X):
        self.calls += 1
        return super().predict(X)


def counting_model():
    model = CountingLinear()
    model.coef_, model.intercept_ = MODEL.coef_, MODEL.intercept_
    model.n_features_in_ = MODEL.n_features_in_
    return model


def detector_search(cls):
    """A detector fitted on clean data, and its fit on `data` for given fnames."""

    def make(model, data):
        d = cls(model, min_support=5)
        d.fit(X, Y, X, Y, ["X0"])
        return d, lambda fnames: d.fit(*data, fnames)

    return make


def front_end_search(cls, method):
    """A front end fitted and queried on clean data, then fitted on `data`, and its query."""

    def make(model, data):
        f = cls(model, method=method, min_support=5)
        f.fit(X, Y, X, Y)
        f.diagnose_result("X0")
        f.fit(*data)
        return f, lambda fnames: f.diagnose_result(*fnames)

    return make


GAP_SEARCHES = {
    "HistogramDetector": detector_search(gapscan.HistogramDetector),
    "TreeDetector": detector_search(gapscan.TreeDetector),
    **{
        "%s[%s]" % (cls.__name__, method): front_end_search(cls, method)
        for cls in (gapscan.OverFit, gapscan.UnderFit)
        for method in ("histogram", "tree")
    },
}


@pytest.mark.parametrize(
    "fnames",
    [["X1"], ["X0", "X1"], ["X0", "X2"]],
    ids=["one-feature", "second-feature", "unsearched"],
)
@pytest.mark.parametrize("value", [np.nan, np.inf], ids=["nan", "inf"])
@pytest.mark.parametrize("side", ["train_x", "test_x"])
@pytest.mark.parametrize("search", list(GAP_SEARCHES))
def test_nan_or_infinity_in_a_feature_is_refused(search, side, value, fnames):
    bad = X.copy()
    bad[3:5, 1] = value
    data = {"train_x": (bad, Y, X, Y), "test_x": (X, Y, bad, Y)}[side]
    model = counting_model()
    obj, call = GAP_SEARCHES[search](model, data)
    calls = model.calls
    with leaves_unchanged(
        obj,
        ValueError,
        r"^%s contains 2 NaN or infinite values; the nearest-neighbour search needs finite "
        r"values in every feature \(X1 holds 2\)$" % side,
    ):
        call(fnames)
    assert model.calls == calls


@pytest.mark.parametrize("cls", [gapscan.HistogramDetector, gapscan.TreeDetector])
@pytest.mark.parametrize("swap", ["train_x", "test_y"])
def test_the_hook_checks_data_fit_did_not_check(cls, swap):
    # fit checks its four objects once; a hook that hands the base hook other objects gets them
    # checked there.
    bad = {"train_x": np.where(X > 1, np.nan, X), "test_y": np.where(Y > 0, np.nan, Y)}[swap]

    class Swapping(cls):
        def _fit(self, train_x, train_y, test_x, test_y, fnames):
            data = dict(train_x=train_x, train_y=train_y, test_x=test_x, test_y=test_y)
            data[swap] = bad
            return super()._fit(fnames=fnames, **data)

    model = counting_model()
    d = Swapping(model, min_support=5)
    with pytest.raises(ValueError, match="^%s (contains|holds) [0-9]+ NaN or infinite" % swap):
        d.fit(X, Y, X, Y, ["X0"])
    assert model.calls == 0


@pytest.mark.parametrize("data", ["labels-n-by-1", "float32", "integers", *LAYOUTS])
def test_accepted_layouts_give_the_same_gap_as_plain_arrays(data):
    train_x, train_y, test_x, test_y = BAD_DATA[data]
    d = FrameProbe(MODEL)
    d._fit(train_x, train_y, test_x, test_y, ["X0"])
    plain = FrameProbe(MODEL)
    plain._fit(
        np.asarray(train_x, float),
        np.ravel(train_y),
        np.asarray(test_x, float),
        np.ravel(test_y),
        ["X0"],
    )
    np.testing.assert_allclose(d.score_diff, plain.score_diff, rtol=1e-5)


SETTINGS = {
    "n_neighbors-0": {"n_neighbors": 0},
    "n_neighbors-negative": {"n_neighbors": -2},
    "n_neighbors-huge": {"n_neighbors": 10**6},
    "n_neighbors-float": {"n_neighbors": 1.5},
    "n_bins-0": {"n_bins": 0},
    "min_support-negative": {"min_support": -1},
    "threshold_ratio-nan": {"threshold_ratio": float("nan")},
    "threshold-text": {"threshold": "x"},
}


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"]], ids=["one", "two"])
@pytest.mark.parametrize("setting", list(SETTINGS), ids=list(SETTINGS))
@pytest.mark.parametrize("kind", list(DETECTORS))
def test_detector_with_bad_settings(kind, setting, fnames):
    d = DETECTORS[kind](**SETTINGS[setting])
    calls_or_raises(lambda: d.fit(X, Y, X, Y, fnames))
    calls_or_raises(lambda: d.global_visualize(grid=20))


@pytest.mark.parametrize("fnames", [["nope"], [], ["X0", "X0", "X0"], "X0", [0], None])
@pytest.mark.parametrize("kind", list(DETECTORS))
def test_detector_with_bad_feature_names(kind, fnames):
    d = DETECTORS[kind]()
    calls_or_raises(lambda: d.fit(X, Y, X, Y, fnames))


@pytest.mark.parametrize("cls", ["BaseDetector", "HistogramDetector", "TreeDetector"])
@pytest.mark.parametrize(
    "args",
    [
        (),
        (None,),
        (object(),),
        (MODEL, None, "Overfit", "r"),
        (MODEL, None, np.array(["Overfit", "x"])),
    ],
    ids=["nothing", "none", "object", "text-ratio", "array-mode"],
)
def test_constructors_on_bad_arguments(cls, args):
    calls_or_raises(lambda: getattr(gapscan, cls)(*args))


@pytest.mark.parametrize("tree", [None, {}, MODEL], ids=["none", "empty-mapping", "model"])
def test_dfs_on_bad_trees(tree):
    d = gapscan.TreeDetector(MODEL)
    calls_or_raises(lambda: list(d._dfs(tree, 0, {})))


@pytest.mark.parametrize(
    "args",
    [
        (X, Y, 0.0, 1.0),
        (X[:, 0], Y, "a", "b"),
        (X[:, 0], Y[:3], 0.0, 1.0),
        (X[:, 0].astype(object), Y, 0.0, 1.0),
        (X[:, 0], None, 0.0, 1.0),
        (None, None, 0, 1),
        (X[:, 0].astype(np.float32), Y.astype(np.float32), np.nan, np.inf),
    ],
    ids=[
        "matrix",
        "text-bounds",
        "short-scores",
        "object-column",
        "none-scores",
        "none",
        "float32-nan-bounds",
    ],
)
@pytest.mark.parametrize("method", ["get_rule_list", "evaluate_slice"])
def test_slice_methods_on_bad_arguments(method, args):
    d = gapscan.HistogramDetector(MODEL)
    d.fidx, d._sign, d.threshold = [0], -1, 0.0
    x, scores, lb, ub = args
    calls_or_raises(lambda: getattr(d, method)(x, x, scores, scores, lb, ub))
    calls_or_raises(lambda: d.get_index(x, lb, ub))


# The bad data the front ends refuse at fit; they fit on every other and answer queries.
FRONT_END_REJECTED = [
    "one-test-row-many-labels",
    "train-rows-differ",
    "one-dimensional-x",
    "three-dimensional-x",
    "strings",
    "none-x",
    "scalar-y",
    "frame-labels-in-another-order",
    "frames-in-two-orders",
    "frame-repeats-a-name",
]
FRONT_END_QUERIES = {
    "diagnose": lambda f: f.diagnose(feature_id0=0, feature_id1=1),
    "diagnose_plot": lambda f: f.diagnose_plot(feature_id0=0, feature_id1=1),
    "diagnose_result": lambda f: f.diagnose_result(feature_id0=0, feature_id1=1),
    "show": lambda f: f.show(feature_name0="X0"),
}


@pytest.mark.parametrize("data", FRONT_END_REJECTED)
@pytest.mark.parametrize("cls", [gapscan.OverFit, gapscan.UnderFit])
def test_front_end_refuses_bad_data(cls, data):
    f = cls(MODEL, min_support=5)
    with leaves_unchanged(f, (ValueError, TypeError)):
        f.fit(*BAD_DATA[data])
    assert "train_x" not in vars(f)


@pytest.mark.parametrize("query", list(FRONT_END_QUERIES))
@pytest.mark.parametrize("data", [d for d in BAD_DATA if d not in FRONT_END_REJECTED])
@pytest.mark.parametrize("cls", [gapscan.OverFit, gapscan.UnderFit])
def test_front_end_fit_and_queries_on_bad_data(cls, data, query):
    f = cls(MODEL, min_support=5)
    calls_or_raises(lambda: f.fit(*BAD_DATA[data]))
    calls_or_raises(lambda: FRONT_END_QUERIES[query](f))


@pytest.mark.parametrize(
    "args",
    [
        {},
        {"feature_id0": 99},
        {"feature_id0": "X0"},
        {"feature_name0": 3},
        {"feature_id0": 0, "feature_id1": -1},
        {"feature_id0": 1.5},
    ],
    ids=["none", "position-out-of-range", "text-position", "number-name", "negative", "float"],
)
def test_front_end_queries_with_bad_feature_arguments(args):
    f = gapscan.OverFit(MODEL, method="histogram", min_support=5)
    f.fit(X, Y, X, Y)
    calls_or_raises(lambda: f.diagnose_result(**args))


@pytest.mark.parametrize(
    "settings, error, match",
    [
        ({"method": "nope"}, ValueError, "nope"),
        (
            {"estimator": None},
            AttributeError,
            "HistogramDetector has no `_sign`: its estimator is neither a regressor nor a "
            "classifier, and no score_config gives the score; got NoneType",
        ),
        ({"n_bins": 0}, ValueError, "n_bins must be at least 1; got 0"),
        ({"min_support": -3}, ValueError, "min_support must be at least 0; got -3"),
        ({"threshold_ratio": float("nan")}, ValueError, "threshold_ratio must be a finite number"),
    ],
    ids=["method", "no-model", "n_bins", "min_support", "nan-ratio"],
)
def test_front_end_refuses_bad_settings_at_fit(settings, error, match):
    f = gapscan.OverFit(**{"estimator": MODEL, "method": "histogram", **settings})
    with leaves_unchanged(f, error, match=match):
        f.fit(X, Y, X, Y)


# Settings of another method than the one chosen are not read.
@pytest.mark.parametrize(
    "settings", [{"max_depth": -1}, {"n_neighbors": 0}], ids=["max_depth", "n_neighbors"]
)
def test_front_end_with_bad_settings(settings):
    f = gapscan.OverFit(**{"estimator": MODEL, "method": "histogram", **settings})
    f.fit(X, Y, X, Y)
    calls_or_raises(lambda: f.diagnose_result(feature_id0=0, feature_id1=1))


def good_record(two=False):
    d = gapscan.HistogramDetector(MODEL, min_support=1, n_bins=3, threshold=-1.0)
    d.fit(X, Y, X, Y + np.where(X[:, 0] > 0, 3.0, 0.0), ["X0", "X1"] if two else ["X0"])
    return d.diagnose_overfit()


BAD_RECORDS = {
    "empty": {},
    "weakspot-record": {"key": "weakspot_plot", "weak_region_stats": [{"lb1": 0}]},
    "regions-none": {"detected_region_stats": None, "mode": "Overfit"},
    "region-without-bounds": {"detected_region_stats": [{}]},
    "fidx-empty": {"fidx": []},
    "fidx-out-of-range": {"fidx": [7]},
    "x-one-dimensional": {"x": X[:, 0]},
    "x-none": {"x": None},
    "n_bins-zero": {"n_bins": 0},
    "threshold-none": {"threshold": None},
    "threshold-nan": {"threshold": float("nan")},
    "score_diff-short": {"score_diff": np.zeros(3)},
    "rules-junk": {"rule_list": [{"splits": {"f0": {}}}]},
    "sign-text": {"_sign": "x"},
}


@pytest.mark.parametrize("two", [False, True], ids=["one", "two"])
@pytest.mark.parametrize("change", list(BAD_RECORDS), ids=list(BAD_RECORDS))
def test_renderers_on_bad_records(change, two):
    record = good_record(two)
    assert record["detected_region_stats"], "the fixture must draw a figure"
    bad = (
        BAD_RECORDS[change]
        if change in ("empty", "weakspot-record")
        else dict(record, **BAD_RECORDS[change])
    )
    calls_or_raises(lambda: gapscan.OverfitGraph.plot_overfit(bad, grid=30))


@pytest.mark.parametrize("grid", [0, -5, 1])
@pytest.mark.parametrize("two", [False, True], ids=["one", "two"])
def test_renderer_with_bad_grid(grid, two):
    calls_or_raises(lambda: gapscan.OverfitGraph.plot_overfit(good_record(two), grid=grid))


@pytest.mark.parametrize(
    "record",
    [
        {},
        {"type": None, "score_name": "MSE", "threshold": 1.0, "data": "x"},
        {"type": "Overfit", "score_name": None, "threshold": "x", "data": None},
        {"type": "Overfit", "score_name": "MSE", "threshold": np.array([1.0, 2.0]), "data": 3},
    ],
    ids=["empty", "none-type", "text-threshold", "array-threshold"],
)
def test_result_renderer_on_bad_records(record, monkeypatch):
    monkeypatch.setattr(gapscan, "display", lambda obj: None)
    calls_or_raises(lambda: gapscan.OverfitGraph.plot_result(record))


@pytest.mark.parametrize(
    "method", ["global_visualize", "global_visualize_deprecated", "diagnose_overfit"]
)
def test_figures_and_record_before_fit(method):
    d = gapscan.HistogramDetector(MODEL)
    with pytest.raises(AttributeError):
        getattr(d, method)()


BIG = np.array([2**53, 2**53 + 1, 2**53 + 2, 2**53 + 3])
# Bytes other than 0 and 1 in a bool array (a .view(bool), np.frombuffer): numpy reads every
# nonzero byte as True.
ODD_BOOL = np.array([0, 2, 1, 0, 255, 1], np.uint8).view(bool)


def misaligned(values):
    """values in a buffer that starts one byte off the item size, as in a packed record."""
    col = np.frombuffer(b"x" + values.tobytes(), dtype=values.dtype, offset=1)
    assert col.ctypes.data % col.itemsize != 0
    return col


@pytest.mark.parametrize(
    "train_x, test_x, train_s, test_s, lb, ub, rows, gap",
    [
        (BIG, BIG, np.arange(4.0), 2 * np.arange(4.0), 2**53 + 1, 2**53 + 3, [1, 2], 1.5),
        (
            np.arange(6.0),
            np.arange(6.0),
            ODD_BOOL,
            np.zeros(6, bool),
            0.0,
            6.0,
            list(range(6)),
            -np.mean(ODD_BOOL),
        ),
        (
            misaligned(np.arange(8.0)),
            misaligned(np.arange(8.0)),
            misaligned(np.arange(8.0)),
            misaligned(np.arange(8.0) + 1),
            2,
            6,
            [2, 3, 4, 5],
            1.0,
        ),
        (
            misaligned(np.arange(8)),
            misaligned(np.arange(8)),
            np.arange(8.0),
            np.arange(8.0),
            2,
            6,
            [2, 3, 4, 5],
            0.0,
        ),
    ],
    ids=[
        "int64-beyond-2^53",
        "bool-bytes-beyond-0-and-1",
        "misaligned-float64",
        "misaligned-int64",
    ],
)
def test_slice_methods_read_columns_as_numpy_does(
    train_x, test_x, train_s, test_s, lb, ub, rows, gap
):
    d = gapscan.HistogramDetector(MODEL)
    d.fidx, d._sign, d.threshold = [0], -1, 0.0
    np.testing.assert_array_equal(d.get_index(test_x, lb, ub), rows)
    [rule] = d.get_rule_list(train_x, test_x, train_s, test_s, lb, ub)
    assert (rule["counts"], rule["values"]) == (len(rows), gap), rule


class Returns:
    """A fitted regressor stand-in whose predict returns `make(x)`."""

    _estimator_type = "regressor"

    def __init__(self, make):
        self.make = make

    def fit(self, x, y):
        return self

    def predict(self, x):
        return self.make(np.asarray(x))


CLF_X = RNG.normal(size=(60, 2))
CLF_Y = (CLF_X[:, 0] > 0).astype(int)


def classifier():
    from sklearn.tree import DecisionTreeClassifier

    return DecisionTreeClassifier(max_depth=2, random_state=0).fit(CLF_X, CLF_Y)


# (model, train_x, train_y, test_x, test_y), error, message: labels the scores are computed from.
BAD_LABELS = {
    "nan-test-y": (
        MODEL,
        X,
        Y,
        X,
        np.where(Y > 0, np.nan, Y),
        ValueError,
        r"test_y holds \d+ NaN or infinite values among 40 labels",
    ),
    "inf-train-y": (
        MODEL,
        X,
        np.where(Y > 1, np.inf, Y),
        X,
        Y,
        ValueError,
        "train_y holds .* NaN or infinite",
    ),
    "complex-y": (MODEL, X, Y + 1j, X, Y, TypeError, "train_y must hold real labels"),
    "text-y-for-mse": (
        MODEL,
        X,
        Y.astype(str),
        X,
        Y,
        TypeError,
        "train_y must hold numbers for this score; got values of dtype <U",
    ),
    "object-text-y": (
        MODEL,
        X,
        Y,
        X,
        np.array(["a"] * 40, object),
        TypeError,
        "test_y must hold numbers for this score; got 'a'",
    ),
    "two-label-columns": (
        MODEL,
        X,
        np.c_[Y, Y],
        X,
        Y,
        ValueError,
        "the labels train_y hold 80 values for 40 rows",
    ),
    "labels-outside-classes": (
        classifier(),
        CLF_X,
        CLF_Y,
        CLF_X,
        np.where(CLF_Y == 1, "yes", "no"),
        ValueError,
        r"test_y holds 2 labels that DecisionTreeClassifier was not fitted "
        r"on: 'no', 'yes' \(classes_: \[0 1\]\)",
    ),
}


@pytest.mark.parametrize("entry", ["fit", "_fit"])
@pytest.mark.parametrize("kind", list(DETECTORS))
@pytest.mark.parametrize("case", list(BAD_LABELS), ids=list(BAD_LABELS))
def test_labels_refused_before_anything_is_stored(case, kind, entry):
    model, train_x, train_y, test_x, test_y, error, match = BAD_LABELS[case]
    cls = {"histogram": gapscan.HistogramDetector, "tree": gapscan.TreeDetector}[kind]
    d = cls(model, min_support=5)
    with leaves_unchanged(d, error, match=match):
        getattr(d, entry)(train_x, train_y, test_x, test_y, ["X0"])


def test_classifier_labels_inside_classes_are_scored():
    d = gapscan.HistogramDetector(classifier(), min_support=5)
    d.fit(CLF_X, CLF_Y.astype(float), CLF_X, CLF_Y[:, None], ["X0"])
    assert d.score_diff.shape == (60,)


@pytest.mark.parametrize("which", ["train_y", "test_y"])
@pytest.mark.parametrize("cls", [gapscan.OverFit, gapscan.UnderFit], ids=["OverFit", "UnderFit"])
@pytest.mark.parametrize(
    "classes, make",
    [c[1:] for c in MISSING_CLASS_LABELS],
    ids=[c[0] for c in MISSING_CLASS_LABELS],
)
def test_missing_class_labels_are_refused_before_the_model_runs(classes, make, cls, which):
    calls = []
    front = cls(Counted(classes, calls), min_support=5)
    labels = {"train_y": np.asarray(classes)[CLF_Y], "test_y": np.asarray(classes)[CLF_Y]}
    labels[which] = make(labels[which])
    with leaves_unchanged(front, ValueError, f"^{which}{TWO_MISSING} among 60 labels$"):
        front.fit(CLF_X, labels["train_y"], CLF_X, labels["test_y"])
    assert calls == []


# What the model returns from predict, and what a score function returns.
BAD_OUTPUT = {
    "scalar": (lambda x: 0.0, "Returns.predict returned shape \\(\\) for 40 rows"),
    "too-many": (lambda x: np.zeros(2 * len(x)), r"returned shape \(80,\) for 40 rows"),
    "two-columns": (lambda x: np.zeros((len(x), 2)), r"returned shape \(40, 2\)"),
    "nan-rows": (
        lambda x: np.where(x[:, 0] > 1, np.nan, x[:, 0]),
        "Returns.predict returned 8 NaN or infinite values for 40 rows",
    ),
    "inf": (lambda x: np.full(len(x), np.inf), "returned 40 NaN or infinite values"),
    "text": (lambda x: np.array(["a"] * len(x)), "returned values of dtype <U1"),
    "objects": (lambda x: np.array([None] * len(x)), "returned values that are not real numbers"),
}


@pytest.mark.parametrize("kind", list(DETECTORS))
@pytest.mark.parametrize("case", list(BAD_OUTPUT), ids=list(BAD_OUTPUT))
def test_model_output_checked_where_it_is_read(case, kind):
    make, match = BAD_OUTPUT[case]
    cls = {"histogram": gapscan.HistogramDetector, "tree": gapscan.TreeDetector}[kind]
    d = cls(Returns(make), min_support=5)
    with pytest.raises(ValueError, match=match):
        d.fit(X, Y, X, Y, ["X0"])
    assert "x" not in vars(d) and "threshold" in vars(d) and d.threshold is None


def score_config(func):
    return {"score_name": "S", "greater_is_better": False, "score_func": func}


@pytest.mark.parametrize(
    "func, match",
    [
        (lambda y, p: np.c_[y, p], r"score_func\"\]\) returned shape \(40, 2\) for 40 rows"),
        (lambda y, p: np.float64(1.0), r"returned shape \(\) for 40 rows"),
        (lambda y, p: np.full(len(y), np.nan), "returned NaN on every one of the 40 rows"),
    ],
    ids=["two-columns", "scalar", "nan-everywhere"],
)
def test_score_function_must_give_one_value_per_row(func, match):
    d = gapscan.HistogramDetector(MODEL, min_support=5, score_config=score_config(func))
    with pytest.raises(ValueError, match=match):
        d.fit(X, Y, X, Y, ["X0"])
    assert "x" not in vars(d)


def test_score_function_with_some_nan_rows_is_accepted():
    func = lambda y, p: np.where(np.arange(len(y)) == 0, np.nan, (y - p) ** 2)  # noqa: E731
    d = gapscan.HistogramDetector(MODEL, min_support=5, score_config=score_config(func))
    d.fit(X, Y, X, Y, ["X0"])
    assert np.isnan(d.score_diff).sum() >= 1


# Settings refused in the detector's own words, before anything is stored.
REFUSED_SETTINGS = {
    "threshold_ratio-nan": (
        {"threshold_ratio": float("nan")},
        ValueError,
        "threshold_ratio must be a finite number; got nan",
    ),
    "threshold_ratio-inf": (
        {"threshold_ratio": float("inf")},
        ValueError,
        "threshold_ratio must be a finite number",
    ),
    "threshold_ratio-text": (
        {"threshold_ratio": "1.3"},
        TypeError,
        "threshold_ratio must be a real number; got '1.3'",
    ),
    "threshold-nan": ({"threshold": np.nan}, ValueError, "threshold must be a finite number"),
    "threshold-text": ({"threshold": "x"}, TypeError, "threshold must be a real number"),
    "n_neighbors-0": (
        {"n_neighbors": 0},
        ValueError,
        "n_neighbors must be between 1 and 40; got 0",
    ),
    "n_neighbors-huge": ({"n_neighbors": 10**6}, ValueError, "n_neighbors must be between"),
    "n_neighbors-float": (
        {"n_neighbors": 1.5},
        TypeError,
        r"n_neighbors must be an integer; got 1.5 \(float\)",
    ),
    "n_neighbors-bool": ({"n_neighbors": True}, TypeError, "n_neighbors must be an integer"),
    "min_support-negative": ({"min_support": -1}, ValueError, "min_support must be at least 0"),
    "min_support-nan": (
        {"min_support": float("nan")},
        ValueError,
        "min_support must be a finite number",
    ),
    "n_bins-0": ({"n_bins": 0}, ValueError, "n_bins must be at least 1; got 0"),
}


@pytest.mark.parametrize("kind", list(DETECTORS))
@pytest.mark.parametrize("case", list(REFUSED_SETTINGS), ids=list(REFUSED_SETTINGS))
def test_settings_refused_in_our_words(case, kind):
    settings, error, match = REFUSED_SETTINGS[case]
    d = DETECTORS[kind](**settings)
    with leaves_unchanged(d, error, match=match):
        d.fit(X, Y, X, Y, ["X0"])


def test_refit_with_other_column_count_names_both_counts():
    d = gapscan.HistogramDetector(MODEL, min_support=5)
    d.fit(X, Y, X, Y, ["X0"])
    names = d.feature_names
    wide = np.c_[X, X[:, :1]]
    with pytest.raises(
        ValueError,
        match=r"feature_names holds 3 names .* the data has 4 columns; "
        r"set feature_names = None",
    ):
        d.fit(wide, Y, wide, Y, ["X0"])
    assert d.feature_names is names


# ---------------------------------------------------------------------------------------------
# Queries before fit, positions out of range, and failed calls that leave the object as it was.

# Training rows follow the model, test rows far from it where X0 > 0.5: one overfit region.
GAP_X = RNG.uniform(0, 1, size=(200, 3))
GAP_Y = GAP_X[:, 0] + np.where(GAP_X[:, 0] > 0.5, 2.0, 0.0) * np.arange(200) % 2
GAP_MODEL = LinearRegression().fit(GAP_X[:100], GAP_Y[:100])
GAP_DATA = (GAP_X[:100], GAP_Y[:100], GAP_X[100:], GAP_Y[100:])


def test_a_failed_refit_keeps_the_regions_of_the_good_fit():
    d = gapscan.HistogramDetector(GAP_MODEL, feature_names=["X0", "X1", "X2"], min_support=5)
    d.fit(*GAP_DATA, ["X0"])
    assert len(d.detected_region) >= 1
    with leaves_unchanged(
        d, ValueError, r"^fnames: 'nope' is not in feature_names \['X0', 'X1', 'X2'\]$"
    ):
        d.fit(*GAP_DATA, ["nope"])


def test_a_failed_front_end_query_keeps_the_workers_regions():
    f = gapscan.OverFit(GAP_MODEL, method="histogram", min_support=5)
    f.fit(*GAP_DATA)
    f.diagnose_result(feature_name0="X0")
    assert len(f.diag.detected_region_stats) >= 1
    with leaves_unchanged(f, ValueError):
        f.diagnose_result(feature_name0="nope")


@pytest.mark.parametrize(
    "args, error, match",
    [
        (
            {"feature_id0": 3},
            IndexError,
            r"feature_id0=3 is out of range for 3 features \(positions -3 to 2\)",
        ),
        (
            {"feature_id0": 0, "feature_id1": -4},
            IndexError,
            r"feature_id1=-4 is out of range for 3 features",
        ),
        ({"feature_id0": "X0"}, TypeError, r"feature_id0 must be an integer position"),
        ({"feature_id0": 1.5}, TypeError, r"feature_id0 must be an integer position"),
        (
            {"feature_name0": "nope"},
            ValueError,
            r"^feature_name0: 'nope' is not in feature_names \['X0', 'X1', 'X2'\]$",
        ),
        (
            {"feature_id0": 0, "feature_name1": "X3"},
            ValueError,
            r"^feature_name1: 'X3' is not in feature_names \['X0', 'X1', 'X2'\]$",
        ),
    ],
    ids=["past-the-end", "negative", "text", "float", "unknown-name", "unknown-second-name"],
)
def test_front_end_feature_arguments_are_checked_in_the_arguments_name(args, error, match):
    f = gapscan.OverFit(GAP_MODEL, method="histogram", min_support=5)
    f.fit(*GAP_DATA)
    with leaves_unchanged(f, error, match):
        f.diagnose_result(**args)


@pytest.mark.parametrize(
    "make, query, kwargs, attribute",
    [
        (lambda: gapscan.HistogramDetector(MODEL), "diagnose_overfit", {}, "detected_region_stats"),
        (lambda: gapscan.HistogramDetector(MODEL), "global_visualize", {}, "detected_region_stats"),
        (
            lambda: gapscan.HistogramDetector(MODEL),
            "global_visualize_deprecated",
            {},
            "detected_region_stats",
        ),
        (
            lambda: gapscan.TreeDetector(MODEL),
            "get_index",
            {"x": X[:, 0], "lb1": -1, "ub1": 1},
            "fidx",
        ),
        (lambda: gapscan.OverFit(MODEL), "diagnose_result", {"feature_name0": "X0"}, "diag"),
        (lambda: gapscan.UnderFit(MODEL), "show", {"feature_name0": "X0"}, "diag"),
    ],
    ids=[
        "diagnose_overfit",
        "global_visualize",
        "global_visualize_deprecated",
        "get_index",
        "front-end-result",
        "front-end-show",
    ],
)
def test_queries_before_fit_raise_not_fitted_error(make, query, kwargs, attribute):
    obj = make()
    with leaves_unchanged(
        obj, NotFittedError, rf"no attribute '{attribute}'.*call 'fit' .* before '{query}'"
    ):
        getattr(obj, query)(**kwargs)


@pytest.mark.parametrize(
    "column, error, match",
    [
        (
            X[:, :2],
            ValueError,
            r"x must be one column \(a one-dimensional array\); got shape \(40, 2\)",
        ),
        (X[:, 0] + 1j, TypeError, "x must hold real values"),
    ],
    ids=["two-columns", "complex"],
)
def test_get_index_refuses_anything_but_one_real_column(column, error, match):
    d = gapscan.HistogramDetector(MODEL)
    d.fidx = [0]
    with pytest.raises(error, match=match):
        d.get_index(column, -1, 1)


def test_slice_scores_must_align_with_their_column():
    d = gapscan.HistogramDetector(MODEL)
    d.fidx, d._sign, d.threshold = [0], -1, 0.0
    with pytest.raises(ValueError, match="test_score holds 3 values for 40 rows"):
        d.get_rule_list(X[:, 0], X[:, 0], Y, Y[:3], -1, 1)


@pytest.mark.parametrize("two", [False, True], ids=["one", "two"])
@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"figsize": (0, 5)}, ValueError, "figsize must be two positive finite numbers"),
        ({"figsize": None}, TypeError, "figsize must be a pair of numbers"),
        ({"grid": 0}, ValueError, "grid must be at least 1; got 0"),
        ({"grid": 2.5}, TypeError, "grid must be an integer"),
        ({"grid": 10**9}, ValueError, "grid asks for a result of"),
    ],
    ids=["zero-width", "none", "grid-zero", "grid-float", "grid-too-large"],
)
def test_figure_settings_refused_before_drawing(two, kwargs, error, match):
    import matplotlib.pyplot as plt

    record = good_record(two)
    with pytest.raises(error, match=match):
        gapscan.OverfitGraph.plot_overfit(record, **kwargs)
    assert plt.get_fignums() == []


def test_two_feature_map_of_a_huge_grid_is_refused_by_size():
    record = good_record(two=True)
    with pytest.raises(ValueError, match=r"grid asks for a result of 1e\+10 values \(224 GiB\)"):
        gapscan.OverfitGraph.plot_overfit(record, grid=10**5)


@pytest.mark.parametrize(
    "settings, error, match",
    [
        ({"max_depth": 0}, ValueError, "max_depth must be at least 1; got 0"),
        ({"min_support": 0}, ValueError, "min_support must be at least 1; got 0"),
    ],
    ids=["max_depth", "min_support"],
)
def test_tree_detector_settings_named_as_given(settings, error, match):
    d = gapscan.TreeDetector(MODEL, **settings)
    with leaves_unchanged(d, error, match=match):
        d.fit(X, Y, X, Y, ["X0"])


def fitted_detector():
    d = gapscan.HistogramDetector(GAP_MODEL, min_support=5)
    d.fit(*GAP_DATA, ["X0"])
    return d


def sliced_detector():
    d = gapscan.HistogramDetector(MODEL)
    d.fidx, d._sign, d.threshold = [0], -1, 0.0
    return d


# (object, call, error, match): refused at the door, in the argument's own name, the object kept.
REFUSED_AT_ENTRY = {
    "get_index-text-column": (
        sliced_detector,
        lambda d: d.get_index(X[:, 0].astype(str), -1, 1),
        TypeError,
        "x must hold numbers; got values of dtype <U",
    ),
    "get_index-list-column": (
        sliced_detector,
        lambda d: d.get_index(X[:, 0].tolist(), -1, 1),
        TypeError,
        "x must be one column as a numpy array or pandas Series; got list",
    ),
    "get_index-text-bounds": (
        sliced_detector,
        lambda d: d.get_index(X[:, 0], "a", "b"),
        TypeError,
        r"lb1 must be a number; got 'a' \(str\)",
    ),
    "get_rule_list-none-bound": (
        sliced_detector,
        lambda d: d.get_rule_list(X[:, 0], X[:, 0], Y, Y, -1, None),
        TypeError,
        r"ub1 must be a number; got None \(NoneType\)",
    ),
    "evaluate_slice-text-scores": (
        sliced_detector,
        lambda d: d.evaluate_slice(X[:, 0], X[:, 0], Y, Y.astype(str), -1, 1),
        TypeError,
        "test_score must hold numbers",
    ),
    "fit-fnames-none": (
        lambda: gapscan.TreeDetector(MODEL, min_support=5),
        lambda d: d.fit(X, Y, X, Y, None),
        TypeError,
        r"fnames must be a list of one or two feature names; got None",
    ),
    "fit-fnames-text": (
        lambda: gapscan.HistogramDetector(MODEL, min_support=5),
        lambda d: d.fit(X, Y, X, Y, "X0"),
        TypeError,
        r"fnames must be a list of one or two feature names; got 'X0' \(str\)",
    ),
    "fit-fnames-empty": (
        lambda: gapscan.HistogramDetector(MODEL, min_support=5),
        lambda d: d.fit(X, Y, X, Y, []),
        ValueError,
        "^Only Support at most two slicing features.$",
    ),
    "fit-score-function-not-callable": (
        lambda: gapscan.HistogramDetector(MODEL, score_config=score_config(3)),
        lambda d: d.fit(X, Y, X, Y, ["X0"]),
        TypeError,
        r"score_config\[\"score_func\"\] must be a function of \(label, pred\); got 3 \(int\)",
    ),
    "histogram-figure-grid-zero": (
        fitted_detector,
        lambda d: d.global_visualize_deprecated(grid=0),
        ValueError,
        "grid must be at least 1; got 0",
    ),
    "front-end-fit-max_depth-zero": (
        lambda: gapscan.OverFit(MODEL, method="tree", max_depth=0),
        lambda f: f.fit(X, Y, X, Y),
        ValueError,
        "max_depth must be at least 1; got 0",
    ),
    "front-end-fit-text-ratio": (
        lambda: gapscan.UnderFit(MODEL, threshold_ratio="1.2"),
        lambda f: f.fit(X, Y, X, Y),
        TypeError,
        "threshold_ratio must be a real number; got '1.2'",
    ),
    "plot_overfit-none-record": (
        lambda: gapscan.OverfitGraph,
        lambda g: g.plot_overfit(None),
        TypeError,
        r"diagnose_result must be the dict that OverFit.diagnose_plot returns; got None",
    ),
    "plot_result-list-record": (
        lambda: gapscan.OverfitGraph,
        lambda g: g.plot_result([1, 2]),
        TypeError,
        r"diagnose_result must be the dict that OverFit.diagnose_result returns; got \[1, 2\]",
    ),
}


@pytest.mark.parametrize("case", list(REFUSED_AT_ENTRY), ids=list(REFUSED_AT_ENTRY))
def test_refused_at_entry_in_the_arguments_name(case):
    make, call, error, match = REFUSED_AT_ENTRY[case]
    obj = make()
    with leaves_unchanged(obj, error, match):
        call(obj)


@pytest.mark.parametrize("cls", ["HistogramDetector", "TreeDetector"])
def test_score_config_that_is_not_a_dict_is_refused_at_construction(cls):
    with pytest.raises(TypeError, match=r"score_config must be a dict .*; got 'MSE' \(str\)"):
        getattr(gapscan, cls)(MODEL, score_config="MSE")
