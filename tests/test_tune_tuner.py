"""Tuner and CustomHPO: construction, the call contract with the search classes, the trial
function, the MLflow runs, the summaries, the trial table and the best model."""

import types

import mlflow
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import Ridge
from sklearn.metrics import get_scorer
from sklearn.model_selection import KFold, StratifiedKFold, cross_val_score
from sklearn.tree import DecisionTreeRegressor

from conftest import forget_mlflow_stores, mlflow_runs
from velto.automl import tune
from unchanged import leaves_unchanged

RIDGE_SPACE = {"alpha": {"Type": "continuous", "Range": [-2, 2], "Wrapper": lambda x: 10**x}}


@pytest.fixture
def data(rng):
    x = rng.normal(size=(60, 3))
    y = x @ np.array([1.0, -2.0, 0.5]) + 0.3 * rng.normal(size=60)
    return x, y


class FakeSearch:
    """Records how it was built and calls the trial function directly with fixed points; its log
    carries a column of its own besides "Score"."""

    made = []
    points = [{"alpha": 1.0}, {"alpha": 0.01}, {"alpha": 30.0}]

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.made.append(self)

    def fmax(self, train_func):
        self.train_func = train_func
        self.results = [train_func(p) for p in self.points]
        self.logs = pd.DataFrame(
            {
                "alpha": [p["alpha"] for p in self.points],
                "Score": [float(r[0]) for r in self.results],
                "Extra": ["trial %d" % i for i in range(len(self.points))],
            }
        )
        self.para_names = ["alpha"]


class FixedLog:
    """A search that runs nothing and leaves a given log."""

    logs = None
    failures = None

    def __init__(self, **kwargs):
        pass

    def fmax(self, train_func):
        self.logs = type(self).logs
        self.para_names = [c for c in self.logs.columns if c != "Score"]
        if type(self).failures is not None:
            self.failures = type(self).failures


@pytest.fixture
def fakes(monkeypatch):
    FakeSearch.made = []
    monkeypatch.setattr(tune, "TPE", type("FakeTPE", (FakeSearch,), {}))
    monkeypatch.setattr(tune, "RandomSearch", type("FakeRandom", (FakeSearch,), {}))
    return FakeSearch.made


@pytest.fixture
def shown(monkeypatch):
    tables = []
    monkeypatch.setattr(tune, "display", tables.append)
    return tables


def fixed_log(monkeypatch, logs, failures=None):
    monkeypatch.setattr(
        tune, "TPE", type("Fixed", (FixedLog,), {"logs": logs, "failures": failures})
    )


# ------------------------------------------------------------------------------------------
# Construction


def test_tuner_defaults(mlflow_dir):
    template = Ridge(alpha=3.0)
    t = tune.Tuner(RIDGE_SPACE, template, 4)
    assert list(vars(t)) == [
        "config",
        "initial_estimator",
        "estimator",
        "max_runs",
        "search_algorithm",
        "task_type",
        "cv",
        "scoring_metric",
        "scoring",
        "n_jobs",
        "experiment_id",
        "random_state",
    ]
    assert t.config is RIDGE_SPACE and t.initial_estimator is template
    assert t.estimator is not template and t.estimator.get_params() == template.get_params()
    assert (t.search_algorithm, t.task_type, t.scoring_metric) == ("TPE", "Regression", "MSE")
    assert repr(t.scoring) == repr(get_scorer("neg_mean_squared_error")) and t.scoring._sign == -1
    assert type(t.cv) is KFold
    assert (t.cv.n_splits, t.cv.shuffle, t.cv.random_state) == (5, True, 0)
    assert (t.n_jobs, t.experiment_id, t.random_state) == (1, 0, 0)
    assert type(t.experiment_id) is int
    assert mlflow.get_tracking_uri() == "sqlite:///mlruns.db"


@pytest.mark.parametrize(
    "task, metric, name, splitter",
    [
        ("Regression", "MAE", "neg_mean_absolute_error", KFold),
        ("Regression", "RMSE", "neg_root_mean_squared_error", KFold),
        ("Regression", "R2", "r2", KFold),
        ("Classification", None, "accuracy", StratifiedKFold),
        ("Classification", "AUC", "roc_auc", StratifiedKFold),
        ("Classification", "Precision", "precision", StratifiedKFold),
        ("Classification", "LogLoss", "neg_log_loss", StratifiedKFold),
        ("Classification", "Recall", "recall", StratifiedKFold),
        ("Classification", "F1", "f1", StratifiedKFold),
    ],
)
def test_scorer_table_and_splitter_per_task(mlflow_dir, task, metric, name, splitter):
    t = tune.Tuner(
        RIDGE_SPACE, Ridge(), 2, task_type=task, scoring_metric=metric, cv_fold=3, random_state=7
    )
    assert t.scoring_metric == (metric or "ACC")
    assert repr(t.scoring) == repr(get_scorer(name))
    assert type(t.cv) is splitter and (t.cv.n_splits, t.cv.shuffle, t.cv.random_state) == (
        3,
        True,
        7,
    )


REGRESSION_NAMES = "'MSE', 'MAE', 'RMSE', 'R2'"
CLASSIFICATION_NAMES = "'ACC', 'AUC', 'Precision', 'LogLoss', 'Recall', 'F1'"


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"task_type": "regression"}, AttributeError, "scoring"),
        (
            {"scoring_metric": "ACC"},
            KeyError,
            f"'ACC' is not a metric of task_type 'Regression'; its names are {REGRESSION_NAMES}",
        ),
        (
            {"task_type": "Classification", "scoring_metric": "mse"},
            KeyError,
            f"'mse' is not a metric of task_type 'Classification'; its names are "
            f"{CLASSIFICATION_NAMES}",
        ),
        (
            {"task_type": "Classification", "scoring_metric": "auc"},
            KeyError,
            f"'auc' is not .* 'Classification'; its names are {CLASSIFICATION_NAMES} "
            r"\(matched exactly, case included\)",
        ),
        (
            {"task_type": "Classification", "scoring_metric": "roc_auc"},
            KeyError,
            f"'roc_auc' is not .* {CLASSIFICATION_NAMES} .*'roc_auc' is the scikit-learn "
            "scorer of 'AUC'",
        ),
        (
            {"scoring_metric": "neg_mean_squared_error"},
            KeyError,
            f"its names are {REGRESSION_NAMES} .*scikit-learn scorer of 'MSE'",
        ),
        ({"scoring_metric": "mse"}, KeyError, f"'mse' is not .* its names are {REGRESSION_NAMES}"),
    ],
    ids=[
        "unknown-task",
        "metric-of-other-task",
        "metric-case",
        "metric-lower-case",
        "scikit-learn-scorer-name",
        "scikit-learn-error-scorer-name",
        "regression-metric-case",
    ],
)
def test_tuner_constructor_errors(mlflow_dir, kwargs, error, match):
    with pytest.raises(error, match=match):
        tune.Tuner(RIDGE_SPACE, Ridge(), 2, **kwargs)


def test_custom_hpo_defaults_and_one_shot_folds(mlflow_dir, data):
    template = Ridge()
    c = tune.CustomHPO(RIDGE_SPACE, template, 3)
    assert vars(c) == {
        "config": RIDGE_SPACE,
        "estimator": c.estimator,
        "max_runs": 3,
        "search_algorithm": "TPE",
        "experiment_name": None,
        "cv": None,
        "scoring": None,
        "n_jobs": 1,
        "experiment_id": 0,
        "model_name": "catboost",
        "random_state": 0,
    }
    assert c.estimator is not template
    assert mlflow.get_tracking_uri() != "sqlite:///mlruns.db"
    splitter = KFold(3)
    assert tune.CustomHPO(RIDGE_SPACE, Ridge(), 3, cv=splitter).cv is splitter
    folds = KFold(3).split(data[0])
    kept = tune.CustomHPO(RIDGE_SPACE, Ridge(), 3, cv=folds).cv
    assert type(kept) is list and len(kept) == 3


# ------------------------------------------------------------------------------------------
# The call contract, with fakes for the search classes


# The keywords each search is built with, in order.
SEARCH_KEYWORDS = {
    "TPE": {"config": RIDGE_SPACE, "max_runs": 3, "random_state": 5, "verbose": False},
    "Random_Search": {
        "config": RIDGE_SPACE,
        "max_runs": 3,
        "n_jobs": 4,
        "random_state": 5,
        "verbose": False,
    },
}


@pytest.mark.parametrize("algorithm", list(SEARCH_KEYWORDS))
def test_tuner_builds_the_search_by_keyword_and_records_each_trial(
    mlflow_dir, data, fakes, shown, algorithm
):
    x, y = data
    t = tune.Tuner(RIDGE_SPACE, Ridge(), 3, search_algorithm=algorithm, n_jobs=4, random_state=5)
    assert t.tune(x, y) is None
    (search,) = fakes
    expected = SEARCH_KEYWORDS[algorithm]
    assert list(search.kwargs.items()) == list(expected.items())
    assert search.kwargs["config"] is RIDGE_SPACE
    assert t.search_alg is search and t.logs is search.logs and t.x is x and t.y is y
    # Each trial: the mean of the folds of the tuner's scorer and splitter, as np.float64.
    assert len(search.results) == len(FakeSearch.points)
    means = [
        np.mean(cross_val_score(Ridge(alpha=p["alpha"]), x, y, cv=t.cv, scoring=t.scoring))
        for p in FakeSearch.points
    ]
    assert [score for score, _ in search.results] == means
    assert {(type(score), type(seconds)) for score, seconds in search.results} == {
        (np.float64, float)
    }
    assert min(seconds for _, seconds in search.results) >= 0
    # The trial function is a partial over the tuner and this call's data.
    assert search.train_func.args == (t, x, y)
    assert str(__import__("inspect").signature(search.train_func)) == "(parameters)"
    assert t.estimator.alpha == 30.0
    runs = mlflow_runs(mlflow_dir / "mlruns.db")
    assert [r.data.metrics for r in runs] == [{"score": float(r[0])} for r in search.results]
    assert {(r.info.run_name, r.data.tags["trial_name"], r.info.experiment_id) for r in runs} == {
        ("tune", "tuning_model", "0")
    }


def test_trial_duration_covers_the_cross_validation_only(
    mlflow_dir, data, fakes, shown, monkeypatch
):
    events = []
    ticks = iter([10.0, 12.5, 20.0, 20.25, 30.0, 31.0])

    def clock():
        events.append("clock")
        return next(ticks)

    def scored(*args, **kwargs):
        events.append(("cv", sorted(kwargs)))
        return cross_val_score(*args, **kwargs)

    real_start_run = mlflow.start_run
    monkeypatch.setattr(tune, "time", types.SimpleNamespace(time=clock))
    monkeypatch.setattr(tune, "cross_val_score", scored)
    monkeypatch.setattr(
        mlflow, "start_run", lambda **kw: events.append(("run", list(kw))) or real_start_run(**kw)
    )
    t = tune.Tuner(RIDGE_SPACE, Ridge(), 3)
    t.tune(*data)
    assert [seconds for _, seconds in fakes[0].results] == [2.5, 0.25, 1.0]
    assert (
        events
        == ["clock", ("cv", ["cv", "scoring"]), "clock", ("run", ["experiment_id", "run_name"])] * 3
    )


def test_trial_table_shows_the_metric_with_its_sign_best_first(
    mlflow_dir, data, monkeypatch, shown
):
    logs = pd.DataFrame({"alpha": [0.1, 1.0, 10.0, 5.0], "Score": [-4.0, np.nan, -1.0, -2.0]})
    fixed_log(monkeypatch, logs)
    t = tune.Tuner(RIDGE_SPACE, Ridge(), 4)
    t.tune(*data)
    (table,) = shown
    assert list(table.columns) == ["alpha", "MSE"] and list(table.index) == [2, 3, 0, 1]
    np.testing.assert_array_equal(table["MSE"], [1.0, 2.0, 4.0, np.nan])
    assert t.logs is logs and logs["Score"].tolist()[0] == -4.0
    assert t.best_score_ == -1.0


@pytest.mark.parametrize(
    "scores, best",
    [([0.5, 0.9, 0.9, 0.1], 1), ([np.nan, 0.2, np.nan, 0.3], 3), ([-1.0, np.nan, -1.0, -5.0], 0)],
    ids=["tie-takes-earlier", "nan-skipped", "nan-before-tie"],
)
def test_summaries_read_the_log_by_label_as_position(
    mlflow_dir, data, monkeypatch, shown, scores, best
):
    logs = pd.DataFrame(
        {
            "depth": np.array([1, 2, 3, 4]),
            "rate": [0.1, 0.2, 0.3, 0.4],
            "kind": ["a", "b", "c", "d"],
            "Score": scores,
        }
    )
    fixed_log(monkeypatch, logs)
    c = tune.CustomHPO(RIDGE_SPACE, Ridge(), 4)
    c.tune(*data)
    assert c.best_index_ == best
    assert list(c.best_params_) == ["depth", "rate", "kind"]
    assert type(c.best_params_["depth"]) is np.int64 and type(c.best_params_["rate"]) is np.float64
    assert c.best_params_ == {"depth": best + 1, "rate": (best + 1) / 10, "kind": "abcd"[best]}
    assert type(c.best_score_) is np.float64 and c.best_score_ == scores[best]
    assert list(c.best_params_all) == [0, 1, 2, 3] and list(c.best_score_all) == [0, 1, 2, 3]
    assert [c.best_params_all[i] for i in range(4)] == [
        {"depth": i + 1, "rate": (i + 1) / 10, "kind": "abcd"[i]} for i in range(4)
    ]
    assert {type(c.best_params_all[i]["depth"]) for i in range(4)} == {np.int64}
    np.testing.assert_equal([c.best_score_all[i] for i in range(4)], list(scores[:4]))


@pytest.mark.parametrize(
    "logs, failures, message",
    [
        (pd.DataFrame({"a": [], "Score": []}), None, "^the search ran no trial$"),
        (
            pd.DataFrame({"a": [1, 2], "Score": [np.nan, np.nan]}),
            None,
            r"^all 2 trials failed; first failure \(trial 0\): score is NaN$",
        ),
        (
            pd.DataFrame({"a": [1, 2, 3], "Score": [np.nan] * 3}),
            {1: "ValueError: bad a", 2: "x"},
            r"^all 3 trials failed; first failure \(trial 1\): ValueError: bad a$",
        ),
    ],
    ids=["no-trial", "nan-scores", "raised"],
)
def test_a_search_without_scores_is_an_error_that_says_why(
    mlflow_dir, data, monkeypatch, shown, logs, failures, message
):
    fixed_log(monkeypatch, logs, failures)
    t = tune.Tuner(RIDGE_SPACE, Ridge(), 3)
    with pytest.raises(ValueError, match=message):
        t.tune(*data)
    assert shown == []


@pytest.mark.parametrize("cls", [tune.Tuner, tune.CustomHPO])
@pytest.mark.parametrize("algorithm", ["tpe", "random_search", None])
def test_unknown_algorithm_fails_first_and_keeps_earlier_results(
    mlflow_dir, data, fakes, shown, cls, algorithm
):
    x, y = data
    obj = cls(RIDGE_SPACE, Ridge(), 3)
    obj.tune(x, y)
    before = dict(vars(obj))
    obj.search_algorithm = algorithm
    with pytest.raises(
        ValueError,
        match=r"^Unknown search_algorithm .*; expected 'TPE' or "
        r"'Random_Search'\.$",
    ):
        obj.tune(x[:10], y[:10])
    before["search_algorithm"] = algorithm
    assert vars(obj) == before and len(fakes) == 1
    assert (
        len(
            mlflow_runs(
                mlflow_dir / "mlflow.db" if cls is tune.CustomHPO else mlflow_dir / "mlruns.db"
            )
        )
        == 3
    )


def test_a_failed_tune_keeps_the_earlier_best(mlflow_dir, data, fakes, shown, monkeypatch):
    x, y = data
    t = tune.Tuner(RIDGE_SPACE, Ridge(), 3)
    t.tune(x, y)
    fixed_log(monkeypatch, pd.DataFrame({"alpha": [1.0], "Score": [np.nan]}))
    with leaves_unchanged(t, ValueError, "all 1 trial failed"):
        t.tune(x[:30], y[:30])
    assert t.x is x
    t.get_best_model()


def test_a_failed_tune_puts_back_the_parameters_its_trials_set(
    mlflow_dir, data, fakes, shown, monkeypatch
):
    class OneTrial(FixedLog):
        logs = pd.DataFrame({"alpha": [7.0], "Score": [np.nan]})

        def fmax(self, train_func):
            train_func({"alpha": 7.0})  # sets the parameter on the tuner's estimator copy
            super().fmax(train_func)

    x, y = data
    t = tune.Tuner(RIDGE_SPACE, Ridge(alpha=2.0), 3)
    monkeypatch.setattr(tune, "TPE", OneTrial)
    with leaves_unchanged(t, ValueError, "all 1 trial failed"):
        t.tune(x, y)
    assert t.estimator.alpha == 2.0


def test_best_model_unfitted_or_refitted(mlflow_dir, data, fakes, shown):
    x, y = data
    template = Ridge(fit_intercept=False)
    t = tune.Tuner(RIDGE_SPACE, template, 3)
    with pytest.raises(AttributeError, match="'x'"):
        t.refit_tuned({"alpha": 2.0})
    t.tune(x, y)
    first, second = t.get_best_model(), t.get_best_model(refit=False)
    assert first is not second and not hasattr(first, "coef_")
    assert (
        first.get_params() == Ridge(fit_intercept=False, alpha=t.best_params_["alpha"]).get_params()
    )
    refitted = t.get_best_model(refit=True)
    np.testing.assert_array_equal(
        refitted.coef_, Ridge(fit_intercept=False, alpha=t.best_params_["alpha"]).fit(x, y).coef_
    )
    other = t.refit_tuned(types.MappingProxyType({"alpha": 7.0}))
    assert other.alpha == 7.0 and hasattr(other, "coef_")
    assert not hasattr(template, "coef_") and template.alpha == 1.0


@pytest.mark.parametrize("algorithm", ["TPE", "Random_Search"])
def test_a_best_depth_of_none_reaches_the_best_model(mlflow_dir, rng, shown, algorithm):
    # A step pattern that a tree of depth 2 cannot follow: the unlimited depth wins.
    x = rng.uniform(size=(120, 2))
    y = np.sign(np.sin(12 * x[:, 0]))
    t = tune.Tuner(
        {"max_depth": {"Type": "integer", "Mapping": [None, 2]}},
        DecisionTreeRegressor(random_state=0),
        8,
        search_algorithm=algorithm,
        random_state=3,
    )
    t.tune(x, y)
    assert t.logs["max_depth"].dtype == object
    assert set(t.logs["max_depth"]) == {None, 2}
    assert t.best_params_ == {"max_depth": None}
    assert t.best_params_all[t.best_index_] == t.best_params_
    models = [t.get_best_model(refit=True), t.refit_tuned(t.best_params_)]
    assert [model.max_depth for model in models] == [None, None]
    assert min(model.get_depth() for model in models) > 2
    assert t.get_best_model().max_depth is None


def test_custom_hpo_passes_its_cv_and_scoring_and_tags_runs_with_the_model_name(
    mlflow_dir, data, fakes, shown, monkeypatch
):
    x, y = data
    seen = []

    def scored(estimator, x_, y_, **kwargs):
        seen.append(kwargs)
        return cross_val_score(estimator, x_, y_, **kwargs)

    monkeypatch.setattr(tune, "cross_val_score", scored)
    c = tune.CustomHPO(
        RIDGE_SPACE,
        Ridge(),
        3,
        search_algorithm="Random_Search",
        n_jobs=3,
        experiment_name="ignored",
        random_state=9,
    )
    c.tune(x, y)
    assert seen == [{"cv": None, "scoring": None}] * 3
    assert list(fakes[0].kwargs) == ["config", "max_runs", "n_jobs", "random_state", "verbose"]
    assert fakes[0].kwargs["n_jobs"] == 3
    folds = list(KFold(4).split(x))
    c.cv, c.scoring, c.model_name = folds, "r2", "ridge"
    c.tune(x, y)
    assert seen[3:] == [{"cv": folds, "scoring": "r2"}] * 3 and seen[3]["cv"] is folds
    assert shown == [] and not hasattr(c, "x") and not hasattr(c, "y")
    # Without a Tuner in the process the runs go to MLflow's default store.
    tags = [r.data.tags["trial_name"] for r in mlflow_runs(mlflow_dir / "mlflow.db")]
    assert tags == ["catboost"] * 3 + ["ridge"] * 3
    assert len(mlflow_runs(mlflow_dir / "mlruns.db")) == 0


def test_a_tuner_sends_later_custom_runs_to_its_store(mlflow_dir, data, fakes):
    tune.Tuner(RIDGE_SPACE, Ridge(), 3)
    tune.CustomHPO(RIDGE_SPACE, Ridge(), 3, cv=3).tune(*data)
    assert len(mlflow_runs(mlflow_dir / "mlruns.db")) == 3
    assert len(mlflow_runs(mlflow_dir / "mlflow.db")) == 0


def tune_in_a_new_folder(folder, trials, monkeypatch, data):
    """Tunes `trials` trials with `folder` as the working folder; returns the folder."""
    folder.mkdir()
    forget_mlflow_stores()
    monkeypatch.chdir(folder)
    FakeSearch.points = [{"alpha": 1.0}] * trials
    try:
        tune.Tuner(RIDGE_SPACE, Ridge(), trials).tune(*data)
    finally:
        FakeSearch.points = [{"alpha": 1.0}, {"alpha": 0.01}, {"alpha": 30.0}]
    return folder


def test_each_test_folder_gets_its_own_store(tmp_path, monkeypatch, data, fakes, shown):
    first = tune_in_a_new_folder(tmp_path / "first", 1, monkeypatch, data)
    second = tune_in_a_new_folder(tmp_path / "second", 2, monkeypatch, data)
    forget_mlflow_stores()
    assert len(mlflow_runs(first / "mlruns.db")) == 1
    assert len(mlflow_runs(second / "mlruns.db")) == 2
