"""Every public entry point of trustband called with bad inputs: each call returns or raises an
ordinary Python exception, and where a result is documented for the input, it is that result."""

import functools
import re

import lightgbm
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from velto.diagnoser import trustband
from layouts import (
    LAYOUTS,
    MISSING_NUMBERS,
    MISSING_OBJECTS,
    TEXT_CLASSES,
    TWO_MISSING,
    unaligned,
)
from model_stubs import Counted, Probabilities, Returns, two_class_table
from unchanged import leaves_unchanged

ORDINARY = (
    ValueError,
    TypeError,
    KeyError,
    IndexError,
    AttributeError,
    lightgbm.basic.LightGBMError,
)
N = 40


class Linear(RegressorMixin, BaseEstimator):
    """A fitted linear model without feature-name bookkeeping."""

    def predict(self, x):
        return np.asarray(x, dtype=float) @ np.array([1.0, -1.0, 0.5])


class Softmax(ClassifierMixin, BaseEstimator):
    classes_ = np.array([0, 1, 2])

    def predict_proba(self, x):
        with np.errstate(invalid="ignore"):  # infinite features give NaN probabilities
            z = np.asarray(x, dtype=float) @ np.array([[1.0, 0, -1], [0, 1, 0], [0.5, 0, 0.5]])
            e = np.exp(z - np.max(z, axis=1, keepdims=True))
            return e / e.sum(axis=1, keepdims=True)


@pytest.fixture(autouse=True)
def _small_lightgbm(monkeypatch):
    monkeypatch.setattr(
        trustband,
        "LGBMRegressor",
        functools.partial(lightgbm.LGBMRegressor, n_jobs=1, n_estimators=5),
    )


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    x = rng.normal(size=(N, 3))
    return x, x @ [1.0, -1.0, 0.5] + rng.normal(size=N)


# Bad feature matrices, as (id, make(x) -> matrix); every other argument stays good. The other
# layouts of the same numbers come from the shared table.
MATRICES = [
    ("nan", lambda x: np.where(x > 1, np.nan, x)),
    ("inf", lambda x: np.where(x > 1, np.inf, x)),
    ("empty", lambda x: x[:0]),
    ("one-row", lambda x: x[:1]),
    ("float32", lambda x: x.astype(np.float32)),
    ("integers", lambda x: (x * 10).astype(np.int64)),
    ("strings", lambda x: x.astype(str)),
    ("objects", lambda x: x.astype(object)),
    ("one-dimensional", lambda x: x[:, 0]),
    ("three-dimensional", lambda x: x[:, :, None]),
    # labelled with the default feature names of other columns (columns are read by position)
    ("labels-in-another-order", lambda x: pd.DataFrame(x, columns=["x1", "x0", "x2"])),
] + list(LAYOUTS.items())
MATRIX = dict(MATRICES)
# Bad labels, as (id, make(y) -> labels).
LABELS = [
    ("nan", lambda y: np.where(y > 1, np.nan, y)),
    ("column", lambda y: y.reshape(-1, 1)),
    ("mismatched", lambda y: y[:-3]),
    ("strings", lambda y: y.astype(str)),
    ("two-columns", lambda y: np.column_stack([y, y])),
    ("series-reversed-index", lambda y: pd.Series(y, index=np.arange(len(y))[::-1])),
    ("none", lambda y: None),
] + list(LAYOUTS.items())
LABEL = dict(LABELS)
# A frame for training and an array for calibration would be the caller's mix-up: the good
# matrix handed beside a bad one is a frame where the bad one is.
BESIDE = {"dataframe": LAYOUTS["dataframe"]}


def outcome(call):
    """The call's result, or the exception it raised (which must be an ordinary one)."""
    try:
        return call()
    except ORDINARY as e:
        return e


def rows_of(x):
    return len(x) if hasattr(x, "__len__") else 0


def fitted_regressor(data):
    x, y = data
    r = trustband.ResidualConformalRegressor(Linear(), alpha=0.2)
    r.fit(x, y, x, y)
    return r


def refusals(rules):
    """pytest.param(case, entry, error, match) for each case and entry of each rule."""
    return [
        pytest.param(case, entry, error, match, id=f"{entry}-{case}")
        for cases, entries, error, match in rules
        for case in cases
        for entry in entries
    ]


def taken(cases, entries, refused):
    """pytest.param(case, entry) for every pair the refusals leave."""
    pairs = {(p.values[0], p.values[1]) for p in refused}
    return [
        pytest.param(case, entry, id=f"{entry}-{case}")
        for case in cases
        for entry in entries
        if (case, entry) not in pairs
    ]


# The regressor's entry points, as entry -> call(r, x, y, beside_x, beside_y) with the bad data
# in x and y.
REGRESSOR_ENTRIES = {
    "fit-train": lambda r, x, y, bx, by: r.fit(x, y, bx, by),
    "fit-calib": lambda r, x, y, bx, by: r.fit(bx, by, x, y),
    "predict": lambda r, x, y, bx, by: r.predict(x),
    "evaluate": lambda r, x, y, bx, by: r.evaluate(x, y),
    "evaluate_coverage": lambda r, x, y, bx, by: r.evaluate_coverage(x, y),
    "evaluate_interval_width": lambda r, x, y, bx, by: r.evaluate_interval_width(x),
    "evaluate_uncovered_spot": lambda r, x, y, bx, by: r.evaluate_uncovered_spot(x, y),
    "diagnose_perf": lambda r, x, y, bx, by: r.diagnose_perf(x, y),
}
NOT_NUMERIC = ("strings", "objects", "one-dimensional", "three-dimensional")
# (cases, entries, error, match): the bad matrices the regressor refuses; it takes every other.
REGRESSOR_REFUSES_MATRICES = refusals(
    [
        (("nan", "inf"), REGRESSOR_ENTRIES, ValueError, "finite"),
        (
            ("empty",),
            (
                "fit-train",
                "fit-calib",
                "evaluate",
                "evaluate_coverage",
                "evaluate_uncovered_spot",
                "diagnose_perf",
            ),
            ValueError,
            "at least one row",
        ),
        (("empty",), ("predict", "evaluate_interval_width"), ValueError, "0 sample"),
        (("one-row",), ("fit-train",), ValueError, None),  # LightGBM needs two training rows
        (NOT_NUMERIC, REGRESSOR_ENTRIES, TypeError, "two-dimensional numeric array"),
        # The entries whose data the views read by feature name.
        (
            ("labels-in-another-order",),
            ("fit-train", "fit-calib", "evaluate"),
            ValueError,
            # No feature_names were given: the message says so, and what the names then are.
            r"^feature_names were not given, so the names are x0, x1, \.\.\., and the columns of "
            r"(train_x|calib_x|x) are labelled otherwise: 'x0' is name 0 but labels column 1 of "
            r"\1 \(names: \['x0', 'x1', 'x2'\]; columns of \1: \['x1', 'x0', 'x2'\]\); columns "
            r"are read by position: pass feature_names to use the column labels of \1$",
        ),
    ]
)
REGRESSOR_TAKES_MATRICES = taken(MATRIX, REGRESSOR_ENTRIES, REGRESSOR_REFUSES_MATRICES)


@pytest.mark.parametrize("case, entry, error, match", REGRESSOR_REFUSES_MATRICES)
def test_regressor_refuses_bad_matrices(data, case, entry, error, match):
    x, y = data
    bad = MATRIX[case](x)
    r = fitted_regressor(data)
    with leaves_unchanged(r, error, match):
        REGRESSOR_ENTRIES[entry](r, bad, y[: rows_of(bad)], x, y)


@pytest.mark.parametrize("case, entry", REGRESSOR_TAKES_MATRICES)
def test_regressor_takes_other_matrices(data, case, entry):
    x, y = data
    bad = MATRIX[case](x)
    r = fitted_regressor(data)
    REGRESSOR_ENTRIES[entry](r, bad, y[: rows_of(bad)], BESIDE.get(case, np.asarray)(x), y)


@pytest.mark.parametrize(
    "case", [p.values[0] for p in REGRESSOR_TAKES_MATRICES if p.values[1] == "evaluate"]
)
def test_regressor_evaluate_counts_every_row_covered_or_not(data, case):
    x, y = data
    bad = MATRIX[case](x)
    r = fitted_regressor(data)
    r.evaluate(bad, y[: rows_of(bad)])
    assert r.coverage + len(r.uncover) / rows_of(bad) == 1


@pytest.mark.parametrize("case", list(LAYOUTS))
def test_regressor_results_equal_on_every_layout_of_the_same_data(data, case):
    x, y = data
    reference = fitted_regressor(data)
    reference.evaluate(x, y)
    r = fitted_regressor(data)
    r.evaluate(LAYOUTS[case](x), y)
    np.testing.assert_array_equal(r.width, reference.width)
    np.testing.assert_array_equal(r.uncover, reference.uncover)


REGRESSOR_LABEL_ENTRIES = [
    e for e in REGRESSOR_ENTRIES if e not in ("predict", "evaluate_interval_width")
]
# (cases, entries, error, match): the bad labels the regressor refuses; it takes every other.
REGRESSOR_REFUSES_LABELS = refusals(
    [
        (("mismatched", "two-columns"), REGRESSOR_LABEL_ENTRIES, ValueError, None),
        (("strings",), REGRESSOR_LABEL_ENTRIES, TypeError, None),
        (("none",), REGRESSOR_LABEL_ENTRIES, (TypeError, ValueError), None),
        # a row without a label is neither inside nor outside its band
        (("nan",), REGRESSOR_LABEL_ENTRIES, ValueError, "y must hold finite numbers"),
    ]
)


@pytest.mark.parametrize("case, entry, error, match", REGRESSOR_REFUSES_LABELS)
def test_regressor_refuses_bad_labels(data, case, entry, error, match):
    x, y = data
    r = fitted_regressor(data)
    with pytest.raises(error, match=match):
        REGRESSOR_ENTRIES[entry](r, x, LABEL[case](y), x, y)


@pytest.mark.parametrize(
    "case, entry", taken(LABEL, REGRESSOR_LABEL_ENTRIES, REGRESSOR_REFUSES_LABELS)
)
def test_regressor_takes_other_labels(data, case, entry):
    x, y = data
    r = fitted_regressor(data)
    REGRESSOR_ENTRIES[entry](r, x, LABEL[case](y), x, y)


@pytest.mark.parametrize(
    "alpha, error, match",
    [
        (-0.5, ValueError, "alpha must be"),
        (0.0, ValueError, "above 0"),  # a quantile of 0
        (1.5, ValueError, "alpha must be"),
        (2.5, ValueError, "alpha must be"),
        (np.nan, ValueError, "alpha must be"),
        ("0.1", TypeError, None),
        (None, TypeError, None),
    ],
    ids=["negative", "zero", "above-one", "above-two", "nan", "text", "none"],
)
def test_regressor_with_out_of_range_alpha(data, alpha, error, match):
    x, y = data
    r = trustband.ResidualConformalRegressor(Linear(), alpha=alpha)
    with leaves_unchanged(r, error, match):
        r.fit(x, y, x, y)


@pytest.mark.parametrize("alpha", [1.0, np.float32(0.1)], ids=["one", "float32"])
def test_regressor_takes_alpha_at_the_edge_and_of_numpy_type(data, alpha):
    x, y = data
    assert trustband.ResidualConformalRegressor(Linear(), alpha=alpha).fit(x, y, x, y) is None


def evaluated(data):
    x, y = data
    r = fitted_regressor(data)
    r.evaluate(x, y)
    return r


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda r: r.diagnose_psi(np.nan), ValueError),
        (lambda r: r.diagnose_psi(np.inf), ValueError),
        (lambda r: r.diagnose_psi(-1), dict),
        (lambda r: r.diagnose_psi("1"), TypeError),
        (lambda r: r.diagnose_psi(np.ones(3)), TypeError),
        (lambda r: r.diagnose_marginal("x0", bins=0), ValueError),
        (lambda r: r.diagnose_marginal("x0", bins=-2), ValueError),
        (lambda r: r.diagnose_marginal("x0", bins=10**12), ValueError),
        (lambda r: r.diagnose_marginal("x0", bins=2.5), TypeError),
        (lambda r: r.diagnose_marginal("x0", bins=1), dict),
        (lambda r: r.diagnose_marginal("x0", threshold_ratio=np.nan), ValueError),
        (lambda r: r.diagnose_marginal("x0", threshold_ratio="a"), TypeError),
        (lambda r: r.diagnose_marginal("x0", min_support=-5), dict),
        (lambda r: r.diagnose_marginal("nope"), IndexError),
        (lambda r: r.diagnose_marginal(None), IndexError),
        (lambda r: r.diagnose_marginal("x0", "x1"), type(None)),
    ],
    ids=[
        "psi-nan-ratio",
        "psi-infinite-ratio",
        "psi-negative-ratio",
        "psi-text-ratio",
        "psi-array-ratio",
        "zero-bins",
        "negative-bins",
        "huge-bins",
        "float-bins",
        "one-bin",
        "nan-ratio",
        "text-ratio",
        "negative-support",
        "unknown-feature",
        "none-feature",
        "second-feature",
    ],
)
def test_regressor_views_with_bad_settings(data, call, expected):
    result = outcome(lambda: call(evaluated(data)))
    assert isinstance(result, expected), result


VIEWS = {
    "psi": lambda r: r.diagnose_psi(1.0),
    "marginal": lambda r: r.diagnose_marginal("x0"),
}
# (id, attribute, value, {view: error}): state edited after evaluate; a view missing from the
# map returns its record.
EDITED_STATE = [
    ("all-nan-matrix", "test_x", np.full((N, 3), np.nan), {}),
    ("frame", "test_x", pd.DataFrame(np.zeros((N, 3))), {}),
    ("uncover-beyond", "uncover", np.array([N + 5]), dict.fromkeys(VIEWS, IndexError)),
    ("uncover-negative", "uncover", np.array([-1]), dict.fromkeys(VIEWS, IndexError)),
    ("uncover-text", "uncover", ["a"], dict.fromkeys(VIEWS, TypeError)),
    ("short-width", "width", np.zeros(3), dict.fromkeys(VIEWS, ValueError)),
    ("short-names", "feature_names", ["a"], dict.fromkeys(VIEWS, ValueError)),
    ("no-names", "feature_names", None, {}),
    ("partial-mapping", "truncated_columns_dict", {"x0": "first"}, {}),
    ("list-mapping", "truncated_columns_dict", ["not", "a", "map"], {"psi": TypeError}),
    ("unaligned-width", "width", unaligned(np.ones(N)), {}),
    ("unaligned-uncover", "uncover", unaligned(np.arange(3)), {}),
    ("unaligned-matrix", "test_x", unaligned(np.ones((N, 3))), {}),
    ("text-width", "width", ["a"] * N, dict.fromkeys(VIEWS, ValueError)),
]


@pytest.mark.parametrize(
    "attribute, value, view, error",
    [
        pytest.param(attribute, value, view, errors[view], id=f"{case}-{view}")
        for case, attribute, value, errors in EDITED_STATE
        for view in errors
    ],
)
def test_regressor_views_refuse_edited_state(data, attribute, value, view, error):
    r = evaluated(data)
    setattr(r, attribute, value)
    with pytest.raises(error):
        VIEWS[view](r)


@pytest.mark.parametrize(
    "attribute, value, view",
    [
        pytest.param(attribute, value, view, id=f"{case}-{view}")
        for case, attribute, value, errors in EDITED_STATE
        for view in VIEWS
        if view not in errors
    ],
)
def test_regressor_views_on_edited_state(data, attribute, value, view):
    r = evaluated(data)
    setattr(r, attribute, value)
    assert isinstance(VIEWS[view](r), dict)


def classifier_data(data):
    x, _ = data
    y = Softmax().predict_proba(x).argmax(axis=1)
    return x, y


# Where the bad data goes in the classifier's fit: which -> (test_x, test_y, calib_x, calib_y).
CLASSIFIER_SETS = {
    "test": lambda bx, by, x, y: (bx, by, x, y),
    "calib": lambda bx, by, x, y: (x, y, bx, by),
}
CLASSIFIER_REFUSES_MATRICES = refusals(
    [
        (NOT_NUMERIC, CLASSIFIER_SETS, TypeError, None),
        (("empty",), CLASSIFIER_SETS, ValueError, None),
        # the model's probabilities of those rows are NaN
        (("nan", "inf"), CLASSIFIER_SETS, ValueError, "predict_proba"),
    ]
)


@pytest.mark.parametrize("case, which, error, match", CLASSIFIER_REFUSES_MATRICES)
def test_classifier_refuses_bad_matrices(data, case, which, error, match):
    x, y = classifier_data(data)
    bad = MATRIX[case](x)
    c = trustband.AdaptiveConformalClassifier(0.2)
    with leaves_unchanged(c, error, match):
        c.fit(Softmax(), None, None, *CLASSIFIER_SETS[which](bad, y[: rows_of(bad)], x, y))
    assert list(vars(c)) == ["alpha", "diagnosed"]


@pytest.mark.parametrize("case, which", taken(MATRIX, CLASSIFIER_SETS, CLASSIFIER_REFUSES_MATRICES))
def test_classifier_takes_other_matrices(data, case, which):
    x, y = classifier_data(data)
    bad = MATRIX[case](x)
    sets = CLASSIFIER_SETS[which](bad, y[: rows_of(bad)], x, y)
    c = trustband.AdaptiveConformalClassifier(0.2)
    assert c.fit(Softmax(), None, None, *sets) is None
    assert c.diagnose_perf()["data"]["Count"].sum() == len(sets[1])


CLASSIFIER_REFUSES_LABELS = refusals(
    [
        (
            ("mismatched", "strings", "two-columns", "none"),
            CLASSIFIER_SETS,
            (ValueError, TypeError),
            None,
        ),
        # a row without a label is neither inside nor outside its prediction set
        (("nan",), CLASSIFIER_SETS, ValueError, "_y must hold a class label on every row"),
    ]
)


@pytest.mark.parametrize("case, which, error, match", CLASSIFIER_REFUSES_LABELS)
def test_classifier_refuses_bad_labels(data, case, which, error, match):
    x, y = classifier_data(data)
    c = trustband.AdaptiveConformalClassifier(0.2)
    with pytest.raises(error, match=match):
        c.fit(Softmax(), None, None, *CLASSIFIER_SETS[which](x, LABEL[case](y), x, y))


@pytest.mark.parametrize("case, which", taken(LABEL, CLASSIFIER_SETS, CLASSIFIER_REFUSES_LABELS))
def test_classifier_takes_other_labels(data, case, which):
    x, y = classifier_data(data)
    c = trustband.AdaptiveConformalClassifier(0.2)
    assert c.fit(Softmax(), None, None, *CLASSIFIER_SETS[which](x, LABEL[case](y), x, y)) is None


def texts_of(x):
    return np.where(x[:, 0] > 0, "Yes", "No").astype(object)


def first_replaced(labels, value):
    out = np.asarray(labels, dtype=object).copy()
    out[0] = value
    return out


# The conformal classifier's labels through each entry point, as entry -> make(model),
# call(obj, x, test_y, calib_y) and the start of its refusals (the comparison names the model).
CLASS_LABEL_ENTRIES = {
    "AdaptiveConformalClassifier": (
        lambda m: trustband.AdaptiveConformalClassifier(0.2),
        lambda obj, m, x, test_y, calib_y: obj.fit(m, None, None, x, test_y, x, calib_y),
        "",
    ),
    "Reliability": (
        trustband.Reliability,
        lambda obj, m, x, test_y, calib_y: obj.fit(x, calib_y, x, test_y, x, calib_y),
        "",
    ),
    "ReliabilityComp": (
        lambda m: trustband.ReliabilityComp({"m": m}),
        lambda obj, m, x, test_y, calib_y: obj.fit(x, calib_y, x, test_y, x, calib_y),
        "model 'm': ",
    ),
}
# Labels a model fitted on texts cannot place, as (id, make(texts) -> labels, pattern).
NOT_TEXT_CLASSES = [
    (
        "numbers",
        lambda t: (t == "Yes").astype(int),
        r"_y holds labels that are not among the model's classes_ \['No', 'Yes'\]: \[0, 1\]$",
    ),
    (
        "a-number-among-texts",
        lambda t: first_replaced(t, 1),
        r"_y holds labels that are not among the model's classes_ \['No', 'Yes'\]: \[1\]$",
    ),
    ("none", lambda t: first_replaced(t, None), r"_y must hold a class label on every row; it "),
    ("nan", lambda t: first_replaced(t, np.nan), r"_y must hold a class label on every row; it "),
]


def positions_of(x):
    return (x[:, 0] > 0).astype(int)


MISSING_TEXT = f"_y{TWO_MISSING} among {N} labels"
# (model, has classes_, cases, error, pattern): a missing label names no class, through classes_ or
# by its shift; without classes_, labels held as objects, texts or dates are no numbers. Each is
# refused before the model runs.
MISSING_RULES = [
    (
        "classes_",
        True,
        MISSING_NUMBERS + MISSING_OBJECTS,
        ValueError,
        MISSING_TEXT + r" \(classes_: ",
    ),
    ("no-classes_", False, MISSING_NUMBERS, ValueError, MISSING_TEXT + "$"),
    (
        "no-classes_",
        False,
        MISSING_OBJECTS,
        TypeError,
        r"_y must hold numeric class labels when the model has no classes_; got dtype \S+$",
    ),
]


def missing_param(model, has_classes, case, classes, make, error, match):
    """The case of MISSING_RULES: through classes_, the model's classes are the case's; without
    them, the labels that are not refused are class positions."""
    classes = np.asarray(classes)
    if has_classes:
        match += re.escape(str(classes.tolist())) + r"\)$"
    good = (lambda x: classes[positions_of(x)]) if has_classes else positions_of
    labels = lambda x: make(classes[positions_of(x)])  # noqa: E731
    model_classes = classes if has_classes else None
    return pytest.param(model_classes, good, labels, error, match, id=f"{model}-{case}")


# Labels a model cannot place, as (classes, good(x) -> labels it places, labels(x) -> labels it
# cannot place, error, pattern after the argument's name).
UNPLACED_LABELS = [
    pytest.param(
        TEXT_CLASSES,
        texts_of,
        lambda x, m=labels: m(texts_of(x)),
        ValueError,
        match,
        id=f"texts-{case}",
    )
    for case, labels, match in NOT_TEXT_CLASSES
] + [
    missing_param(model, has_classes, case, classes, make, error, match)
    for model, has_classes, cases, error, match in MISSING_RULES
    for case, classes, make in cases
]


@pytest.mark.parametrize("which", list(CLASSIFIER_SETS))
@pytest.mark.parametrize("entry", list(CLASS_LABEL_ENTRIES))
@pytest.mark.parametrize("classes, good, labels, error, match", UNPLACED_LABELS)
def test_labels_a_model_cannot_place_are_refused_before_it_runs(
    data, classes, good, labels, error, match, entry, which
):
    x, _ = data
    calls = []
    model = Counted(classes, calls)
    make, call, start = CLASS_LABEL_ENTRIES[entry]
    obj = make(model)
    _, test_y, _, calib_y = CLASSIFIER_SETS[which](x, labels(x), x, good(x))
    with leaves_unchanged(obj, error, match=f"^{start}{which}{match}"):
        call(obj, model, x, test_y, calib_y)
    assert calls == []


class OutsideScikitLearn:
    """A fitted classifier that is no scikit-learn estimator and keeps no classes_."""

    _estimator_type = "classifier"

    def fit(self, x, y):
        return self

    def predict_proba(self, x):
        return two_class_table(x)


class FittedWithoutClasses(ClassifierMixin, BaseEstimator):
    """A scikit-learn classifier that scikit-learn counts as fitted (it has coef_) and that keeps
    no classes_."""

    def fit(self, x, y):
        self.coef_ = np.ones(3)
        return self

    def predict_proba(self, x):
        return two_class_table(x)


NO_NUMBERS = (
    r"^{start}{which}_y must hold numeric class labels when the model has no classes_; got "
)
NOT_FITTED = r"^This %s instance is not fitted yet\. Call 'fit'"


def unfitted_pipeline():
    return make_pipeline(StandardScaler(), LogisticRegression())


# A model without classes_ and the labels given to it, as (id, make() -> model, labels(x), error,
# pattern of {start} and {which}): an estimator that was never fitted is what scikit-learn says it
# is, whatever the labels; texts given to any other model without classes_ are no class positions.
NO_CLASSES = [
    (
        "LogisticRegression-texts",
        LogisticRegression,
        texts_of,
        NotFittedError,
        NOT_FITTED % "LogisticRegression",
    ),
    (
        "LogisticRegression-numbers",
        LogisticRegression,
        positions_of,
        NotFittedError,
        NOT_FITTED % "LogisticRegression",
    ),
    ("Pipeline-texts", unfitted_pipeline, texts_of, NotFittedError, NOT_FITTED % "Pipeline"),
    ("Pipeline-numbers", unfitted_pipeline, positions_of, NotFittedError, NOT_FITTED % "Pipeline"),
    ("outside-scikit-learn-texts", OutsideScikitLearn, texts_of, TypeError, NO_NUMBERS),
    (
        "fitted-without-classes_-texts",
        lambda: FittedWithoutClasses().fit(None, None),
        texts_of,
        TypeError,
        NO_NUMBERS,
    ),
]


@pytest.mark.parametrize("which", list(CLASSIFIER_SETS))
@pytest.mark.parametrize("entry", list(CLASS_LABEL_ENTRIES))
@pytest.mark.parametrize(
    "make_model, labels, error, match", [c[1:] for c in NO_CLASSES], ids=[c[0] for c in NO_CLASSES]
)
def test_a_model_without_classes_is_blamed_only_when_it_is_fitted(
    data, make_model, labels, error, match, entry, which
):
    x, _ = data
    model = make_model()
    make, call, start = CLASS_LABEL_ENTRIES[entry]
    obj = make(model)
    _, test_y, _, calib_y = CLASSIFIER_SETS[which](x, labels(x), x, positions_of(x))
    with leaves_unchanged(obj, error, match=match.format(start=start, which=which)):
        call(obj, model, x, test_y, calib_y)


# Names of the compared models: any key of a dictionary, named as Python writes it.
COMPARED_NAMES = {
    "texts": ("yes-no", "zero-one"),
    "integers": (0, 1),
    "tuple-and-float": (("yes", "no"), 2.5),
}


@pytest.mark.parametrize("names", list(COMPARED_NAMES))
@pytest.mark.parametrize(
    "labels, refused_by, classes, found",
    [("texts", 1, "[0, 1]", "['No', 'Yes']"), ("numbers", 0, "['No', 'Yes']", "[0, 1]")],
    ids=["texts", "numbers"],
)
def test_a_comparison_refuses_labels_one_of_its_models_cannot_place(
    data, labels, refused_by, classes, found, names
):
    x, _ = data
    texts = texts_of(x)
    y = {"texts": texts, "numbers": (texts == "Yes").astype(int)}[labels]
    calls = []
    keys = COMPARED_NAMES[names]
    comp = trustband.ReliabilityComp(
        {keys[0]: Counted(TEXT_CLASSES, calls), keys[1]: Counted([0, 1], calls)}
    )
    refusal = (
        f"model {keys[refused_by]!r}: calib_y holds labels that are not among the model's "
        f"classes_ {classes}: {found}"
    )
    with leaves_unchanged(comp, ValueError, f"^{re.escape(refusal)}$"):
        comp.fit(x, y, x, y, x, y)
    assert calls == []


# Labels of every type that equals the model's classes, placed as the classes themselves:
# (id, classes, make(positions) -> labels).
PLACED_LABELS = [
    ("texts", TEXT_CLASSES, lambda p: TEXT_CLASSES[p]),
    ("numpy-texts", TEXT_CLASSES, lambda p: TEXT_CLASSES[p].astype(str)),
    ("texts-against-numpy-texts", ["No", "Yes"], lambda p: TEXT_CLASSES[p]),
    ("series-of-texts", TEXT_CLASSES, lambda p: pd.Series(TEXT_CLASSES[p])),
    ("objects", np.array([0, "b"], dtype=object), lambda p: np.array([0, "b"], dtype=object)[p]),
    ("numbers-held-as-objects", [0, 1], lambda p: p.astype(object)),
    ("floats-against-integers", [0, 1], lambda p: p.astype(float)),
    ("integers-and-floats-mixed", [0, 1], lambda p: first_replaced(p, float(p[0]))),
    ("floats-against-object-numbers", np.array([0, 1], dtype=object), lambda p: p.astype(float)),
]


@pytest.mark.parametrize(
    "classes, labels", [c[1:] for c in PLACED_LABELS], ids=[c[0] for c in PLACED_LABELS]
)
def test_labels_equal_to_the_classes_are_placed_as_the_classes(data, classes, labels):
    x, _ = data
    positions = (x[:, 0] > 0).astype(int)
    expected = trustband.AdaptiveConformalClassifier(0.2)
    expected.fit(Counted([0, 1], []), None, None, x, positions, x, positions)
    c = trustband.AdaptiveConformalClassifier(0.2)
    c.fit(Counted(classes, []), None, None, x, labels(positions), x, labels(positions))
    assert (c.q, c.test_class) == (expected.q, expected.test_class)
    c.diagnose_perf()
    expected.diagnose_perf()
    assert (c.coverage, c.width) == (expected.coverage, expected.width)


@pytest.mark.parametrize(
    "alpha", [-0.5, 1.5, np.nan, "a"], ids=["negative", "above-one", "nan", "text"]
)
def test_classifier_with_out_of_range_alpha(data, alpha):
    x, y = classifier_data(data)
    c = trustband.AdaptiveConformalClassifier(alpha)
    with pytest.raises((ValueError, TypeError)):
        c.fit(Softmax(), None, None, x, y, x, y)


@pytest.mark.parametrize("alpha", [0.0, 1.0], ids=["zero", "one"])
def test_classifier_takes_alpha_at_either_end(data, alpha):
    x, y = classifier_data(data)
    c = trustband.AdaptiveConformalClassifier(alpha)
    assert c.fit(Softmax(), None, None, x, y, x, y) is None
    outcome(c.diagnose_result)


def test_classifier_queries_before_fit():
    c = trustband.AdaptiveConformalClassifier()
    assert isinstance(outcome(c.diagnose_perf), AttributeError)
    assert isinstance(outcome(c.diagnose_result), AttributeError)


# model id -> (model, data(data) -> (x, y))
MODELS = {"regressor": (Linear(), lambda d: d), "classifier": (Softmax(), classifier_data)}
# front end id -> (make(model), the attribute its fit stores)
FRONT_ENDS = {
    "Reliability": (trustband.Reliability, "reliability"),
    "ReliabilityComp": (lambda m, **kw: trustband.ReliabilityComp({"m": m}, **kw), "coverage"),
}
# bad test data as case -> make(x, y) -> (test_x, test_y)
FRONT_END_REFUSES = {
    "empty": lambda x, y: (x[:0], y[:0]),
    "strings": lambda x, y: (MATRIX["strings"](x), y),
    "one-dimensional": lambda x, y: (MATRIX["one-dimensional"](x), y),
    "mismatched": lambda x, y: (x, y[:-2]),
    "labels-in-another-order": lambda x, y: (MATRIX["labels-in-another-order"](x), y),
}
FRONT_END_TAKES = {
    "list": lambda x, y: (LAYOUTS["list"](x), y),
    "dataframe": lambda x, y: (LAYOUTS["dataframe"](x), y),
}


def front_end_on(data, model, front):
    """A new front end for the model, the attribute its fit stores, and the model's data."""
    estimator, prepare = MODELS[model]
    make, stored = FRONT_ENDS[front]
    x, y = prepare(data)
    return make(estimator), stored, x, y


@pytest.mark.parametrize("front", list(FRONT_ENDS))
@pytest.mark.parametrize("model", list(MODELS))
@pytest.mark.parametrize("case", list(FRONT_END_REFUSES))
def test_front_ends_refuse_bad_data(data, model, front, case):
    obj, stored, x, y = front_end_on(data, model, front)
    with leaves_unchanged(obj, (ValueError, TypeError)):
        obj.fit(x, y, *FRONT_END_REFUSES[case](x, y), x, y)
    assert not hasattr(obj, stored)


@pytest.mark.parametrize("front", list(FRONT_ENDS))
@pytest.mark.parametrize("model", list(MODELS))
@pytest.mark.parametrize("case", list(FRONT_END_TAKES))
def test_front_ends_take_other_layouts(data, model, front, case):
    obj, stored, x, y = front_end_on(data, model, front)
    assert obj.fit(x, y, *FRONT_END_TAKES[case](x, y), x, y) is None
    assert hasattr(obj, stored)


@pytest.mark.parametrize(
    "render, record",
    [
        (trustband.ReliabilityGraph.plot_psi, None),
        (trustband.ReliabilityGraph.plot_psi, {"x": ["a"], "y": [np.nan]}),
        (
            trustband.ReliabilityGraph.plot_marginal,
            {
                "avg_x": [],
                "avg_width": [],
                "threshold": 1,
                "uncover_hist": pd.DataFrame(),
                "params": {"bins": 0, "feature": "f"},
            },
        ),
        (trustband.ReliabilityGraph.plot_perf, {"data": pd.DataFrame(), "hue_order": []}),
        (trustband.ReliabilityGraph.plot_coverage, {"x": [], "coverage": [], "average": np.nan}),
        (trustband.ReliabilityGraph.plot_bandwidth, {"task_type": None}),
        (trustband.ReliabilityGraph.plot_bandwidth, "not a record"),
    ],
    ids=[
        "psi-none",
        "psi-nan",
        "marginal-zero-bins",
        "perf-empty",
        "coverage-empty",
        "bandwidth-none-type",
        "bandwidth-text",
    ],
)
def test_renderers_with_bad_records(render, record):
    result = outcome(lambda: render(record))
    assert result is None or isinstance(result, Exception)


def test_comparison_queries_before_fit_and_after_models_change(data):
    comp = trustband.ReliabilityComp({"m": Linear()})
    assert isinstance(outcome(comp.diagnose_coverage), AttributeError)
    assert isinstance(outcome(comp.diagnose_bandwidth), AttributeError)
    x, y = data
    comp.fit(x, y, x, y, x, y)
    comp.estimator = {"other": Linear()}
    assert isinstance(outcome(comp.diagnose_coverage), KeyError)
    assert isinstance(outcome(comp.diagnose_bandwidth), KeyError)


def linear(x):
    return x @ np.array([1.0, -1.0, 0.5])


def nan_where_first_is_large(x):
    return np.where(x[:, 0] > 1, np.nan, linear(x))


# What the user's model returns, checked where it is read: (id, model, pattern).
REGRESSOR_OUTPUT = [
    ("scalar", Returns(lambda x: 0.0), r"predict\b"),
    ("NaN", Returns(nan_where_first_is_large), r"predict\b"),
    ("infinity", Returns(lambda x: np.where(x[:, 0] > 1, np.inf, linear(x))), r"predict\b"),
    ("two columns", Returns(lambda x: np.column_stack([linear(x)] * 2)), r"predict\b"),
]


@pytest.mark.parametrize(
    "model, pattern", [c[1:] for c in REGRESSOR_OUTPUT], ids=[c[0] for c in REGRESSOR_OUTPUT]
)
def test_regressor_output_is_checked(data, model, pattern):
    x, y = data
    r = trustband.ResidualConformalRegressor(model, alpha=0.2)
    with pytest.raises(ValueError, match=pattern):
        r.fit(x, y, x, y)
    assert "q" not in vars(r)
    # A model that fails only on the test rows is refused at evaluate, which stores nothing.
    r.estimator = Linear()
    r.fit(x, y, x, y)
    r.estimator = model
    with leaves_unchanged(r, ValueError, match=pattern):
        r.evaluate(x, y)


class InfiniteQuantiles:
    """Stands in for the quantile models: fits anything, predicts infinity."""

    def __init__(self, **kwargs):
        pass

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.full(len(x), np.inf)


@pytest.mark.parametrize("bad", [np.nan, np.inf], ids=["nan", "inf"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_bad_training_predictions_are_the_models_fault(data, bad, dtype):
    # Only the training rows get a bad prediction (the calibration rows are fine): the message
    # names predict, as it does for the calibration rows, not the residuals computed from them.
    x, y = data
    train_x = x.copy()

    def make(rows):
        out = linear(rows).astype(dtype)
        if len(rows) == len(train_x) and np.array_equal(rows, train_x):
            out[[3, 7]] = bad
        return out

    r = trustband.ResidualConformalRegressor(Returns(make), alpha=0.2)
    calib_x = x + 1e-3
    message = (
        r"^Returns\.predict returned 2 NaN or infinite values for %d rows; expected one" % len(x)
    )
    with pytest.raises(ValueError, match=message):
        r.fit(train_x, y, calib_x, y)
    assert "q" not in vars(r)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_finite_model_output_whose_residuals_overflow_is_refused(data, dtype):
    # Finite labels and finite predictions, so far apart that label minus prediction is infinite;
    # in float32 numpy subtracts, in float64 the kernel does.
    x, _ = data
    big = np.finfo(dtype).max
    y = np.full(len(x), big, dtype=dtype)
    r = trustband.ResidualConformalRegressor(Returns(lambda x: np.full(len(x), -big, dtype)))
    with np.errstate(over="ignore"), pytest.raises(ValueError, match="training residuals"):
        r.fit(x, y, x, y)
    assert "q" not in vars(r)


def test_infinite_quantile_predictions_are_refused(data, monkeypatch):
    x, y = data
    monkeypatch.setattr(trustband, "LGBMRegressor", InfiniteQuantiles)
    r = trustband.ResidualConformalRegressor(Linear(), alpha=0.2)
    with pytest.raises(ValueError, match="conformity scores of the calibration rows"):
        r.fit(x, y, x, y)
    assert "q" not in vars(r)


CLASSIFIER_OUTPUT = [
    ("above one", Probabilities(lambda x: two_class_table(x) * 3), "predict_proba"),
    ("negative", Probabilities(lambda x: two_class_table(x) - 0.5), "predict_proba"),
    (
        "NaN",
        Probabilities(lambda x: np.where(x[:, :2] > 1, np.nan, two_class_table(x))),
        "predict_proba",
    ),
    (
        "three columns for two classes",
        Probabilities(lambda x: np.column_stack([two_class_table(x) / 2, np.full(len(x), 0.5)])),
        "predict_proba",
    ),
    ("one-dimensional", Probabilities(lambda x: two_class_table(x)[:, 1]), "predict_proba"),
]


@pytest.mark.parametrize(
    "model, pattern", [c[1:] for c in CLASSIFIER_OUTPUT], ids=[c[0] for c in CLASSIFIER_OUTPUT]
)
def test_classifier_output_is_checked(data, model, pattern):
    x, _ = data
    y = (x[:, 0] > 0).astype(int)
    c = trustband.AdaptiveConformalClassifier(0.2)
    with pytest.raises(ValueError, match=pattern):
        c.fit(model, None, None, x, y, x, y)
    assert list(vars(c)) == ["alpha", "diagnosed"]


def test_probabilities_need_not_sum_to_one(data):
    x, _ = data
    y = (x[:, 0] > 0).astype(int)
    c = trustband.AdaptiveConformalClassifier(0.2)
    c.fit(Probabilities(lambda x: two_class_table(x) / 2), None, None, x, y, x, y)
    assert c.q <= 1


@pytest.mark.parametrize("which", ["test", "calib"])
def test_complex_class_labels_are_refused(data, which):
    x, _ = data
    y = (x[:, 0] > 0).astype(int)
    bad = y + 0j
    c = trustband.AdaptiveConformalClassifier(0.2)
    args = (x, bad, x, y) if which == "test" else (x, y, x, bad)
    with pytest.raises(TypeError, match=f"{which}_y.*complex"):
        c.fit(Probabilities(two_class_table), None, None, *args)


def labelled(x, labels="abc"):
    return pd.DataFrame(x, columns=list(labels))


# Data sets handed together have the same number of columns, and frames among them label them in
# one order, that of the feature names: (id, call(x, y), pattern).
NARROW = [
    (
        "Reliability test_x",
        lambda x, y: trustband.Reliability(Linear()).fit(x, y, x[:, :2], y, x, y),
        r"train_x.*test_x.*3.*2",
    ),
    (
        "Reliability calib_x",
        lambda x, y: trustband.Reliability(Linear()).fit(x, y, x, y, x[:, :2], y),
        r"train_x.*calib_x.*3.*2",
    ),
    (
        "ReliabilityComp test_x",
        lambda x, y: trustband.ReliabilityComp({"m": Linear()}).fit(x, y, x[:, :2], y, x, y),
        r"train_x.*test_x.*3.*2",
    ),
    (
        "regressor calib_x",
        lambda x, y: trustband.ResidualConformalRegressor(Linear()).fit(x, y, x[:, :2], y),
        r"train_x.*calib_x.*3.*2",
    ),
    (
        "classifier calib_x",
        lambda x, y: trustband.AdaptiveConformalClassifier().fit(
            Softmax(), None, None, x, (y > 0).astype(int), x[:, :2], (y > 0).astype(int)
        ),
        r"test_x.*calib_x.*3.*2",
    ),
    (
        "Reliability frames in two orders",
        lambda x, y: trustband.Reliability(Linear()).fit(
            labelled(x), y, labelled(x), y, labelled(x, "bac"), y
        ),
        r"^the columns of calib_x come in another order than those of train_x: 'a' is column 0 "
        r"of train_x but column 1 of calib_x",
    ),
    (
        "Reliability frame against feature_names",
        lambda x, y: trustband.Reliability(Linear(), feature_names=list("bac")).fit(
            x, y, labelled(x), y, x, y
        ),
        r"^the columns of test_x come in another order than feature_names: 'b' is name 0 of "
        r"feature_names but column 1 of test_x",
    ),
    # A repeated label is the name of another column at one of its positions.
    (
        "Reliability frame repeating a name",
        lambda x, y: trustband.Reliability(Linear(), feature_names=list("abc")).fit(
            x, y, labelled(x, "aba"), y, x, y
        ),
        r"^the columns of test_x come in another order than feature_names: 'a' is name 0 of "
        r"feature_names but column 2 of test_x",
    ),
    (
        "regressor frame repeating a default name",
        lambda x, y: trustband.ResidualConformalRegressor(Linear()).fit(
            labelled(x, ["x0", "x1", "x0"]), y, x, y
        ),
        r"^feature_names were not given, so the names are x0, x1, \.\.\., and the columns of "
        r"train_x are labelled otherwise: 'x0' is name 0 but labels column 2 of train_x",
    ),
    (
        "ReliabilityComp per-model frames in two orders",
        lambda x, y: trustband.ReliabilityComp({"m": Linear()}).fit(
            *[{"m": v} for v in (labelled(x), y, labelled(x, "acb"), y, labelled(x), y)]
        ),
        r"^the columns of test_x\['m'\] come in another order than those of train_x\['m'\]: "
        r"'b' is column 1 of train_x\['m'\] but column 2 of test_x\['m'\]",
    ),
    (
        "regressor frames in two orders",
        lambda x, y: trustband.ResidualConformalRegressor(Linear()).fit(
            labelled(x), y, labelled(x, "cab"), y
        ),
        r"^the columns of calib_x come in another order than those of train_x",
    ),
]


BANDED_AFTER_FIT = [
    "predict",
    "evaluate",
    "evaluate_coverage",
    "evaluate_interval_width",
    "evaluate_uncovered_spot",
    "diagnose_perf",
]


@pytest.mark.parametrize("entry", BANDED_AFTER_FIT)
def test_data_banded_after_fit_has_the_training_columns(data, entry):
    x, y = data
    r = fitted_regressor(data)
    with leaves_unchanged(
        r, ValueError, "x has 2 columns, but the band was fitted on train_x with 3 columns"
    ):
        REGRESSOR_ENTRIES[entry](r, x[:, :2], y, x, y)


@pytest.mark.parametrize("entry", BANDED_AFTER_FIT)
def test_a_frame_banded_after_fit_lists_the_fit_frames_columns_in_its_order(data, entry):
    x, y = data
    r = trustband.ResidualConformalRegressor(Linear(), alpha=0.2)
    r.fit(labelled(x), y, labelled(x), y)
    np.testing.assert_array_equal(r.feature_names_in_, ["a", "b", "c"])
    message = (
        r"^the columns of x come in another order than those of the frame given to fit: 'a' is "
        r"column 0 of the frame given to fit but column 2 of x \(columns of the frame given to "
        r"fit: \['a', 'b', 'c'\]; columns of x: \['c', 'b', 'a'\]\)"
    )
    with leaves_unchanged(r, ValueError, message):
        REGRESSOR_ENTRIES[entry](r, labelled(x)[list("cba")], y, x, y)


# What scikit-learn takes (at most with a warning) after a fit: (id, the data of each fit in
# turn, the data banded after them).
TAKEN_AFTER_FIT = [
    ("array-after-frame", [labelled], np.asarray),
    ("frame-after-array", [np.asarray], lambda x: labelled(x)[list("cba")]),
    ("frame-in-the-same-order", [labelled], labelled),
    ("frame-of-other-labels", [labelled], lambda x: labelled(x, "xyz")),
    ("after-a-refit-on-arrays", [labelled, np.asarray], lambda x: labelled(x)[list("cba")]),
]


# LightGBM's quantile models warn, as scikit-learn's estimators do, when frames and arrays meet.
@pytest.mark.filterwarnings("ignore:X (does not have valid|has) feature names:UserWarning")
@pytest.mark.parametrize(
    "fits, later", [c[1:] for c in TAKEN_AFTER_FIT], ids=[c[0] for c in TAKEN_AFTER_FIT]
)
def test_data_scikit_learn_takes_after_fit_is_banded_by_position(data, fits, later):
    x, y = data
    r = trustband.ResidualConformalRegressor(Linear(), alpha=0.2)
    for layout in fits:
        r.fit(layout(x), y, layout(x), y)
    r.evaluate(later(x), y)
    expected = fitted_regressor(data)
    expected.evaluate(np.asarray(later(x)), y)
    np.testing.assert_array_equal(r.width, expected.width)
    np.testing.assert_array_equal(r.predict(later(x))[0], expected.predict(np.asarray(later(x)))[0])


@pytest.mark.parametrize("call, pattern", [c[1:] for c in NARROW], ids=[c[0] for c in NARROW])
def test_data_sets_handed_together_have_the_same_columns(data, call, pattern):
    x, y = data
    with pytest.raises(ValueError, match=pattern):
        call(x, y)


class Mean(RegressorMixin, BaseEstimator):
    """Ignores its features: NaN or infinity in them changes no prediction."""

    def predict(self, x):
        return np.zeros(len(x))


@pytest.mark.parametrize("value", [np.inf, -np.inf], ids=["infinity", "minus-infinity"])
def test_training_matrix_for_the_quantile_models_holds_no_infinity(data, value):
    x, y = data
    bad = x.copy()
    bad[2, 1] = value
    r = trustband.ResidualConformalRegressor(Mean(), alpha=0.2)
    with leaves_unchanged(r, ValueError, "train_x"):
        r.fit(bad, y, x, y)
    assert "q" not in vars(r)


def test_training_matrix_for_the_quantile_models_may_hold_nan(data):
    x, y = data
    bad = x.copy()
    bad[2, 1] = np.nan
    assert trustband.ResidualConformalRegressor(Mean(), alpha=0.2).fit(bad, y, x, y) is None


# The front end's own settings: (id, settings, error).
FRONT_END_SETTINGS = [
    ("depth text", {"depth": "7"}, TypeError),
    ("depth float", {"depth": 2.5}, TypeError),
    ("depth bool", {"depth": True}, TypeError),
    ("depth below -1", {"depth": -5}, ValueError),
    ("depth beyond int32", {"depth": 2**40}, ValueError),
    ("random_state text", {"random_state": "0"}, TypeError),
    ("random_state float", {"random_state": 1.0}, TypeError),
]


@pytest.mark.parametrize(
    "front, settings, error",
    [
        pytest.param(front, settings, error, id=f"{front}-{case}")
        for case, settings, error in FRONT_END_SETTINGS
        for front in FRONT_ENDS
        # the comparison has no random_state of its own
        if front == "Reliability" or "depth" in settings
    ],
)
def test_front_end_settings_are_refused_in_their_own_names(data, front, settings, error):
    x, y = data
    make, stored = FRONT_ENDS[front]
    obj = make(Linear(), **settings)
    with leaves_unchanged(obj, error, next(iter(settings))):
        obj.fit(x, y, x, y, x, y)
    assert stored not in vars(obj)


@pytest.mark.parametrize(
    "settings",
    [
        {"depth": -1},
        {"depth": 0},
        {"random_state": None},
        {"random_state": np.random.RandomState(1)},
        {"random_state": np.int64(3)},
        {"depth": np.int32(3)},
    ],
    ids=["depth -1", "depth 0", "random_state None", "RandomState", "numpy seed", "numpy depth"],
)
def test_front_end_settings_lightgbm_takes(data, settings):
    x, y = data
    rel = trustband.Reliability(Linear(), **settings)
    rel.fit(x, y, x, y, x, y)
    assert 0 <= rel.reliability.coverage <= 1


@pytest.mark.parametrize(
    "figsize, error",
    [
        ((0, 3), ValueError),
        ((4, -1), ValueError),
        ((np.nan, 3), ValueError),
        ((4,), ValueError),
        ("ab", TypeError),
        (None, TypeError),
    ],
    ids=["zero width", "negative height", "NaN", "one number", "text", "None"],
)
@pytest.mark.parametrize(
    "renderer", ["plot_psi", "plot_marginal", "plot_perf", "plot_coverage", "plot_bandwidth"]
)
def test_renderers_refuse_a_bad_figsize_before_drawing(renderer, figsize, error):
    import matplotlib.pyplot as plt

    figures = plt.get_fignums()
    with pytest.raises(error, match="figsize"):
        getattr(trustband.ReliabilityGraph, renderer)({}, figsize=figsize)
    assert plt.get_fignums() == figures


def test_a_marginal_too_large_for_memory_is_refused_before_any_work(data):
    r = evaluated(data)
    with pytest.raises(ValueError, match=r"bins.*GiB"):
        r.diagnose_marginal("x0", bins=10**8)


# ---------------------------------------------------------------------------------------------
# Queries before fit, and failed calls that leave the object as it was.

BEFORE_FIT = [
    (lambda: trustband.AdaptiveConformalClassifier(), "diagnose_perf", (), "q", "fit"),
    (lambda: trustband.AdaptiveConformalClassifier(), "diagnose_result", (), "q", "fit"),
    (
        lambda: trustband.ReliabilityComp({"m": Linear()}),
        "diagnose_coverage",
        (),
        "coverage",
        "fit",
    ),
    (
        lambda: trustband.ReliabilityComp({"m": Linear()}),
        "diagnose_bandwidth",
        (),
        "bandwidth",
        "fit",
    ),
    (
        lambda: trustband.ResidualConformalRegressor(Linear()),
        "predict",
        (np.zeros((2, 3)),),
        "quantile_model",
        "fit",
    ),
    (
        lambda: trustband.ResidualConformalRegressor(Linear()),
        "diagnose_result",
        (),
        "coverage",
        "evaluate",
    ),
    (
        lambda: trustband.ResidualConformalRegressor(Linear()),
        "diagnose_psi",
        (1.1,),
        "test_x",
        "evaluate",
    ),
]


@pytest.mark.parametrize(
    "make, query, args, attribute, call",
    BEFORE_FIT,
    ids=[f"{c[0]().__class__.__name__}.{c[1]}" for c in BEFORE_FIT],
)
def test_queries_before_fit_raise_not_fitted_error(make, query, args, attribute, call):
    obj = make()
    with leaves_unchanged(obj, NotFittedError) as info:
        getattr(obj, query)(*args)
    assert isinstance(info.value, AttributeError) and isinstance(info.value, ValueError)
    text = str(info.value)
    assert f"object has no attribute '{attribute}'" in text
    assert type(obj).__name__ in text and f"'{call}'" in text and f"'{query}'" in text


def test_a_failed_refit_keeps_the_workers_of_the_good_fit(data):
    x, y = data
    model = LinearRegression().fit(x, y)
    rel = trustband.Reliability(model)
    rel.fit(x, y, x, y, x, y)
    coverage = rel.reliability.coverage
    with leaves_unchanged(rel, ValueError):
        rel.fit(x, y, x[:, :2], y, x, y)
    assert rel.reliability.coverage == coverage


def test_a_failed_comparison_refit_keeps_every_models_results(data):
    x, y = data
    comp = trustband.ReliabilityComp({"lin": LinearRegression().fit(x, y)})
    comp.fit(x, y, x, y, x, y)
    coverage = comp.diagnose_coverage()
    bad = x.copy()
    bad[0, 0] = np.nan
    with leaves_unchanged(comp, ValueError):
        comp.fit(x, y, bad, y, x, y)
    assert comp.diagnose_coverage()["coverage"] == coverage["coverage"]


class Interrupted(Linear):
    """Ctrl-C while the model predicts the test rows of a refit."""

    def predict(self, x):
        if len(x) == 7:
            raise KeyboardInterrupt
        return super().predict(x)


def test_an_interrupted_refit_keeps_the_good_fit(data):
    x, y = data
    rel = trustband.Reliability(Interrupted())
    rel.fit(x, y, x, y, x, y)
    with leaves_unchanged(rel, KeyboardInterrupt):
        rel.fit(x, y, x[:7], y[:7], x, y)


# Numbers held in object arrays, by the model or in the labels: read as numbers, as every module
# reads them. (id, model's predict, labels of y)
OBJECT_NUMBERS = [
    ("predictions", lambda v: linear(v).astype(object), lambda y: y),
    ("labels", linear, lambda y: y.astype(object)),
    ("both", lambda v: linear(v).astype(object), lambda y: y.astype(object)),
]


@pytest.mark.parametrize(
    "predict, labels", [c[1:] for c in OBJECT_NUMBERS], ids=[c[0] for c in OBJECT_NUMBERS]
)
def test_numbers_in_object_arrays_give_the_float_result(data, predict, labels):
    x, y = data
    got = trustband.ResidualConformalRegressor(Returns(predict), alpha=0.2)
    got.fit(x, labels(y), x, labels(y))
    got.evaluate(x, labels(y))
    expected = trustband.ResidualConformalRegressor(Returns(linear), alpha=0.2)
    expected.fit(x, y, x, y)
    expected.evaluate(x, y)
    for name in ("q", "coverage", "width", "uncover"):
        np.testing.assert_array_equal(getattr(got, name), getattr(expected, name))
    np.testing.assert_array_equal(got.predict(x)[1], expected.predict(x)[1])


@pytest.mark.parametrize(
    "labels, error, match",
    [
        (lambda y: np.array(["a"] + list(y[1:]), dtype=object), TypeError, "train_y must hold"),
        (lambda y: np.array([None] + list(y[1:]), dtype=object), TypeError, "train_y must hold"),
        (lambda y: np.array([np.nan] + list(y[1:]), dtype=object), ValueError, "train_y holds 1"),
    ],
    ids=["text", "none", "nan"],
)
def test_object_labels_that_are_no_finite_numbers_are_refused(data, labels, error, match):
    x, y = data
    r = trustband.ResidualConformalRegressor(Returns(linear), alpha=0.2)
    with pytest.raises(error, match=match):
        r.fit(x, labels(y), x, y)
    assert "q" not in vars(r)
