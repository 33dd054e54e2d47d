"""Tuning real estimators with the real search classes and the default spaces."""

import numpy as np
import pandas as pd
import pytest
import scipy.sparse
from lightgbm import LGBMRegressor
from sklearn.base import clone
from sklearn.compose import ColumnTransformer
from sklearn.datasets import load_iris
from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import Lasso, LogisticRegression, Ridge
from sklearn.model_selection import KFold, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer, OneHotEncoder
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


# ------------------------------------------------------------------------------------------
# Data the estimator reads itself: the tuners hand the caller's x to the cross-validation as it is.


def day_of_year(frame):
    return frame.apply(lambda column: column.dt.day_of_year)


def every_kind_of_column(rng, n=90):
    """Numbers, text, a category, booleans, nullable integers with missing values and dates, and
    labels that depend on the text."""
    a = rng.normal(size=n)
    x = pd.DataFrame(
        {
            "a": a,
            "o": rng.choice(["us", "eu", "jp"], n),
            "c": pd.Categorical(rng.choice(["low", "high"], n)),
            "b": a > 0,
            "n": pd.array(np.where(np.arange(n) % 7 == 0, None, rng.integers(0, 5, n)), "Int64"),
            "d": pd.date_range("2020-01-01", periods=n, freq="D"),
        }
    )
    return x, 2 * a + (x["o"] == "eu") + 0.1 * rng.normal(size=n)


def power_of_ten(low, high):
    return {"Type": "continuous", "Range": [low, high], "Wrapper": lambda v: 10**v}


def one_hot_text(rng):
    x, y = every_kind_of_column(rng)
    encode = ColumnTransformer([("oh", OneHotEncoder(), ["o"])], remainder="passthrough")
    return x[["a", "o"]], y, make_pipeline(encode, Ridge()), {"ridge__alpha": power_of_ten(-2, 2)}


def category_from_dtype(rng):
    x, y = every_kind_of_column(rng)
    model = HistGradientBoostingRegressor(categorical_features="from_dtype", max_iter=10)
    return x[["a", "c"]], y, model, {"learning_rate": power_of_ten(-2, 0)}


def every_kind_encoded(rng):
    x, y = every_kind_of_column(rng)
    encode = ColumnTransformer(
        [
            ("oh", OneHotEncoder(sparse_output=False), ["o", "c"]),
            ("day", FunctionTransformer(day_of_year), ["d"]),
        ],
        remainder="passthrough",
    ).set_output(transform="pandas")
    model = make_pipeline(encode, HistGradientBoostingRegressor(max_iter=10))
    return x, y, model, {"histgradientboostingregressor__learning_rate": power_of_ten(-2, 0)}


def sparse_matrix(rng):
    x = rng.normal(size=(90, 4)) * (rng.uniform(size=(90, 4)) < 0.3)
    y = x @ np.array([1.0, -2.0, 0.5, 0.0]) + 0.1 * rng.normal(size=90)
    return scipy.sparse.csr_matrix(x), y, Ridge(), {"alpha": power_of_ten(-2, 2)}


ESTIMATOR_DATA = {
    "one-hot-text": one_hot_text,
    "category-from-dtype": category_from_dtype,
    "every-kind-encoded": every_kind_encoded,
    "sparse-matrix": sparse_matrix,
}

TUNERS = {
    "Tuner": lambda space, model: tune.Tuner(
        space, model, 3, search_algorithm="Random_Search", cv_fold=3
    ),
    "CustomHPO": lambda space, model: tune.CustomHPO(
        space,
        model,
        3,
        search_algorithm="Random_Search",
        cv=KFold(3, shuffle=True, random_state=1),
        scoring="neg_mean_absolute_error",
    ),
}


@pytest.mark.parametrize("case", list(ESTIMATOR_DATA))
@pytest.mark.parametrize("tuner", list(TUNERS))
def test_the_tuners_take_what_cross_val_score_takes(
    mlflow_dir, rng, shown, monkeypatch, case, tuner
):
    x, y, model, space = ESTIMATOR_DATA[case](rng)
    handed = []

    def recorded(estimator, features, labels, **kwargs):
        handed.append(features)
        return cross_val_score(estimator, features, labels, **kwargs)

    monkeypatch.setattr(tune, "cross_val_score", recorded)
    t = TUNERS[tuner](space, model)
    t.tune(x, y)
    assert len(handed) == 3 and all(features is x for features in handed)
    expected = [
        cross_val_score(
            clone(model).set_params(**t.best_params_all[i]), x, y, cv=t.cv, scoring=t.scoring
        ).mean()
        for i in t.logs.index
    ]
    assert np.isfinite(expected).all()
    np.testing.assert_array_equal(t.logs["Score"], expected)


@pytest.mark.parametrize("case", list(ESTIMATOR_DATA))
def test_the_best_model_is_fitted_on_the_data_as_given(mlflow_dir, rng, shown, case):
    x, y, model, space = ESTIMATOR_DATA[case](rng)
    t = tune.Tuner(space, model, 2, cv_fold=3)
    t.tune(x, y)
    assert t.x is x and t.y is y
    other = t.best_params_all[1 - t.best_index_]
    for fitted, params in [
        (t.get_best_model(refit=True), t.best_params_),
        (t.refit_tuned(other), other),
    ]:
        expected = clone(model).set_params(**params).fit(x, y)
        np.testing.assert_array_equal(fitted.predict(x), expected.predict(x))
