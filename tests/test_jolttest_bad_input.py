"""Every entry point of jolttest with inputs a new user might pass: each call returns a result or
raises an ordinary Python exception, and documented results hold."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import UndefinedMetricWarning
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeRegressor

from velto.diagnoser.jolttest import Robustness, RobustnessComp, RobustnessGraph
from layouts import LAYOUTS, MISSING_CLASS_LABELS, TWO_MISSING
from model_stubs import Counted, Probabilities, Returns, nan_at_row_3
from unchanged import leaves_unchanged

rng = np.random.default_rng(9)
X = rng.normal(size=(40, 3))
Y = X @ [1.0, 2.0, -1.0] + rng.normal(scale=0.3, size=40)
LABELS = (Y > 0).astype(int)
LINEAR = LinearRegression().fit(X, Y)
CLASSIFIER = LogisticRegression().fit(X, LABELS)
# Predicts every row on its own, so a different memory layout cannot change a bit.
TREE = DecisionTreeRegressor(max_depth=4, random_state=0).fit(X, Y)
SETTINGS = {"round_size": 2, "std_step": 0.1}


def run(model, x, y, **settings):
    r = Robustness(model, **{**SETTINGS, **settings})
    r.fit(x, y)
    return r


def same_as(model, x, y):
    expected = run(model, x, y).res

    def check(r):
        pd.testing.assert_frame_equal(r.res, expected, check_exact=True)

    return check


def with_value(value):
    x = X.copy()
    x[3, 1] = value
    return x


def rows(count):
    return lambda r: len(r.res) == 5 * count and len(r.res_index) == 10 * count


# (id, model, x, y, settings, expected): an exception type or a check of the fitted runner.
FIT_CASES = [
    ("nan in x", LINEAR, with_value(np.nan), Y, {}, ValueError),
    ("inf in x", LINEAR, with_value(np.inf), Y, {}, ValueError),
    ("empty", LINEAR, X[:0], Y[:0], {}, ValueError),
    ("one row", LINEAR, X[:1], Y[:1], {}, rows(2)),
    # One class: the library's AUC is NaN, with its warning.
    (
        "one row, classifier",
        CLASSIFIER,
        X[:1],
        LABELS[:1],
        {"library_warns": UndefinedMetricWarning},
        lambda r: np.isnan(r.res["mse"]).all() and np.isnan(r.base),
    ),
    (
        "float32",
        TREE,
        X.astype(np.float32),
        Y,
        {},
        same_as(TREE, X.astype(np.float32).astype(float), Y),
    ),
    ("integers", TREE, np.round(X).astype(np.int64), Y, {}, same_as(TREE, np.round(X), Y)),
    ("bool", TREE, X > 0, Y, {}, same_as(TREE, (X > 0).astype(float), Y)),
    ("strings", LINEAR, X.astype(str), Y, {}, TypeError),
    ("object array", LINEAR, X.astype(object), Y, {}, TypeError),
    *[
        (name, TREE, layout(X), layout(Y), {}, same_as(TREE, X, Y))
        for name, layout in LAYOUTS.items()
    ],
    ("1-D x", LINEAR, X[:, 0], Y, {}, TypeError),
    ("3-D x", LINEAR, X[:, :, None], Y, {}, TypeError),
    ("None x", LINEAR, None, Y, {}, TypeError),
    ("mismatched lengths", LINEAR, X, Y[:-1], {}, ValueError),
    ("NaN labels", LINEAR, X, np.where(np.arange(40) == 5, np.nan, Y), {}, ValueError),
    (
        "NaN class labels",
        CLASSIFIER,
        X,
        np.where(np.arange(40) == 5, np.nan, LABELS),
        {"library_warns": RuntimeWarning},
        ValueError,
    ),
    ("labels of shape (n, 1)", TREE, X, Y[:, None], {}, same_as(TREE, X, Y)),
    ("round_size 0", LINEAR, X, Y, {"round_size": 0}, ValueError),
    ("round_size negative", LINEAR, X, Y, {"round_size": -3}, ValueError),
    ("round_size float", LINEAR, X, Y, {"round_size": 2.0}, TypeError),
    ("round_size text", LINEAR, X, Y, {"round_size": "2"}, TypeError),
    ("round_size huge", LINEAR, X, Y, {"round_size": 10**30}, ValueError),
    ("round_size numpy int", TREE, X, Y, {"round_size": np.int64(2)}, same_as(TREE, X, Y)),
    ("std_step negative", LINEAR, X, Y, {"std_step": -0.1}, ValueError),
    ("std_step NaN", LINEAR, X, Y, {"std_step": np.nan}, ValueError),  # NaN noise: predict refuses
    ("std_step inf", LINEAR, X, Y, {"std_step": np.inf}, ValueError),
    ("std_step text", LINEAR, X, Y, {"std_step": "0.1"}, TypeError),
    (
        "std_step zero",
        LINEAR,
        X,
        Y,
        {"std_step": 0.0},
        lambda r: (r.res["mse"] == r.base).all() and list(r.std_resi_dict) == [0.0],
    ),
    (
        "std_step of five distinct sizes",
        LINEAR,
        X,
        Y,
        {"std_step": 1e-8},
        lambda r: list(r.std_resi_dict) == [0.0, 1e-8, 2e-8, 3e-8, 4e-8],
    ),
    ("alpha_step NaN", LINEAR, X, Y, {"alpha_step": np.nan}, ValueError),
    ("alpha_step text", LINEAR, X, Y, {"alpha_step": "a"}, TypeError),
    ("unknown change_col", LINEAR, X, Y, {"change_col": ["x0", "zz"]}, IndexError),
    ("change_col None", LINEAR, X, Y, {"change_col": None}, TypeError),
    ("change_col text", LINEAR, X, Y, {"change_col": "x0"}, IndexError),
    (
        "change_col empty tuple",
        LINEAR,
        X,
        Y,
        {"change_col": ()},
        lambda r: (r.res["mse"] == r.base).all(),
    ),  # nothing perturbed
    # One name per column of x, or a ValueError naming both counts.
    ("too few names", LINEAR, X, Y, {"feature_names": ["a"], "change_col": ["a"]}, ValueError),
    (
        "name beyond x",
        LINEAR,
        X,
        Y,
        {"feature_names": list("abcd"), "change_col": ["d"]},
        ValueError,
    ),
    ("neither kind", object(), X, Y, {}, TypeError),
    ("None model", None, X, Y, {}, TypeError),
    ("model without predict", DecisionTreeRegressor(), X, Y, {}, Exception),
]


def ignoring(warning):
    """The mark that ignores a warning the library gives on purpose (none for None)."""
    return (
        []
        if warning is None
        else [pytest.mark.filterwarnings(f"ignore::{warning.__module__}.{warning.__qualname__}")]
    )


def fit_params(refused):
    """The rows of FIT_CASES whose expectation is an exception type (refused) or a check; a
    warning the library gives on purpose is ignored by the row's mark."""
    return [
        pytest.param(
            model,
            x,
            y,
            {k: v for k, v in settings.items() if k != "library_warns"},
            expected,
            id=name,
            marks=ignoring(settings.get("library_warns")),
        )
        for name, model, x, y, settings, expected in FIT_CASES
        if isinstance(expected, type) == refused
    ]


@pytest.mark.parametrize("model, x, y, settings, error", fit_params(refused=True))
def test_robustness_fit_refuses(model, x, y, settings, error):
    with pytest.raises(error):
        run(model, x, y, **settings)


@pytest.mark.parametrize("model, x, y, settings, expected", fit_params(refused=False))
def test_robustness_fit(model, x, y, settings, expected):
    assert expected(run(model, x, y, **settings)) in (None, True)


@pytest.fixture(scope="module")
def fitted():
    return run(LINEAR, X, Y, change_col=["x0", "x1"])


class NotAModel:
    """A stored estimator with neither `predict` nor a stable repr of its own."""

    def __repr__(self):
        return "NotAModel()"


QUERY_CASES = [
    ("diagnose_perf", {}, {"numer_feature_lis": 5}, TypeError),
    ("diagnose_perf", {}, {"change_col": 3}, TypeError),
    ("diagnose_perf", {}, {"estimator": NotAModel()}, TypeError),
    ("diagnose_perf_worst", {"xaxis": None}, {}, ValueError),
    ("diagnose_perf_worst", {"xaxis": ["noise_level"]}, {}, ValueError),
    ("diagnose_perf_worst", {"xaxis": "worst_ratio", "std_": np.nan}, {}, ValueError),
    ("diagnose_perf_worst", {"xaxis": "worst_ratio", "std_": "0.1"}, {}, TypeError),
    ("diagnose_perf_worst", {"worst_ratio": None}, {}, TypeError),
    ("diagnose_perf_worst", {"worst_ratio": np.inf}, {}, ValueError),
    ("diagnose_perf_worst", {}, {"std_step": 0.5}, KeyError),
    ("diagnose_perf_worst", {}, {"res_index": [0.1] * 21}, IndexError),
    ("diagnose", {}, {"res": None}, TypeError),
    ("diagnose", {}, {"res": pd.DataFrame({"mse": [1.0]})}, KeyError),
]


def query_case_id(case):
    """The query and its changed arguments or state; a bare object by its type, so that the id
    does not change from one process to the next."""
    changes = case[1] or case[2]
    shown = {k: "object()" if type(v) is object else v for k, v in changes.items()}
    return f"{case[0]} {shown}"


@pytest.mark.parametrize(
    "query, kwargs, state, expected",
    QUERY_CASES,
    ids=[query_case_id(c) for c in QUERY_CASES],
)
def test_robustness_queries(fitted, query, kwargs, state, expected):
    r = Robustness(LINEAR)
    vars(r).update(vars(fitted))
    vars(r).update(state)
    with pytest.raises(expected):
        getattr(r, query)(**kwargs)


COMP_CASES = [
    ("models not a dict", [LINEAR], X, Y, AttributeError),
    ("None models", None, X, Y, TypeError),
    ("missing per-model entry", {"a": LINEAR}, {"b": X}, {"b": Y}, KeyError),
    ("per-model x, shared y", {"a": LINEAR}, {"a": X}, Y, IndexError),
    ("mismatched per-model rows", {"a": LINEAR}, {"a": X}, {"a": Y[:-1]}, ValueError),
    ("1-D shared x", {"a": LINEAR}, X[:, 0], Y, TypeError),
    *[
        (
            name,
            {"a": TREE},
            layout(X),
            layout(Y),
            lambda c: pd.testing.assert_frame_equal(c.res_dict["a"], run(TREE, X, Y).res),
        )
        for name, layout in LAYOUTS.items()
    ],
    ("neither kind", {"a": object()}, X, Y, TypeError),
    # One set of feature names for every model's data: frames label the columns in one order.
    (
        "per-model frames in two orders",
        {"a": Returns(lambda x: x[:, 0]), "b": Returns(lambda x: x[:, 0])},
        {
            "a": pd.DataFrame(X, columns=["p", "q", "r"]),
            "b": pd.DataFrame(X, columns=["q", "p", "r"]),
        },
        {"a": Y, "b": Y},
        ValueError,
    ),
    # A repeated label that is the default name of another column at one of its positions.
    (
        "per-model frame repeating a name",
        {"a": Returns(lambda x: x[:, 0])},
        {"a": pd.DataFrame(X, columns=["x0", "x1", "x0"])},
        {"a": Y},
        ValueError,
    ),
]


@pytest.mark.parametrize(
    "models, x, y, error",
    [pytest.param(*c[1:], id=c[0]) for c in COMP_CASES if isinstance(c[-1], type)],
)
def test_comparison_fit_refuses(models, x, y, error):
    comp = RobustnessComp(models, **SETTINGS)
    with pytest.raises(error):
        comp.fit(x, y)


@pytest.mark.parametrize(
    "models, x, y, expected",
    [pytest.param(*c[1:], id=c[0]) for c in COMP_CASES if not isinstance(c[-1], type)],
)
def test_comparison_fit(models, x, y, expected):
    comp = RobustnessComp(models, **SETTINGS)
    comp.fit(x, y)
    assert expected(comp) is None


def test_a_failing_model_check_stores_nothing():
    comp = RobustnessComp({"a": LINEAR, "b": LINEAR}, **SETTINGS)
    with pytest.raises(ValueError, match=r"\[40, 39\]"):
        comp.fit({"a": X, "b": X}, {"a": Y, "b": Y[:-1]})
    assert "res_dict" not in vars(comp) and comp.feature_names is None


def perf_record(**changes):
    record = run(LINEAR, X, Y, change_col=["x0"]).diagnose_perf()
    record.update(changes)
    return record


RENDER_CASES = [
    ("plot_perf", None, TypeError),
    ("plot_perf", {}, KeyError),
    ("plot_perf", "record", TypeError),
    ("plot_perf", perf_record(data=pd.DataFrame({"std": [], "mse": []})), None),
    ("plot_perf", perf_record(data=pd.DataFrame({"std": [0.0, 0.1], "mse": [np.nan, 1.0]})), None),
    ("plot_perf", perf_record(data=pd.DataFrame({"mse": [1.0]})), KeyError),
    ("plot_perf", perf_record(purpose="compare"), KeyError),
    ("plot_perf_worst", {"params": None}, TypeError),
    ("plot_perf_worst", {"params": {"plot_type": "noise_level"}}, KeyError),
    (
        "plot_shift_histogram",
        {
            "data": pd.DataFrame({"a": [1.0], "resi_type_": ["w"]}),
            "x_feature_name": "b",
            "result": "t",
        },
        ValueError,
    ),
    # No population: seaborn warns that it ignores the palette, then fails on its own.
    (
        "plot_shift_histogram",
        {"data": pd.DataFrame({"a": [], "resi_type_": []}), "x_feature_name": "a", "result": "t"},
        TypeError,
    ),
]


@pytest.mark.parametrize(
    "renderer, record, error",
    [pytest.param(*c, id=f"{c[0]}-{k}") for k, c in enumerate(RENDER_CASES) if c[2] is not None],
)
def test_renderers_refuse(renderer, record, error):
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Ignoring `palette`", UserWarning)
        with pytest.raises(error):
            getattr(RobustnessGraph, renderer)(record)


@pytest.mark.parametrize(
    "renderer, record",
    [pytest.param(*c[:2], id=f"{c[0]}-{k}") for k, c in enumerate(RENDER_CASES) if c[2] is None],
)
def test_renderers(renderer, record):
    assert getattr(RobustnessGraph, renderer)(record) is None


@pytest.mark.parametrize(
    "call",
    [
        lambda: Robustness(),
        lambda: Robustness(LINEAR, None, 1, 0.1, 0.1, [], None, "surplus"),
        lambda: Robustness(LINEAR, colour="red"),
        lambda: Robustness(LINEAR).fit(X),
        lambda: RobustnessComp({}).diagnose_perf_worst(1, 2, 3, 4),
        lambda: RobustnessGraph.plot_perf(),
    ],
    ids=[
        "no model",
        "surplus",
        "unknown keyword",
        "missing y",
        "surplus query argument",
        "no record",
    ],
)
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


# Labels refused at fit, before any state changes or any model call:
# (id, model, y, error, pattern of the message).
LABEL_CASES = [
    ("NaN labels", LINEAR, nan_at_row_3(Y), ValueError, r"\by\b.*(NaN|finite)"),
    (
        "infinite labels",
        LINEAR,
        np.where(np.arange(40) == 2, np.inf, Y),
        ValueError,
        r"\by\b.*(infinite|finite)",
    ),
    ("NaN class labels", CLASSIFIER, nan_at_row_3(LABELS), ValueError, r"\by\b"),
    ("complex labels", LINEAR, Y + 1j, TypeError, r"\by\b.*complex"),
    ("text labels, regressor", LINEAR, Y.astype(str), TypeError, r"\by\b"),
    ("two label columns", LINEAR, np.column_stack([Y, Y]), ValueError, r"\by\b.*80.*40"),
    (
        "labels outside classes_",
        CLASSIFIER,
        np.where(LABELS == 1, "yes", "no"),
        ValueError,
        r"'(yes|no)'",
    ),
] + [
    # a classifier of the case's classes: no missing label reaches it
    (
        f"missing class labels, {case}",
        Counted(classes, []),
        make(np.asarray(classes)[LABELS]),
        ValueError,
        f"^y{TWO_MISSING} among 40 labels$",
    )
    for case, classes, make in MISSING_CLASS_LABELS
]

# What the model returns, refused where the runner reads it: (id, model, y, error, pattern).
OUTPUT_CASES = [
    ("predict gives a scalar", Returns(lambda x: 0.0), Y, ValueError, "predict"),
    ("predict gives NaN", Returns(lambda x: nan_at_row_3(x[:, 0])), Y, ValueError, "predict"),
    ("predict gives two columns", Returns(lambda x: x[:, :2]), Y, ValueError, "predict"),
    (
        "predict_proba has 3 columns for 2 classes",
        Probabilities(lambda x: np.full((len(x), 3), 0.3)),
        LABELS,
        ValueError,
        "predict_proba",
    ),
    (
        "predict_proba above 1",
        Probabilities(lambda x: np.full((len(x), 2), 1.5)),
        LABELS,
        ValueError,
        "predict_proba",
    ),
    (
        "predict_proba NaN",
        Probabilities(lambda x: np.column_stack([nan_at_row_3(x[:, 0]) * 0, x[:, 0] * 0])),
        LABELS,
        ValueError,
        "predict_proba",
    ),
]


@pytest.mark.parametrize(
    "model, y, error, pattern", [c[1:] for c in LABEL_CASES], ids=[c[0] for c in LABEL_CASES]
)
def test_labels_are_refused_before_any_model_runs(model, y, error, pattern):
    runner = Robustness(model, **SETTINGS)
    with leaves_unchanged(runner, error, match=pattern):
        runner.fit(X, y)
    comp = RobustnessComp({"a": model, "b": model}, **SETTINGS)
    with pytest.raises(error, match=pattern):
        comp.fit(X, y)
    assert "res_dict" not in vars(comp) and comp.feature_names is None
    assert getattr(model, "calls", []) == []


@pytest.mark.parametrize(
    "model, y, error, pattern", [c[1:] for c in OUTPUT_CASES], ids=[c[0] for c in OUTPUT_CASES]
)
def test_model_output_is_refused(model, y, error, pattern):
    runner = Robustness(model, **SETTINGS)
    with leaves_unchanged(runner, error, match=pattern):
        runner.fit(X, y)
    with pytest.raises(error, match=pattern):
        RobustnessComp({"b": model}, **SETTINGS).fit(X, y)


def test_a_model_whose_noisy_predictions_fail_is_refused():
    # Clean rows predict well; a noisy copy with a value beyond 3 predicts NaN.
    model = Returns(lambda x: np.where(np.abs(x).max(axis=1) > 3, np.nan, x[:, 0]))
    x = np.clip(X, -2.9, 2.9)
    with pytest.raises(ValueError, match=r"Returns\.predict returned \d+ NaN"):
        Robustness(model, round_size=2, std_step=1.0).fit(x, Y)


FIRST_COLUMN = Returns(lambda x: x[:, 0])


@pytest.mark.parametrize(
    "runner",
    [Robustness(FIRST_COLUMN, **SETTINGS), RobustnessComp({"a": FIRST_COLUMN}, **SETTINGS)],
    ids=["Robustness", "RobustnessComp"],
)
def test_names_filled_at_the_first_fit_refuse_another_column_count(runner):
    runner.fit(X, Y)
    wider = np.column_stack([X, X[:, 0]])
    with pytest.raises(ValueError, match=r"(?s)3.*4.*feature_names = None"):
        runner.fit(wider, Y)
    assert list(runner.feature_names) == ["x0", "x1", "x2"]
    runner.feature_names = None
    runner.change_col = []
    runner.fit(wider, Y)
    assert list(runner.feature_names) == ["x0", "x1", "x2", "x3"]
    assert runner.change_col == ["x0", "x1", "x2", "x3"]


# Settings refused in their own names, before anything runs: (id, settings, error, pattern).
SETTING_CASES = [
    ("std_step negative", {"std_step": -1.0}, ValueError, "std_step"),
    ("std_step NaN", {"std_step": np.nan}, ValueError, "std_step"),
    ("std_step infinite", {"std_step": np.inf}, ValueError, "std_step"),
    ("std_step text", {"std_step": "0.1"}, TypeError, "std_step"),
    ("std_step None", {"std_step": None}, TypeError, "std_step"),
    # Sizes that round to one key would overwrite each other's results.
    (
        "std_step whose sizes round to one",
        {"std_step": 1e-10},
        ValueError,
        r"^std_step 1e-10 gives the noise sizes \[0.0, 0.0, 0.0, 0.0, 0.0\] \(std_step \* i "
        r"rounded to 8 decimals, i = 0 to 4\), which must all differ: .* at least 1e-08",
    ),
    (
        "std_step whose sizes round in pairs",
        {"std_step": 6e-9},
        ValueError,
        r"^std_step 6e-09 gives the noise sizes \[0.0, 1e-08, 1e-08, 2e-08, 2e-08\]",
    ),
    ("alpha_step NaN", {"alpha_step": np.nan}, ValueError, "alpha_step"),
    ("alpha_step text", {"alpha_step": "a"}, TypeError, "alpha_step"),
    ("round_size beyond memory", {"round_size": 10**9}, ValueError, r"round_size.*\d"),
]


@pytest.mark.parametrize(
    "settings, error, pattern", [c[1:] for c in SETTING_CASES], ids=[c[0] for c in SETTING_CASES]
)
@pytest.mark.parametrize("cls", [Robustness, RobustnessComp])
def test_settings_are_refused_in_their_own_names(cls, settings, error, pattern):
    runner = cls(LINEAR if cls is Robustness else {"a": LINEAR}, **{**SETTINGS, **settings})
    with leaves_unchanged(runner, error, match=pattern):
        runner.fit(X, Y)


@pytest.mark.parametrize(
    "figsize, error",
    [
        ((0, 3), ValueError),
        ((4, -1), ValueError),
        ((np.nan, 3), ValueError),
        ((np.inf, 3), ValueError),
        ((4,), ValueError),
        ((4, 3, 2), ValueError),
        ("ab", TypeError),
        (None, TypeError),
        (("4", 3), TypeError),
    ],
    ids=[
        "zero width",
        "negative height",
        "NaN",
        "infinite",
        "one number",
        "three numbers",
        "text",
        "None",
        "text width",
    ],
)
@pytest.mark.parametrize("renderer", ["plot_perf", "plot_perf_worst", "plot_shift_histogram"])
def test_renderers_refuse_a_bad_figsize_before_drawing(renderer, figsize, error):
    import matplotlib.pyplot as plt

    figures = plt.get_fignums()
    with pytest.raises(error, match="figsize"):
        getattr(RobustnessGraph, renderer)(perf_record(), figsize=figsize)
    assert plt.get_fignums() == figures


# ---------------------------------------------------------------------------------------------
# A failed call leaves the object as it was.


def test_a_failed_refit_keeps_the_runs_of_the_good_fit():
    r = run(LINEAR, X, Y, std_step=0.25)
    worst = r.diagnose_perf_worst()
    r.std_step = -1.0
    with leaves_unchanged(r, ValueError):
        r.fit(X, Y)
    r.std_step = 0.25
    pd.testing.assert_frame_equal(r.diagnose_perf_worst()["data"], worst["data"])


@pytest.mark.parametrize(
    "x, y",
    [(X[:0], Y[:0]), (X[:, :2], Y), (with_value(np.nan), Y)],
    ids=["empty", "narrower", "nan"],
)
def test_a_failed_comparison_refit_keeps_every_models_runs(x, y):
    comp = RobustnessComp({"a": LINEAR, "b": TREE}, **SETTINGS)
    comp.fit(X, Y)
    perf = comp.diagnose_perf()
    with leaves_unchanged(comp, ValueError):
        comp.fit(x, y)
    pd.testing.assert_frame_equal(comp.diagnose_perf()["data"], perf["data"])


def test_a_failed_comparison_record_leaves_the_stored_tables_as_they_were():
    comp = RobustnessComp({"a": LINEAR, "b": TREE}, **SETTINGS)
    comp.fit(X, Y)
    columns = {name: list(table.columns) for name, table in comp.res_dict.items()}
    comp.estimator = {"a": LINEAR, "b": object()}
    with leaves_unchanged(comp, TypeError, "regressor or a classifier"):
        comp.diagnose_perf()
    assert {name: list(table.columns) for name, table in comp.res_dict.items()} == columns


class Interrupting(LinearRegression):
    """Ctrl-C once armed: the first prediction of the second model's run is interrupted."""

    armed = False

    def predict(self, x):
        if self.armed:
            raise KeyboardInterrupt
        return super().predict(x)


def test_an_interrupted_comparison_refit_keeps_the_first_fit():
    model = Interrupting().fit(X, Y)
    comp = RobustnessComp({"a": LINEAR, "b": model}, round_size=1, std_step=0.1)
    comp.fit(X, Y)
    model.armed = True
    with leaves_unchanged(comp, KeyboardInterrupt):
        comp.fit(X, Y)


def test_worst_samples_of_an_empty_comparison_raise_as_its_performance_does():
    comp = RobustnessComp({})
    comp.fit(X, Y)
    with pytest.raises(ValueError) as perf:
        comp.diagnose_perf()
    with pytest.raises(ValueError, match="no model was fitted"):
        comp.diagnose_perf_worst()
    assert "no model was fitted" in str(perf.value)
