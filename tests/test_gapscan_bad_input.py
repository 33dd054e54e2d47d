"""Bad input at every public entry point of gapscan: each call returns or raises an ordinary
Python exception, before anything is stored where the check can come first."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from velto.diagnoser import gapscan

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
    "lists": (X.tolist(), Y.tolist(), X.tolist(), Y.tolist()),
    "none-x": (None, Y, X, Y),
    "scalar-y": (X, 1.0, X, Y),
    "fewer-test-columns": (X, Y, X[:, :2], Y),
    "float32": (X.astype(np.float32), Y, X.astype(np.float32), Y),
    "integers": (X.astype(int), Y, X.astype(int), Y),
    "fortran-order": (np.asfortranarray(X), Y, np.asfortranarray(X), Y),
    "strided-view": (X[::2], Y[::2], X[1::2], Y[1::2]),
    "dataframe-with-text": (pd.DataFrame({"a": X[:, 0], "b": ["t"] * 40, "c": X[:, 2]}), Y, X, Y),
}

DETECTORS = {
    "histogram": lambda **kw: FrameProbe(MODEL, **kw),
    "tree": lambda **kw: gapscan.TreeDetector(MODEL, min_support=5, **kw),
}


class FrameProbe(gapscan.HistogramDetector):
    """The histogram hook with its searches stubbed: the frame and dispatch under test."""

    def _fit1d(self, *args, **kwargs):
        return [], [], np.array([0.0])

    def _fit2d(self, *args):
        return [], [], np.array([0.0])


REJECTED = ["nan-test-x", "inf-train-x", "one-test-row-many-labels", "train-rows-differ",
            "one-dimensional-x", "three-dimensional-x", "strings", "object-array", "none-x",
            "scalar-y", "fewer-test-columns", "dataframe-with-text"]


@pytest.mark.parametrize("data", list(BAD_DATA), ids=list(BAD_DATA))
@pytest.mark.parametrize("kind", list(DETECTORS))
def test_hook_on_bad_data(kind, data):
    d = DETECTORS[kind]()
    out = calls_or_raises(lambda: d._fit(*BAD_DATA[data], ["X0"]))
    if data in REJECTED:
        # Rejected before the first model call: nothing stored.
        assert isinstance(out, (ValueError, TypeError)), out
        assert "x" not in vars(d) and "score_diff" not in vars(d)


@pytest.mark.parametrize("data, error, match", [
    ("nan-test-x", ValueError, "test_x contains NaN"),
    ("inf-train-x", ValueError, "train_x contains NaN or infinity"),
    ("one-test-row-many-labels", ValueError, r"inconsistent numbers of samples: \[1, 40\]"),
    ("train-rows-differ", ValueError, r"\[10, 40\]"),
    ("one-dimensional-x", TypeError, "train_x must be a two-dimensional numeric array"),
    ("strings", TypeError, "dtype <U"),
    ("fewer-test-columns", ValueError, "same columns; got 3 and 2"),
    ("none-x", TypeError, "train_x must be an array-like"),
    ("dataframe-with-text", TypeError, "got DataFrame"),
], ids=lambda v: v if isinstance(v, str) else "")
def test_rejected_data_names_the_argument(data, error, match):
    d = FrameProbe(MODEL)
    with pytest.raises(error, match=match):
        d._fit(*BAD_DATA[data], ["X0"])


@pytest.mark.parametrize("data", ["labels-n-by-1", "float32", "integers", "fortran-order",
                                  "strided-view", "lists"])
def test_accepted_layouts_give_the_same_gap_as_plain_arrays(data):
    train_x, train_y, test_x, test_y = BAD_DATA[data]
    d = FrameProbe(MODEL)
    d._fit(train_x, train_y, test_x, test_y, ["X0"])
    plain = FrameProbe(MODEL)
    plain._fit(np.asarray(train_x, float), np.ravel(train_y), np.asarray(test_x, float),
               np.ravel(test_y), ["X0"])
    np.testing.assert_allclose(d.score_diff, plain.score_diff, rtol=1e-5)


SETTINGS = {
    "n_neighbors-0": {"n_neighbors": 0},
    "n_neighbors-negative": {"n_neighbors": -2},
    "n_neighbors-huge": {"n_neighbors": 10 ** 6},
    "n_neighbors-float": {"n_neighbors": 1.5},
    "n_bins-0": {"n_bins": 0},
    "min_support-negative": {"min_support": -1},
    "threshold_ratio-nan": {"threshold_ratio": float("nan")},
    "threshold-text": {"threshold": "x"},
}


@pytest.mark.parametrize("setting", list(SETTINGS), ids=list(SETTINGS))
@pytest.mark.parametrize("kind", list(DETECTORS))
def test_hook_with_bad_settings(kind, setting):
    d = calls_or_raises(lambda: DETECTORS[kind](**SETTINGS[setting]))
    if isinstance(d, Exception):
        return
    calls_or_raises(lambda: d._fit(X, Y, X, Y, ["X0", "X1"]))


@pytest.mark.parametrize("fnames", [["nope"], [], ["X0", "X0", "X0"], "X0", [0], None])
@pytest.mark.parametrize("kind", list(DETECTORS))
def test_hook_with_bad_feature_names(kind, fnames):
    d = DETECTORS[kind]()
    calls_or_raises(lambda: d._fit(X, Y, X, Y, fnames))


@pytest.mark.parametrize("cls", ["BaseDetector", "HistogramDetector", "TreeDetector"])
@pytest.mark.parametrize("args", [(), (None,), (object(),), (MODEL, None, "Overfit", "r"),
                                  (MODEL, None, np.array(["Overfit", "x"]))],
                         ids=["nothing", "none", "object", "text-ratio", "array-mode"])
def test_constructors_on_bad_arguments(cls, args):
    calls_or_raises(lambda: getattr(gapscan, cls)(*args))


def test_dfs_on_bad_trees():
    d = gapscan.TreeDetector(MODEL)
    for tree, node in [(None, 0), ({}, 0), (MODEL, 0)]:
        calls_or_raises(lambda: list(d._dfs(tree, node, {})))
