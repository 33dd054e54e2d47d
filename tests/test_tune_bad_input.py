"""Bad input to every public entry point of tune and of the search classes: each call raises an
ordinary Python exception that names the problem, or returns where the input is sound."""

import warnings

import matplotlib.pylab
import numpy as np
import pandas as pd
import pytest
import scipy.sparse
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LogisticRegression, Ridge

from conftest import mlflow_runs

from velto.automl import tune
from velto.automl.random_search import RandomSearch
from velto.automl.tpe import TPE
from layouts import LAYOUTS, MISSING_CLASS_LABELS, TWO_MISSING, layout_params
from unchanged import leaves_unchanged

SPACE = {"alpha": {"Type": "continuous", "Range": [-2, 2], "Wrapper": lambda x: 10**x}}


def entry(**kw):
    return {"a": kw}


@pytest.fixture
def data(rng):
    x = rng.normal(size=(40, 3))
    return x, x @ np.array([1.0, 2.0, -1.0]) + 0.1 * rng.normal(size=40)


@pytest.fixture
def quiet(monkeypatch):
    monkeypatch.setattr(tune, "display", lambda table: None)


# ------------------------------------------------------------------------------------------
# The search classes


@pytest.mark.parametrize("cls", [TPE, RandomSearch])
@pytest.mark.parametrize(
    "config, max_runs, error, match",
    [
        ("alpha", 3, TypeError, "config must be a dict"),
        ({"a": 1}, 3, ValueError, r"config\['a'\] must be a dict"),
        ({1: {"Type": "integer", "Mapping": [1]}}, 3, ValueError, "parameter names"),
        ({"Score": {"Type": "integer", "Mapping": [1]}}, 3, ValueError, "clashes"),
        (entry(Type="float"), 3, ValueError, r"config\['a'\] has the \"Type\" 'float'"),
        (
            entry(Type=np.array(["integer", "continuous"])),
            3,
            ValueError,
            r"config\['a'\] has the \"Type\" array",
        ),
        (
            entry(Type=pd.NA),
            3,
            ValueError,
            r"config\['a'\] has the \"Type\" <NA>; expected \"integer\" or \"continuous\"",
        ),
        (entry(Mapping=[1]), 3, ValueError, r"config\['a'\] needs the key \"Type\""),
        (entry(Type="integer"), 3, ValueError, 'needs the key "Mapping"'),
        (entry(Type="integer", Mapping=[]), 3, ValueError, 'empty "Mapping"'),
        (entry(Type="integer", Mapping=5), 3, ValueError, '"Mapping" of type int'),
        (
            entry(Type="continuous", Range=[0], Wrapper=abs),
            3,
            ValueError,
            r"expected \[low, high\]",
        ),
        (entry(Type="continuous", Range=[1, 0], Wrapper=abs), 3, ValueError, "low must not exceed"),
        (entry(Type="continuous", Range=[0, np.inf], Wrapper=abs), 3, ValueError, "finite"),
        (entry(Type="continuous", Range=[np.nan, 1], Wrapper=abs), 3, ValueError, "finite"),
        (entry(Type="continuous", Range=["a", 1], Wrapper=abs), 3, ValueError, "a number"),
        (entry(Type="continuous", Range=[0, 1], Wrapper=3), 3, ValueError, '"Wrapper" of type int'),
        (entry(Type="continuous", Range=[0, 1]), 3, ValueError, 'needs the key "Wrapper"'),
        (SPACE, -1, ValueError, "max_runs"),
        (SPACE, 2.5, TypeError, "max_runs"),
        (SPACE, True, TypeError, "max_runs"),
        (SPACE, "3", TypeError, "max_runs"),
        (SPACE, None, TypeError, "max_runs"),
        (SPACE, 2**70, ValueError, "max_runs"),
        (SPACE, {"random_state": -1}, ValueError, "random_state"),
        (SPACE, {"random_state": 2**32}, ValueError, "random_state"),
        (SPACE, {"random_state": 1.5}, TypeError, "random_state"),
        (SPACE, {"random_state": np.random.RandomState(0)}, TypeError, "random_state"),
    ],
    ids=[
        "config-text",
        "entry-number",
        "key-number",
        "key-score",
        "unknown-type",
        "type-array",
        "type-na",
        "no-type",
        "no-mapping",
        "empty-mapping",
        "mapping-number",
        "range-short",
        "range-reversed",
        "range-inf",
        "range-nan",
        "range-text",
        "wrapper-number",
        "no-wrapper",
        "runs-negative",
        "runs-float",
        "runs-bool",
        "runs-text",
        "runs-none",
        "runs-beyond-a-count",
        "seed-negative",
        "seed-large",
        "seed-float",
        "seed-generator",
    ],
)
def test_search_construction_rejects_bad_settings(cls, config, max_runs, error, match):
    # A dict in the budget's place holds other keywords, with a sound budget.
    kwargs = max_runs if isinstance(max_runs, dict) else {"max_runs": max_runs}
    kwargs.setdefault("max_runs", 3)
    with pytest.raises(error, match=match):
        cls(config=config, **kwargs)


@pytest.mark.parametrize(
    "train_func, error, match",
    [
        (None, TypeError, "train_func must be callable; got NoneType"),
        (lambda p: 1.0, TypeError, r"train_func must return a pair \(score, seconds\); got float"),
        (lambda p: (0.5,), TypeError, r"must return a pair \(score, seconds\); got tuple"),
        (lambda p: (None, 1.0), TypeError, "the score returned by train_func must be a number"),
        (lambda p: ("high", 1.0), TypeError, "the score returned by train_func must be a number"),
        (lambda p: (np.array([0.5, 0.7]), 1.0), TypeError, "the score returned by train_func"),
        (lambda p: (0.5, "long"), TypeError, "the seconds returned by train_func"),
    ],
    ids=[
        "not-callable",
        "bare-number",
        "one-element",
        "none-score",
        "text-score",
        "two-scores",
        "text-seconds",
    ],
)
def test_fmax_rejects_bad_trial_functions_and_results(train_func, error, match):
    search = TPE(config=SPACE, max_runs=2)
    with pytest.raises(error, match=match):
        search.fmax(train_func)


def test_fmax_checks_settings_replaced_after_construction():
    search = RandomSearch(config=SPACE, max_runs=2)
    search.config = {"alpha": {"Type": "integer", "Mapping": []}}
    with pytest.raises(ValueError, match="empty"):
        search.fmax(lambda p: (1.0, 0.0))
    assert not hasattr(search, "logs")


@pytest.mark.parametrize(
    "n_jobs, error",
    [(0, ValueError), ("2", TypeError), (1.5, TypeError), (True, TypeError), (2**70, ValueError)],
    ids=["zero", "text", "float", "bool", "beyond-an-integer"],
)
def test_random_search_rejects_a_job_count_at_construction_and_at_fmax(n_jobs, error):
    with pytest.raises(error, match="n_jobs"):
        RandomSearch(config=SPACE, max_runs=2, n_jobs=n_jobs)
    search = RandomSearch(config=SPACE, max_runs=2, n_jobs=-1)
    search.n_jobs = n_jobs
    with pytest.raises(error, match="n_jobs"):
        search.fmax(lambda p: (1.0, 0.0))
    assert not hasattr(search, "logs")


def test_numpy_integer_budget_and_zero_width_range_are_sound():
    search = RandomSearch(
        config=entry(Type="continuous", Range=[1, 1], Wrapper=float), max_runs=np.int64(2)
    )
    search.fmax(lambda p: (p["a"], 0.0))
    assert search.logs["a"].tolist() == [1.0, 1.0]


# ------------------------------------------------------------------------------------------
# Tuner and CustomHPO


@pytest.mark.parametrize(
    "make, error, match",
    [
        (lambda: tune.Tuner(SPACE, None, 3), TypeError, "Cannot clone"),
        (lambda: tune.Tuner(SPACE, Ridge(), 3, task_type=None), AttributeError, "scoring"),
        (
            lambda: tune.Tuner(SPACE, Ridge(), 3, task_type=np.array(["Regression", "x"])),
            AttributeError,
            "task_type array",
        ),
        (
            lambda: tune.Tuner(SPACE, Ridge(), 3, task_type=pd.NA),
            AttributeError,
            "task_type <NA> is neither 'Regression' nor 'Classification'",
        ),
        (lambda: tune.Tuner(SPACE, Ridge(), 3, scoring_metric="mse"), KeyError, "mse"),
        (lambda: tune.CustomHPO(SPACE, "ridge", 3), TypeError, "Cannot clone"),
    ],
    ids=[
        "tuner-none-model",
        "task-none",
        "task-array",
        "task-na",
        "metric-case",
        "custom-text-model",
    ],
)
def test_constructors_raise_the_libraries_errors(mlflow_dir, make, error, match):
    with pytest.raises(error, match=match):
        make()


# Settings both classes hand on, refused by the constructor in the class's own words.
SETTINGS = [
    ("n-jobs-zero", {"n_jobs": 0}, ValueError, "n_jobs must not be 0"),
    ("n-jobs-text", {"n_jobs": "2"}, TypeError, "n_jobs"),
    ("n-jobs-float", {"n_jobs": 2.0}, TypeError, "n_jobs"),
    ("runs-beyond-a-count", {"max_runs": 2**70}, ValueError, "max_runs"),
    ("runs-negative", {"max_runs": -1}, ValueError, "max_runs"),
    ("runs-text", {"max_runs": "3"}, TypeError, "max_runs"),
    ("seed-text", {"random_state": "seed"}, TypeError, "random_state"),
    ("seed-negative", {"random_state": -1}, ValueError, "random_state"),
    ("seed-generator", {"random_state": np.random.RandomState(0)}, TypeError, "random_state"),
    ("config-none", {"config": None}, TypeError, "config must be a dict"),
    ("config-entry", {"config": {"alpha": 1}}, ValueError, r"config\['alpha'\]"),
    ("algorithm-case", {"search_algorithm": "tpe"}, ValueError, "Unknown search_algorithm 'tpe'"),
    ("experiment-list", {"experiment_id": [1]}, TypeError, "experiment_id"),
    ("experiment-float", {"experiment_id": 1.5}, TypeError, "experiment_id"),
    ("experiment-numpy", {"experiment_id": np.int64(0)}, TypeError, "experiment_id"),
]


@pytest.mark.parametrize("cls", [tune.Tuner, tune.CustomHPO])
@pytest.mark.parametrize(
    "kwargs, error, match", [c[1:] for c in SETTINGS], ids=[c[0] for c in SETTINGS]
)
def test_constructors_refuse_bad_settings_by_name(mlflow_dir, cls, kwargs, error, match):
    arguments = {"config": SPACE, "estimator": Ridge(), "max_runs": 2, **kwargs}
    with pytest.raises(error, match=match):
        cls(**arguments)


class OwnHash:
    """A caller's object whose hash raises a TypeError of its own, which must come through."""

    def __hash__(self):
        raise TypeError("the caller's own words")


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"cv_fold": 1}, ValueError, "cv_fold"),
        ({"cv_fold": "5"}, TypeError, "cv_fold"),
        ({"cv_fold": 2.0}, TypeError, "cv_fold"),
        ({"scoring_metric": ["MSE"]}, TypeError, "scoring_metric must be None or a display name"),
        (
            {"scoring_metric": ("MSE", [])},
            TypeError,
            "scoring_metric must be None or a display name",
        ),
        (
            {"scoring_metric": ("MSE", ("R2", {"MAE"}))},
            TypeError,
            "scoring_metric must be None or a display name",
        ),
        ({"scoring_metric": ("MSE", OwnHash())}, TypeError, "^the caller's own words$"),
        ({"scoring_metric": OwnHash()}, TypeError, "^the caller's own words$"),
        ({"scoring_metric": 3}, KeyError, "scoring_metric 3 is not a metric of task_type"),
        ({"scoring_metric": pd.NA}, KeyError, "scoring_metric <NA> is not a metric of task_type"),
    ],
    ids=[
        "one-fold",
        "fold-text",
        "fold-float",
        "metric-list",
        "metric-tuple-holding-a-list",
        "metric-nested-tuple-holding-a-set",
        "metric-tuple-holding-an-own-hash-error",
        "metric-own-hash-error",
        "metric-number",
        "metric-na",
    ],
)
def test_tuner_refuses_its_own_settings_by_name(mlflow_dir, kwargs, error, match):
    with pytest.raises(error, match=match):
        tune.Tuner(SPACE, Ridge(), 2, **kwargs)


def test_sound_settings_of_other_forms_are_accepted(mlflow_dir, data, quiet):
    t = tune.Tuner(
        SPACE,
        Ridge(),
        np.int64(1),
        search_algorithm="Random_Search",
        n_jobs=None,
        cv_fold=np.int64(3),
        experiment_id="0",
        random_state=None,
    )
    t.tune(*data)
    c = tune.CustomHPO(SPACE, Ridge(), 1, n_jobs=-1, experiment_id=None, random_state=2**32 - 1)
    c.tune(*data)
    assert len(t.logs) == len(c.logs) == 1


def text_frame(x, y):
    return pd.DataFrame({"a": x[:, 0], "o": np.where(x[:, 1] > 0, "up", "down")}), y


# x is read only for its two dimensions and its rows: what its columns hold is the estimator's
# business, and data the estimator cannot take fails every trial with the estimator's own error.
TUNE_INPUTS = [
    ("x-1d", lambda x, y: (x[:, 0], y), TypeError, "x must be two-dimensional, one row per sample"),
    ("x-3d", lambda x, y: (x[:, :, None], y), TypeError, r"of 3 dimensions, shape \(40, 3, 1\)"),
    ("x-series", lambda x, y: (pd.Series(x[:, 0]), y), TypeError, "got Series of 1 dimension"),
    ("x-none", lambda x, y: (None, y), TypeError, "got NoneType"),
    ("rows-differ", lambda x, y: (x, y[:-1]), ValueError, r"\[40, 39\] \(x: 40, y: 39\)"),
    (
        "rows-differ-frame",
        lambda x, y: (text_frame(x, y)[0], y[:-1]),
        ValueError,
        r"\[40, 39\] \(x: 40, y: 39\)",
    ),
    (
        "rows-differ-sparse",
        lambda x, y: (scipy.sparse.csr_matrix(x), y[:-1]),
        ValueError,
        r"\[40, 39\] \(x: 40, y: 39\)",
    ),
    ("y-none", lambda x, y: (x, None), TypeError, "y must be an array-like"),
    ("y-scalar", lambda x, y: (x, 3.0), TypeError, "y must be an array-like"),
    ("x-nan", lambda x, y: (np.where(x > 1, np.nan, x), y), ValueError, "all 3 trials failed"),
    (
        "x-text",
        lambda x, y: (x.astype(str), y),
        ValueError,
        "(?s)^all 3 trials failed.*dtype='numeric' is not compatible with arrays of bytes/strings",
    ),
    (
        "x-frame-text",
        text_frame,
        ValueError,
        "(?s)^all 3 trials failed.*ValueError: could not convert string to float: '(up|down)'",
    ),
    ("one-row", lambda x, y: (x[:1], y[:1]), ValueError, "all 3 trials failed"),
    ("no-rows", lambda x, y: (x[:0], y[:0]), ValueError, "x must hold at least one row; got 0"),
    (
        "no-rows-frame",
        lambda x, y: (text_frame(x, y)[0][:0], y[:0]),
        ValueError,
        "x must hold at least one row; got 0",
    ),
]


def tune_inputs(stored):
    """The TUNE_INPUTS refused at the door (nothing stored) or by every trial failing."""
    return [
        pytest.param(*c[1:], id=c[0]) for c in TUNE_INPUTS if ("trials failed" in c[3]) == stored
    ]


@pytest.mark.parametrize("cls", [tune.Tuner, tune.CustomHPO])
@pytest.mark.parametrize("make, error, match", tune_inputs(stored=False))
def test_tune_rejects_bad_data_before_storing_it(mlflow_dir, data, quiet, cls, make, error, match):
    obj = cls(SPACE, Ridge(), 3, search_algorithm="Random_Search")
    x, y = make(*data)
    with leaves_unchanged(obj, error, match):
        obj.tune(x, y)
    assert not hasattr(obj, "x") and not hasattr(obj, "search_alg")


@pytest.mark.parametrize("cls", [tune.Tuner, tune.CustomHPO])
@pytest.mark.parametrize("make, error, match", tune_inputs(stored=True))
def test_tune_with_data_every_trial_fails_on(mlflow_dir, data, quiet, cls, make, error, match):
    obj = cls(SPACE, Ridge(), 3, search_algorithm="Random_Search")
    x, y = make(*data)
    with pytest.raises(error, match=match):
        obj.tune(x, y)


# Labels of the tuning cross-validation: refused before anything is stored or any trial runs.
LABELS = [
    ("nan", lambda y: np.where(np.arange(40) == 3, np.nan, y), ValueError, r"\by\b.*NaN"),
    ("inf", lambda y: np.where(np.arange(40) == 3, -np.inf, y), ValueError, r"\by\b.*infinite"),
    ("complex", lambda y: y + 0j, TypeError, r"\by\b"),
    ("text", lambda y: y.astype(str), TypeError, r"\by\b"),
    ("objects", lambda y: np.array([None] * 40), TypeError, r"\by\b"),
    ("two-columns", lambda y: np.c_[y, y], ValueError, "80 values for 40 rows"),
    ("three-dimensions", lambda y: y[:, None, None], ValueError, r"shape \(40, 1, 1\)"),
    (
        "nan-in-a-series",
        lambda y: pd.Series(np.where(np.arange(40) == 0, np.nan, y)),
        ValueError,
        r"\by\b.*NaN",
    ),
]


@pytest.mark.parametrize("cls", [tune.Tuner, tune.CustomHPO])
@pytest.mark.parametrize("make, error, match", [c[1:] for c in LABELS], ids=[c[0] for c in LABELS])
def test_tune_refuses_bad_labels_before_any_trial(mlflow_dir, data, quiet, cls, make, error, match):
    x, y = data
    obj = cls(SPACE, Ridge(), 3, search_algorithm="Random_Search")
    with leaves_unchanged(obj, error, match):
        obj.tune(x, make(y))
    assert mlflow_runs(mlflow_dir / "mlruns.db") == mlflow_runs(mlflow_dir / "mlflow.db") == []


CLASSIFIER_SPACE = {"C": {"Type": "continuous", "Range": [-2, 2], "Wrapper": lambda v: 10**v}}
CLASSIFIER_TUNERS = {
    "Tuner": lambda: tune.Tuner(
        CLASSIFIER_SPACE, LogisticRegression(), 2, task_type="Classification"
    ),
    "CustomHPO": lambda: tune.CustomHPO(CLASSIFIER_SPACE, LogisticRegression(), 2),
}


@pytest.mark.parametrize(
    "make",
    [
        lambda y: np.where(y > 0, "yes", "no"),
        lambda y: pd.Series(np.where(y > 0, "b", "a")),
        lambda y: (y > 0).astype(int)[:, None],
    ],
    ids=["text", "text-series", "integers-as-column"],
)
@pytest.mark.parametrize("tuner", list(CLASSIFIER_TUNERS))
def test_class_labels_of_a_classifier_may_be_text(mlflow_dir, data, quiet, make, tuner):
    x, y = data
    obj = CLASSIFIER_TUNERS[tuner]()
    obj.tune(x, make(y))
    assert np.isfinite(obj.best_score_)


# Class labels of a classifier that the tuners refuse, as (make(y) -> labels, error, pattern),
# and each case of the shared table of missing labels, made of two classes by y > 0.
CLASS_LABEL_CASES = [
    pytest.param(
        lambda y: np.where(np.arange(40) == 5, np.nan, (y > 0) * 1.0),
        ValueError,
        r"\by\b.*NaN",
        id="nan",
    ),
    pytest.param(lambda y: (y > 0) + 0j, TypeError, r"\by\b", id="complex"),
    pytest.param(
        lambda y: np.c_[y > 0, y > 0], ValueError, "80 values for 40 rows", id="two-columns"
    ),
    pytest.param(
        lambda y: np.where(np.arange(40) == 5, None, np.where(y > 0, "b", "a")),
        ValueError,
        r"y must hold a class label on every row; it holds 1 missing label",
        id="none-among-texts",
    ),
    pytest.param(
        lambda y: pd.Series(np.where(y > 0, "b", "a"), dtype=object).where(
            np.arange(40) != 5, pd.NA
        ),
        ValueError,
        r"y must hold a class label on every row; it holds 1 missing label",
        id="na-among-objects",
    ),
    pytest.param(
        lambda y: pd.Series(np.where(y > 0, "b", "a")).where(np.arange(40) != 5, pd.NA),
        ValueError,
        r"y must hold a class label on every row; it holds 1 missing label",
        id="na-in-a-text-series",
    ),
] + [
    pytest.param(
        lambda y, c=np.asarray(classes), m=make: m(c[(y > 0).astype(int)]),
        ValueError,
        "^y" + TWO_MISSING + " among 40 labels$",
        id=f"missing-{name}",
    )
    for name, classes, make in MISSING_CLASS_LABELS
]


@pytest.mark.parametrize("make, error, match", CLASS_LABEL_CASES)
@pytest.mark.parametrize("tuner", list(CLASSIFIER_TUNERS))
def test_class_labels_are_still_checked(mlflow_dir, data, quiet, make, error, match, tuner):
    x, y = data
    obj = CLASSIFIER_TUNERS[tuner]()
    with leaves_unchanged(obj, error, match):
        obj.tune(x, make(y))
    assert mlflow_runs(mlflow_dir / "mlruns.db") == mlflow_runs(mlflow_dir / "mlflow.db") == []


@pytest.mark.parametrize(
    "setting, value, error, match",
    [
        ("max_runs", -1, ValueError, "max_runs"),
        ("max_runs", 2**70, ValueError, "max_runs"),
        ("config", {"alpha": 1}, ValueError, r"config\['alpha'\]"),
        ("config", None, TypeError, "config must be a dict"),
        ("experiment_id", "no-such-experiment", ValueError, "all 2 trials failed"),
        ("experiment_id", [0], TypeError, "experiment_id"),
        ("random_state", "seed", TypeError, "random_state"),
        ("n_jobs", 0, ValueError, "n_jobs must not be 0"),
        ("n_jobs", "all", TypeError, "n_jobs"),
    ],
    ids=[
        "runs-negative",
        "runs-beyond-a-count",
        "entry-number",
        "config-none",
        "unknown-experiment",
        "experiment-list",
        "seed-text",
        "n-jobs-zero",
        "n-jobs-text",
    ],
)
def test_tune_with_bad_settings_raises(mlflow_dir, data, quiet, setting, value, error, match):
    t = tune.Tuner(SPACE, Ridge(), 2)
    setattr(t, setting, value)
    with pytest.raises(error, match=match):
        t.tune(*data)


@pytest.mark.parametrize(
    "cv, scoring, match",
    [
        ("folds", None, "all 2 trials failed"),
        (3, "no-such-scorer", "all 2 trials failed"),
        (0, None, "all 2 trials failed"),
        (
            None,
            lambda est, x, y: np.nan,
            r"all 2 trials failed; first failure \(trial 0\): score is NaN",
        ),
    ],
    ids=["cv-text", "scorer-unknown", "cv-zero", "score-nan-on-every-trial"],
)
def test_custom_hpo_with_a_cv_or_scoring_that_scikit_learn_rejects(
    mlflow_dir, data, cv, scoring, match
):
    c = tune.CustomHPO(SPACE, Ridge(), 2, cv=cv, scoring=scoring)
    with pytest.raises(ValueError, match=match):
        c.tune(*data)


def named_frame(x, y):
    frame = pd.DataFrame(x, columns=["a", "b", "c"], index=np.arange(40)[::-1])
    return frame, pd.Series(y, index=frame.index)


def tuned_logs(features, labels):
    """The trials' table of a tune on these data, which the tuner keeps as it was given."""
    t = tune.Tuner(SPACE, Ridge(), 3)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        t.tune(features, labels)
        t.get_best_model(refit=True)
    assert t.x is features
    return t.logs.drop(columns="Time")


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(named_frame, id="named-frame-reversed-index"),
        pytest.param(lambda x, y: (x, y[:, None]), id="label-column"),
        *layout_params(lambda layout: [lambda x, y: (layout(x), layout(y))]),
    ],
)
def test_other_layouts_tune_like_the_array(mlflow_dir, data, quiet, make):
    pd.testing.assert_frame_equal(tuned_logs(*make(*data)), tuned_logs(*data))


def test_a_data_frame_reaches_the_model_with_its_names(mlflow_dir, data, quiet):
    x, y = data
    frame, _ = named_frame(x, y)
    frame_best = tune.Tuner(SPACE, Ridge(), 1)
    frame_best.tune(frame, y)
    assert list(frame_best.get_best_model(refit=True).feature_names_in_) == ["a", "b", "c"]


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda t: t.summary(), NotFittedError, "no attribute 'logs'.*call 'tune'"),
        (lambda t: t.summary_all(), NotFittedError, "no attribute 'logs'.*call 'tune'"),
        (lambda t: t.get_best_model(), NotFittedError, "no attribute 'best_params_'.*call 'tune'"),
        (
            lambda t: t.refit_tuned(None),
            TypeError,
            "best_params must be a mapping .*; got NoneType",
        ),
        (lambda t: t.refit_tuned([("alpha", 1.0)]), TypeError, "got list"),
        (lambda t: t.refit_tuned({"depth": 1}), ValueError, "Invalid parameter 'depth'"),
        (lambda t: t.refit_tuned({"alpha": 1.0}), NotFittedError, "'x'.*call 'tune'"),
    ],
    ids=[
        "summary",
        "summary-all",
        "best-model",
        "refit-none",
        "refit-pairs",
        "refit-unknown",
        "refit-before-tune",
    ],
)
def test_queries_before_a_tune_or_with_bad_parameters(mlflow_dir, call, error, match):
    t = tune.Tuner(SPACE, Ridge(), 2)
    with leaves_unchanged(t, error, match):
        call(t)


def test_a_failed_tune_keeps_the_results_of_the_good_one(mlflow_dir, data, quiet):
    x, y = data
    t = tune.Tuner(SPACE, Ridge(), 2)
    t.tune(x, y)
    best = t.best_params_
    bad = x.copy()
    bad[0, 0] = np.nan
    with leaves_unchanged(t, ValueError, "all 2 trials failed"):
        t.tune(bad, y)
    assert t.best_params_ is best and t.x is x


# ------------------------------------------------------------------------------------------
# pareto_plot


@pytest.fixture
def recorded(monkeypatch):
    calls = []
    for name in ("figure", "scatter", "plot", "annotate", "xlim", "ylim", "show"):
        monkeypatch.setattr(matplotlib.pylab, name, lambda *a, _n=name, **k: calls.append(_n))
    return calls


@pytest.mark.parametrize(
    "args, kwargs, error, match",
    [
        (([0.1, 0.2], [1, 2, 3]), {}, ValueError, "2 scores and 3 counts"),
        (([np.nan, 0.2], [1, np.nan]), {}, ValueError, "NaN"),
        (([np.nan], [1]), {"xlim": (0, 1)}, ValueError, "NaN"),
        (([], []), {}, ValueError, "scale"),
        ((["a", "b"], [1, 2]), {}, TypeError, "score must hold one number"),
        (([0.1], [None]), {}, TypeError, "nllms must hold one number"),
        (([0.1], [1]), {"xlim": 3}, ValueError, "xlim must be None or a pair"),
        (([0.1], [1]), {"ylim": (0, 1, 2)}, ValueError, "ylim must be None or a pair"),
        (([0.1], [1]), {"xlim": ("a", 1)}, TypeError, "xlim must be a real number"),
        (([0.1], [1]), {"sign": "up"}, TypeError, "sign"),
        (([0.1], [1]), {"sign": np.nan}, ValueError, "sign"),
        (([0.1], [1]), {"xlim": (0, np.nan)}, ValueError, "xlim"),
        (([0.1], [1]), {"ylim": (-np.inf, 1)}, ValueError, "ylim"),
        (([0.1], [1]), {"figsize": (0, 4)}, ValueError, "figsize"),
        (([0.1], [1]), {"figsize": (6, -1)}, ValueError, "figsize"),
        (([0.1], [1]), {"figsize": (6, np.nan)}, ValueError, "figsize"),
        (([0.1], [1]), {"figsize": (6, np.inf)}, ValueError, "figsize"),
        (([0.1], [1]), {"figsize": (6,)}, ValueError, "figsize"),
        (([0.1], [1]), {"figsize": (6, 4, 2)}, ValueError, "figsize"),
        (([0.1], [1]), {"figsize": 6}, TypeError, "figsize"),
        (([0.1], [1]), {"figsize": ("a", 4)}, TypeError, "figsize"),
    ],
    ids=[
        "lengths",
        "all-failed",
        "all-failed-one-limit",
        "empty",
        "text",
        "none-count",
        "xlim-number",
        "ylim-triple",
        "xlim-text",
        "sign-text",
        "sign-nan",
        "xlim-nan",
        "ylim-inf",
        "figsize-zero",
        "figsize-negative",
        "figsize-nan",
        "figsize-inf",
        "figsize-one",
        "figsize-three",
        "figsize-number",
        "figsize-text",
    ],
)
def test_pareto_plot_bad_input_raises_before_any_figure(recorded, args, kwargs, error, match):
    with pytest.raises(error, match=match):
        tune.pareto_plot(*args, **kwargs)
    assert recorded == []


@pytest.mark.parametrize(
    "score, nllms",
    [
        (np.array([[0.5], [0.7]]), pd.Series([3, 1])),
        ([True, False], np.array([1, 2], np.uint8)),
        (np.array([0.5, 0.7], np.float32), [2.0, np.inf]),
        *layout_params(lambda layout: (layout(np.array([0.5, 0.7])), layout(np.array([3, 1])))),
    ],
    ids=["column-and-series", "bools-and-bytes", "float32-and-inf", *LAYOUTS],
)
def test_pareto_plot_accepts_array_likes(recorded, score, nllms):
    assert tune.pareto_plot(score, nllms) is None
    assert recorded[-1] == "show"


@pytest.mark.parametrize(
    "figsize",
    [None, [3, 2.5], np.array([6, 4]), (np.float32(1), 1)],
    ids=["none", "list", "array", "float32"],
)
def test_pareto_plot_accepts_figure_sizes_matplotlib_takes(recorded, figsize):
    assert tune.pareto_plot([0.1, 0.2], [2, 1], figsize=figsize) is None
    assert recorded[0] == "figure" and recorded[-1] == "show"
