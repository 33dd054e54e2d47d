"""Tuning real estimators with the real search classes and the default spaces."""

import numpy as np
import pytest
from lightgbm import LGBMRegressor
from sklearn.ensemble import RandomForestRegressor
from sklearn.datasets import load_iris
from sklearn.linear_model import Lasso, LogisticRegression
from xgboost import XGBRegressor

from conftest import mlflow_runs
from velto.automl import tune
from unchanged import leaves_unchanged


@pytest.fixture
def data(rng):
    x = rng.normal(size=(200, 4))
    y = 3 * x[:, 0] - 2 * x[:, 1] ** 2 + 0.5 * rng.normal(size=200)
    return x, y


@pytest.fixture
def shown(monkeypatch):
    tables = []
    monkeypatch.setattr(tune, "display", tables.append)
    return tables


def test_lasso_with_its_default_space(mlflow_dir, data, shown):
    x, y = data
    t = tune.Tuner(tune.LASSO_DEFAULT_CONFIG, Lasso(), 6, search_algorithm="Random_Search")
    t.tune(x, y)
    logs = t.logs
    assert list(logs.columns) == ["alpha", "Score", "Time"] and len(logs) == 6
    assert logs["alpha"].between(1e-5, 1).all() and np.isfinite(logs["Score"]).all()
    assert t.best_score_ == logs["Score"].max() and t.best_index_ == logs["Score"].idxmax()
    runs = mlflow_runs(mlflow_dir / "mlruns.db")
    np.testing.assert_array_equal([r.data.metrics["score"] for r in runs], logs["Score"])
    (table,) = shown
    assert (table["MSE"] > 0).all() and table["MSE"].is_monotonic_increasing
    best = t.get_best_model(refit=True)
    assert best.alpha == t.best_params_["alpha"] and best.coef_.shape == (4,)


@pytest.mark.parametrize(
    "model, space",
    [
        (XGBRegressor(n_jobs=1), "XGBOOST_DEFAULT_CONFIG"),
        (LGBMRegressor(n_jobs=1, verbose=-1), "LIGHTGBM_DEFAULT_CONFIG"),
    ],
    ids=["xgboost", "lightgbm"],
)
def test_boosted_trees_get_integer_tree_counts(mlflow_dir, data, shown, model, space):
    t = tune.Tuner(getattr(tune, space), model, 3, cv_fold=3)
    t.tune(*data)
    assert t.logs["n_estimators"].dtype == np.int64 and t.logs["max_depth"].dtype == np.int64
    assert np.isfinite(t.logs["Score"]).all()
    assert type(t.estimator.get_params()["n_estimators"]) is int
    assert t.search_alg.failures == {}
    assert len(mlflow_runs(mlflow_dir / "mlruns.db")) == 3


def test_the_forest_space_fails_on_its_eta(mlflow_dir, data, shown):
    t = tune.Tuner(tune.RANDOMFOREST_DEFAULT_CONFIG, RandomForestRegressor(n_jobs=1), 2)
    with leaves_unchanged(
        t,
        ValueError,
        r"^all 2 trials failed; first failure \(trial 0\): "
        r"ValueError: Invalid parameter 'eta'",
    ):
        t.tune(*data)
    assert not hasattr(t, "logs") and shown == []
    assert len(mlflow_runs(mlflow_dir / "mlruns.db")) == 0


def test_a_two_class_scorer_on_three_classes_fails_every_trial_and_says_why(mlflow_dir, shown):
    x, y = load_iris(return_X_y=True)
    t = tune.Tuner(
        tune.LOGISTIC_DEFAULT_CONFIG,
        LogisticRegression(max_iter=200),
        2,
        task_type="Classification",
        scoring_metric="Precision",
    )
    with pytest.raises(
        ValueError,
        match=r"^all 2 trials failed; first failure \(trial 0\): "
        r"UserWarning: Scoring failed",
    ):
        t.tune(x, y)
    # The NaN scores were logged before the summary found no score.
    runs = mlflow_runs(mlflow_dir / "mlruns.db")
    assert len(runs) == 2 and all(np.isnan(r.data.metrics["score"]) for r in runs)
