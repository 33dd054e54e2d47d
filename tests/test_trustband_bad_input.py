"""Every public entry point of trustband called with bad inputs: each call returns or raises an
ordinary Python exception, and where a result is documented for the input, it is that result."""

import functools

import lightgbm
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

from velto.diagnoser import trustband
from layouts import unaligned
from model_stubs import Probabilities, Returns, Table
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


# Bad feature matrices, as (id, make(x) -> matrix); every other argument stays good.
MATRICES = [
    ("nan", lambda x: np.where(x > 1, np.nan, x)),
    ("inf", lambda x: np.where(x > 1, np.inf, x)),
    ("empty", lambda x: x[:0]),
    ("one-row", lambda x: x[:1]),
    ("float32", lambda x: x.astype(np.float32)),
    ("integers", lambda x: (x * 10).astype(np.int64)),
    ("strings", lambda x: x.astype(str)),
    ("objects", lambda x: x.astype(object)),
    ("list", lambda x: x.tolist()),
    ("frame", lambda x: pd.DataFrame(x, columns=["a", "b", "c"])),
    ("fortran", np.asfortranarray),
    ("strided", lambda x: np.repeat(x, 2, axis=0)[::2]),
    ("unaligned", lambda x: unaligned(x)),
    ("byte-swapped", lambda x: x.astype(">f8")),
    ("one-dimensional", lambda x: x[:, 0]),
    ("three-dimensional", lambda x: x[:, :, None]),
]
# Bad labels, as (id, make(y) -> labels).
LABELS = [
    ("nan", lambda y: np.where(y > 1, np.nan, y)),
    ("column", lambda y: y.reshape(-1, 1)),
    ("mismatched", lambda y: y[:-3]),
    ("strings", lambda y: y.astype(str)),
    ("two-columns", lambda y: np.column_stack([y, y])),
    ("list", lambda y: y.tolist()),
    ("series", lambda y: pd.Series(y, index=np.arange(len(y))[::-1])),
    ("unaligned", lambda y: unaligned(y)),
    ("none", lambda y: None),
]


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


@pytest.mark.parametrize("case, make", MATRICES, ids=[c for c, _ in MATRICES])
@pytest.mark.parametrize(
    "entry",
    [
        "fit-train",
        "fit-calib",
        "predict",
        "evaluate",
        "evaluate_coverage",
        "evaluate_interval_width",
        "evaluate_uncovered_spot",
        "diagnose_perf",
    ],
)
def test_regressor_with_bad_matrices(data, entry, case, make):
    x, y = data
    bad = make(x)
    yy = y[: rows_of(bad)] if case in ("empty", "one-row") else y
    # A frame for training and an array for calibration would be the caller's mix-up.
    other = pd.DataFrame(x, columns=["a", "b", "c"]) if case == "frame" else x
    r = fitted_regressor(data)
    state = {k: v for k, v in vars(r).items()}
    calls = {
        "fit-train": lambda: r.fit(bad, yy, other, y),
        "fit-calib": lambda: r.fit(other, y, bad, yy),
        "predict": lambda: r.predict(bad),
        "evaluate": lambda: r.evaluate(bad, yy),
        "evaluate_coverage": lambda: r.evaluate_coverage(bad, yy),
        "evaluate_interval_width": lambda: r.evaluate_interval_width(bad),
        "evaluate_uncovered_spot": lambda: r.evaluate_uncovered_spot(bad, yy),
        "diagnose_perf": lambda: r.diagnose_perf(bad, yy),
    }
    result = outcome(calls[entry])
    if case in ("strings", "objects", "one-dimensional", "three-dimensional"):
        assert isinstance(result, TypeError) and "two-dimensional numeric array" in str(result)
    if case == "empty" and entry in ("fit-train", "fit-calib", "evaluate"):
        assert isinstance(result, ValueError) and "at least one row" in str(result)
    if case in ("nan", "inf") and entry.startswith("fit"):
        assert isinstance(result, ValueError) and "finite" in str(result)
    if case == "one-row" and entry == "fit-train":
        assert isinstance(result, ValueError)  # LightGBM needs two training rows
    elif case in (
        "float32",
        "integers",
        "list",
        "frame",
        "fortran",
        "strided",
        "one-row",
        "unaligned",
        "byte-swapped",
    ):
        assert not isinstance(result, Exception), result
    if isinstance(result, Exception):
        assert {k: v for k, v in vars(r).items()} == state
    if entry == "evaluate" and not isinstance(result, Exception):
        assert r.coverage + len(r.uncover) / rows_of(bad) == 1


def test_regressor_results_equal_on_every_layout_of_the_same_data(data):
    x, y = data
    reference = fitted_regressor(data)
    reference.evaluate(x, y)
    for case, make in MATRICES:
        if case in ("list", "frame", "fortran", "strided", "unaligned", "byte-swapped"):
            r = fitted_regressor(data)
            r.evaluate(make(x), y)
            np.testing.assert_array_equal(r.width, reference.width, err_msg=case)
            np.testing.assert_array_equal(r.uncover, reference.uncover, err_msg=case)


@pytest.mark.parametrize("case, make", LABELS, ids=[c for c, _ in LABELS])
@pytest.mark.parametrize(
    "entry",
    [
        "fit-train",
        "fit-calib",
        "evaluate",
        "evaluate_coverage",
        "evaluate_uncovered_spot",
        "diagnose_perf",
    ],
)
def test_regressor_with_bad_labels(data, entry, case, make):
    x, y = data
    bad = make(y)
    r = fitted_regressor(data)
    calls = {
        "fit-train": lambda: r.fit(x, bad, x, y),
        "fit-calib": lambda: r.fit(x, y, x, bad),
        "evaluate": lambda: r.evaluate(x, bad),
        "evaluate_coverage": lambda: r.evaluate_coverage(x, bad),
        "evaluate_uncovered_spot": lambda: r.evaluate_uncovered_spot(x, bad),
        "diagnose_perf": lambda: r.diagnose_perf(x, bad),
    }
    result = outcome(calls[entry])
    expected = {"mismatched": ValueError, "strings": TypeError, "two-columns": ValueError}
    if case in expected:
        assert isinstance(result, expected[case])
    elif case == "none":
        assert isinstance(result, (TypeError, ValueError))
    elif case == "nan" and entry.startswith("fit"):
        assert isinstance(result, ValueError) and "finite" in str(result)
    else:
        assert not isinstance(result, Exception), result
    if entry == "evaluate" and case == "nan":
        # NaN labels lie in no band.
        assert set(np.flatnonzero(np.isnan(bad))) <= set(r.uncover)


@pytest.mark.parametrize(
    "alpha",
    [-0.5, 0.0, 1.0, 1.5, 2.5, np.nan, "0.1", None, np.float32(0.1)],
    ids=["negative", "zero", "one", "above-one", "above-two", "nan", "text", "none", "float32"],
)
def test_regressor_with_out_of_range_alpha(data, alpha):
    x, y = data
    r = trustband.ResidualConformalRegressor(Linear(), alpha=alpha)
    result = outcome(lambda: r.fit(x, y, x, y))
    if isinstance(result, Exception):
        assert not hasattr(r, "q") and not hasattr(r, "quantile_model")
    if isinstance(alpha, np.float32):
        assert result is None
    elif alpha == 0.0:
        assert isinstance(result, ValueError) and "above 0" in str(result)  # a quantile of 0
    elif isinstance(alpha, float) and not 0 <= alpha <= 1 or alpha != alpha:
        assert isinstance(result, ValueError) and "alpha must be" in str(result)
    elif not isinstance(alpha, float):
        assert isinstance(result, TypeError)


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


@pytest.mark.parametrize(
    "attribute, value",
    [
        ("test_x", np.full((N, 3), np.nan)),
        ("test_x", pd.DataFrame(np.zeros((N, 3)))),
        ("uncover", np.array([N + 5])),
        ("uncover", np.array([-1])),
        ("uncover", ["a"]),
        ("width", np.zeros(3)),
        ("feature_names", ["a"]),
        ("feature_names", None),
        ("truncated_columns_dict", {"x0": "first"}),
        ("truncated_columns_dict", ["not", "a", "map"]),
        ("width", unaligned(np.ones(N))),
        ("uncover", unaligned(np.arange(3))),
        ("test_x", unaligned(np.ones((N, 3)))),
        ("width", ["a"] * N),
    ],
    ids=[
        "all-nan-matrix",
        "frame",
        "uncover-beyond",
        "uncover-negative",
        "uncover-text",
        "short-width",
        "short-names",
        "no-names",
        "partial-mapping",
        "list-mapping",
        "unaligned-width",
        "unaligned-uncover",
        "unaligned-matrix",
        "text-width",
    ],
)
def test_regressor_views_on_edited_state(data, attribute, value):
    r = evaluated(data)
    setattr(r, attribute, value)
    for call in (lambda: r.diagnose_psi(1.0), lambda: r.diagnose_marginal("x0")):
        result = outcome(call)
        if attribute == "test_x":
            assert isinstance(result, dict)
        if (
            attribute == "uncover"
            and isinstance(value, np.ndarray)
            and (value.max() >= N or value.min() < 0)
        ):
            assert isinstance(result, IndexError)
        if isinstance(value, np.ndarray) and not value.flags.aligned:
            assert isinstance(result, dict)


def classifier_data(data):
    x, _ = data
    y = Softmax().predict_proba(x).argmax(axis=1)
    return x, y


@pytest.mark.parametrize("case, make", MATRICES, ids=[c for c, _ in MATRICES])
@pytest.mark.parametrize("which", ["test", "calib"])
def test_classifier_with_bad_matrices(data, which, case, make):
    x, y = classifier_data(data)
    bad = make(x)
    yy = y[: rows_of(bad)] if case in ("empty", "one-row") else y
    c = trustband.AdaptiveConformalClassifier(0.2)
    args = (bad, yy, x, y) if which == "test" else (x, y, bad, yy)
    result = outcome(lambda: c.fit(Softmax(), None, None, *args))
    if case in ("strings", "objects", "one-dimensional", "three-dimensional"):
        assert isinstance(result, TypeError)
    elif case == "empty":
        assert isinstance(result, ValueError)
    elif case in ("nan", "inf"):  # the model's probabilities of those rows are NaN
        assert isinstance(result, ValueError) and "predict_proba" in str(result)
    else:
        assert result is None
        test_rows = len(yy) if which == "test" else len(y)
        assert outcome(c.diagnose_perf)["data"]["Count"].sum() == test_rows
    if isinstance(result, Exception):
        assert list(vars(c)) == ["alpha", "diagnosed"]


@pytest.mark.parametrize("case, make", LABELS, ids=[c for c, _ in LABELS])
@pytest.mark.parametrize("which", ["test", "calib"])
def test_classifier_with_bad_labels(data, which, case, make):
    x, y = classifier_data(data)
    bad = make(y)
    c = trustband.AdaptiveConformalClassifier(0.2)
    args = (x, bad, x, y) if which == "test" else (x, y, x, bad)
    result = outcome(lambda: c.fit(Softmax(), None, None, *args))
    if case in ("column", "list", "series", "unaligned") or (case, which) == ("nan", "test"):
        assert result is None  # NaN test labels count as uncovered
    else:
        assert isinstance(result, (ValueError, TypeError)), result


@pytest.mark.parametrize(
    "alpha",
    [-0.5, 1.5, np.nan, "a", 0.0, 1.0],
    ids=["negative", "above-one", "nan", "text", "zero", "one"],
)
def test_classifier_with_out_of_range_alpha(data, alpha):
    x, y = classifier_data(data)
    c = trustband.AdaptiveConformalClassifier(alpha)
    result = outcome(lambda: c.fit(Softmax(), None, None, x, y, x, y))
    if alpha in (0.0, 1.0):
        assert result is None
        outcome(c.diagnose_result)
    else:
        assert isinstance(result, (ValueError, TypeError))


def test_classifier_queries_before_fit():
    c = trustband.AdaptiveConformalClassifier()
    assert isinstance(outcome(c.diagnose_perf), AttributeError)
    assert isinstance(outcome(c.diagnose_result), AttributeError)


@pytest.mark.parametrize("model", [Linear(), Softmax()], ids=["regressor", "classifier"])
@pytest.mark.parametrize(
    "case, make",
    [m for m in MATRICES if m[0] in ("empty", "strings", "one-dimensional", "frame", "list")]
    + [("mismatched", None)],
    ids=["empty", "strings", "frame", "list", "one-dimensional", "mismatched"],
)
def test_front_ends_with_bad_data(data, model, case, make):
    x, y = classifier_data(data) if isinstance(model, Softmax) else data
    bad, yy = (x, y[:-2]) if make is None else (make(x), y)
    if case == "empty":
        yy = y[:0]
    rel = trustband.Reliability(model)
    comp = trustband.ReliabilityComp({"m": model})
    for fit in (rel.fit, comp.fit):
        result = outcome(lambda: fit(x, y, bad, yy, x, y))
        if case in ("frame", "list"):
            assert result is None
        else:
            assert isinstance(result, (ValueError, TypeError))
    assert (case in ("frame", "list")) == hasattr(rel, "reliability") == hasattr(comp, "coverage")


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


def two_class_table(x):
    p = 1 / (1 + np.exp(-x[:, 0]))
    return np.column_stack([1 - p, p])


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
    state = dict(vars(r))
    with pytest.raises(ValueError, match=pattern):
        r.evaluate(x, y)
    assert vars(r) == state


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


@pytest.mark.parametrize(
    "model", [Table(two_class_table), Probabilities(two_class_table)], ids=["shift", "classes_"]
)
def test_nan_test_labels_count_as_uncovered(data, model):
    x, _ = data
    y = (x[:, 0] > 0).astype(float)
    c = trustband.AdaptiveConformalClassifier(0.2)
    test_y = y.copy()
    test_y[:4] = np.nan
    c.fit(model, None, None, x, test_y, x, y)
    c.diagnose_perf()
    reference = trustband.AdaptiveConformalClassifier(0.2)
    reference.fit(model, None, None, x, y, x, y)
    reference.diagnose_perf()
    covered_first_four = sum(y[i] in reference.test_class[i] for i in range(4))
    assert round(c.coverage * len(y)) == round(reference.coverage * len(y)) - covered_first_four
    assert np.isnan(c.test_y[:4]).all()


@pytest.mark.parametrize("which", ["test", "calib"])
def test_complex_class_labels_are_refused(data, which):
    x, _ = data
    y = (x[:, 0] > 0).astype(int)
    bad = y + 0j
    c = trustband.AdaptiveConformalClassifier(0.2)
    args = (x, bad, x, y) if which == "test" else (x, y, x, bad)
    with pytest.raises(TypeError, match=f"{which}_y.*complex"):
        c.fit(Probabilities(two_class_table), None, None, *args)


# Data sets handed together have the same number of columns: (id, call(x, y)).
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
]


@pytest.mark.parametrize(
    "entry",
    [
        "predict",
        "evaluate",
        "evaluate_coverage",
        "evaluate_interval_width",
        "evaluate_uncovered_spot",
        "diagnose_perf",
    ],
)
def test_data_banded_after_fit_has_the_training_columns(data, entry):
    x, y = data
    r = fitted_regressor(data)
    state = dict(vars(r))
    args = (x[:, :2],) if entry in ("predict", "evaluate_interval_width") else (x[:, :2], y)
    with pytest.raises(
        ValueError, match="x has 2 columns, but the band was fitted on train_x with 3 columns"
    ):
        getattr(r, entry)(*args)
    assert vars(r) == state


@pytest.mark.parametrize("call, pattern", [c[1:] for c in NARROW], ids=[c[0] for c in NARROW])
def test_data_sets_handed_together_have_the_same_columns(data, call, pattern):
    x, y = data
    with pytest.raises(ValueError, match=pattern):
        call(x, y)


class Mean(RegressorMixin, BaseEstimator):
    """Ignores its features: NaN or infinity in them changes no prediction."""

    def predict(self, x):
        return np.zeros(len(x))


@pytest.mark.parametrize(
    "value, refused",
    [(np.nan, False), (np.inf, True), (-np.inf, True)],
    ids=["NaN", "infinity", "minus-infinity"],
)
def test_training_matrix_for_the_quantile_models_holds_no_infinity(data, value, refused):
    x, y = data
    bad = x.copy()
    bad[2, 1] = value
    r = trustband.ResidualConformalRegressor(Mean(), alpha=0.2)
    result = outcome(lambda: r.fit(bad, y, x, y))
    assert isinstance(result, ValueError) == refused
    if refused:
        assert "train_x" in str(result) and "q" not in vars(r)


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
    "settings, error", [c[1:] for c in FRONT_END_SETTINGS], ids=[c[0] for c in FRONT_END_SETTINGS]
)
def test_front_end_settings_are_refused_in_their_own_names(data, settings, error):
    x, y = data
    name = next(iter(settings))
    rel = trustband.Reliability(Linear(), **settings)
    with pytest.raises(error, match=name):
        rel.fit(x, y, x, y, x, y)
    assert "reliability" not in vars(rel)
    if name == "depth":
        comp = trustband.ReliabilityComp({"m": Linear()}, **settings)
        with pytest.raises(error, match=name):
            comp.fit(x, y, x, y, x, y)
        assert "coverage" not in vars(comp)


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
