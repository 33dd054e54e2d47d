"""Every entry point of sturdix with inputs a new user might pass: each call returns a result or
raises an ordinary Python exception, and documented results hold."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeRegressor

from velto.diagnoser.sturdix import SturdixSingle
from layouts import LAYOUTS
from model_stubs import Probabilities, Returns, Table, nan_at_row_3

ORDINARY = (ValueError, TypeError, KeyError, IndexError, AttributeError)

rng = np.random.default_rng(8)
X = rng.normal(size=(40, 3))
Y = X @ [1.0, 2.0, -1.0] + rng.normal(scale=0.3, size=40)
LABELS = (Y > 0).astype(int)
REGRESSOR = LinearRegression().fit(X, Y)
CLASSIFIER = LogisticRegression().fit(X, LABELS)
THREE_LABELS = np.digitize(Y, [-1.0, 1.0])
THREE_CLASSES = LogisticRegression().fit(X, THREE_LABELS)
# Without classes_: the labels are the probability columns.
NO_CLASSES = Table(
    lambda x: np.column_stack([1 / (1 + np.exp(x[:, 0])), 1 / (1 + np.exp(-x[:, 0]))])
)
# Predicts every row on its own, so a different memory layout cannot change a bit.
TREE = DecisionTreeRegressor(max_depth=4, random_state=0).fit(X, Y)


def scores(model, x, y):
    return SturdixSingle(model).fit_for_robust(x, y)


def same_as_array(model, labels):
    expected = scores(model, X, labels)
    return lambda result: np.testing.assert_array_equal(result, expected)


def with_value(value):
    x = X.copy()
    x[3, 1] = value
    return x


# (id, model, x, y, expected): an exception type, or a check of the returned scores.
CASES = [
    ("nan in x", REGRESSOR, with_value(np.nan), Y, ValueError),
    ("inf in x", REGRESSOR, with_value(np.inf), Y, ValueError),
    ("empty", REGRESSOR, X[:0], Y[:0], ValueError),
    (
        "one row",
        REGRESSOR,
        X[:1],
        Y[:1],
        lambda r: np.testing.assert_array_equal(
            r, [(Y[0] - REGRESSOR.predict(X[:1])[0]) ** 2] * 10
        ),
    ),
    (
        "one row, classifier",
        CLASSIFIER,
        X[:1],
        LABELS[:1],
        lambda r: np.testing.assert_array_equal(r, [np.nan] * 10),
    ),
    ("float32", REGRESSOR, X.astype(np.float32), Y, lambda r: len(r) == 10),
    ("integers", REGRESSOR, np.round(X).astype(np.int64), Y, lambda r: len(r) == 10),
    ("bool", REGRESSOR, X > 0, Y, lambda r: len(r) == 10),
    ("strings", REGRESSOR, X.astype(str), Y, TypeError),
    ("object array", REGRESSOR, X.astype(object), Y, TypeError),
    *[
        (name, TREE, layout(X), layout(Y), same_as_array(TREE, Y))
        for name, layout in LAYOUTS.items()
    ],
    *[
        ("class labels " + name, CLASSIFIER, X, layout(LABELS), same_as_array(CLASSIFIER, LABELS))
        for name, layout in LAYOUTS.items()
    ],
    ("1-D x", REGRESSOR, X[:, 0], Y, TypeError),
    ("3-D x", REGRESSOR, X[:, :, None], Y, TypeError),
    ("scalar x", REGRESSOR, 3.0, Y, TypeError),
    ("None x", REGRESSOR, None, Y, TypeError),
    ("mismatched lengths", REGRESSOR, X, Y[:-1], ValueError),
    ("NaN labels, regressor", REGRESSOR, X, np.where(np.arange(40) == 5, np.nan, Y), ValueError),
    (
        "infinite labels, regressor",
        REGRESSOR,
        X,
        np.where(np.arange(40) == 5, np.inf, Y),
        ValueError,
    ),
    ("complex labels", REGRESSOR, X, Y + 1j, TypeError),
    (
        "NaN labels, classifier",
        CLASSIFIER,
        X,
        np.where(np.arange(40) == 5, np.nan, LABELS),
        ValueError,
    ),
    ("labels of shape (n, 1)", CLASSIFIER, X, LABELS[:, None], same_as_array(CLASSIFIER, LABELS)),
    # A label column read from a frame of mixed types holds its numbers as objects.
    *[
        (
            f"{form} of class labels, {kind}",
            model,
            X,
            as_objects(labels),
            same_as_array(model, labels),
        )
        for kind, model, labels in [
            ("binary", CLASSIFIER, LABELS),
            ("three classes", THREE_CLASSES, THREE_LABELS),
            ("no classes_", NO_CLASSES, LABELS),
        ]
        for form, as_objects in [
            ("object array", lambda a: a.astype(object)),
            ("object Series", lambda a: pd.Series(a, dtype=object)),
        ]
    ],
    ("text labels, regressor", REGRESSOR, X, Y.astype(str).astype(object) + "a", TypeError),
    ("unknown label", CLASSIFIER, X, LABELS + 5, ValueError),
    ("2-D labels", REGRESSOR, X, np.column_stack([Y, Y]), ValueError),
    ("wrong width", REGRESSOR, X[:, :2], Y, ValueError),
    ("neither kind", object(), X, Y, TypeError),
    ("None model", None, X, Y, TypeError),
]


@pytest.mark.parametrize(
    "model, x, y, error",
    [pytest.param(*c[1:], id=c[0]) for c in CASES if isinstance(c[-1], type)],
)
def test_fit_for_robust_refuses(model, x, y, error):
    worker = SturdixSingle(estimator=model, feature_names=None)
    with pytest.raises(error):
        worker.fit_for_robust(x, y)


@pytest.mark.parametrize(
    "model, x, y, expected",
    [pytest.param(*c[1:], id=c[0]) for c in CASES if not isinstance(c[-1], type)],
)
def test_fit_for_robust(model, x, y, expected):
    worker = SturdixSingle(estimator=model, feature_names=None)
    result = worker.fit_for_robust(x, y)
    assert len(result) == 10 and all(type(v) is float for v in result)
    assert expected(result) in (None, True)
    assert worker.p.shape == (len(y),)


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((1, 2, 3), {}), ((REGRESSOR,), {"x": 1})],
    ids=["no model", "surplus", "unknown keyword"],
)
def test_constructor_argument_errors(args, kwargs):
    with pytest.raises(TypeError):
        SturdixSingle(*args, **kwargs)


def test_fit_for_robust_argument_errors():
    worker = SturdixSingle(REGRESSOR)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'y'"):
        worker.fit_for_robust(X)
    with pytest.raises(AttributeError, match="estimator"):
        SturdixSingle.fit_for_robust(object.__new__(SturdixSingle), X, Y)
    assert isinstance(ORDINARY, tuple)


# What the model returns is checked where it is read: (id, model, labels, pattern).
OUTPUT_CASES = [
    ("predict gives NaN", Returns(lambda x: nan_at_row_3(x[:, 0])), Y, r"predict\b"),
    (
        "predict gives infinity",
        Returns(lambda x: np.where(x[:, 0] > 1, np.inf, 0.0)),
        Y,
        r"predict\b",
    ),
    ("predict gives a scalar", Returns(lambda x: 0.0), Y, r"predict\b"),
    ("predict gives two columns", Returns(lambda x: x[:, :2]), Y, r"predict\b"),
    (
        "predict_proba has 3 columns for 2 classes",
        Probabilities(lambda x: np.full((len(x), 3), 1 / 3)),
        LABELS,
        "predict_proba",
    ),
    (
        "predict_proba above 1",
        Probabilities(lambda x: np.full((len(x), 2), 1.5)),
        LABELS,
        "predict_proba",
    ),
    (
        "predict_proba negative",
        Probabilities(lambda x: np.column_stack([-x[:, 0], x[:, 0]])),
        LABELS,
        "predict_proba",
    ),
    (
        "predict_proba NaN",
        Probabilities(lambda x: np.column_stack([nan_at_row_3(x[:, 0]) * 0, x[:, 0] * 0])),
        LABELS,
        "predict_proba",
    ),
]


@pytest.mark.parametrize(
    "model, y, pattern", [c[1:] for c in OUTPUT_CASES], ids=[c[0] for c in OUTPUT_CASES]
)
def test_model_output_is_checked(model, y, pattern):
    worker = SturdixSingle(model)
    with pytest.raises(ValueError, match=pattern):
        worker.fit_for_robust(X, y)
    assert "p" not in vars(worker)


def test_probabilities_need_not_sum_to_one():
    half = Probabilities(lambda x: np.column_stack([np.full(len(x), 0.2), (x[:, 0] > 0) * 0.5]))
    assert len(SturdixSingle(half).fit_for_robust(X, LABELS)) == 10
