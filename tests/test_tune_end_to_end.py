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
from sklearn.model_selection import GridSearchCV, KFold, cross_val_score
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import FunctionTransformer, OneHotEncoder, StandardScaler
from sklearn.tree import DecisionTreeRegressor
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


# ------------------------------------------------------------------------------------------
# Estimators that the search space offers as values (a pipeline step chosen by the search): each
# trial and each returned model gets its own copy, as in scikit-learn's searches, so that the
# space's objects and the caller's mappings stay as they were and no two models share a step.


def step_space(tree):
    return {
        "m": {"Type": "integer", "Mapping": [tree]},
        "m__max_depth": {"Type": "integer", "Mapping": [2, 8]},
    }


def tree_pipeline():
    return Pipeline([("s", StandardScaler()), ("m", DecisionTreeRegressor(random_state=0))])


def as_made(tree):
    """The tree is unfitted and keeps the parameters it was made with."""
    return not hasattr(tree, "tree_") and (
        tree.get_params() == DecisionTreeRegressor(random_state=0).get_params()
    )


STEP_TUNERS = {
    "Tuner": lambda space: tune.Tuner(space, tree_pipeline(), 4, random_state=0),
    "CustomHPO": lambda space: tune.CustomHPO(
        space, tree_pipeline(), 4, cv=KFold(4, shuffle=True, random_state=2), scoring="r2"
    ),
}


@pytest.mark.parametrize("tuner", list(STEP_TUNERS))
def test_an_estimator_the_space_offers_is_copied_in_every_trial(mlflow_dir, data, shown, tuner):
    x, y = data
    tree = DecisionTreeRegressor(random_state=0)
    space = step_space(tree)
    t = STEP_TUNERS[tuner](space)
    t.tune(x, y)
    assert as_made(tree) and space["m"]["Mapping"][0] is tree
    assert all(step is tree for step in t.logs["m"]) and t.best_params_["m"] is tree
    assert all(params["m"] is tree for params in t.best_params_all.values())
    assert t.estimator.named_steps["m"] is not tree
    # Each trial scores as scikit-learn's grid search scores its depth on the same folds.
    grid = GridSearchCV(
        tree_pipeline(), {"m": [tree], "m__max_depth": [2, 8]}, cv=t.cv, scoring=t.scoring
    ).fit(x, y)
    by_depth = dict(
        zip(grid.cv_results_["param_m__max_depth"], grid.cv_results_["mean_test_score"])
    )
    np.testing.assert_array_equal(t.logs["Score"], [by_depth[d] for d in t.logs["m__max_depth"]])


def test_the_models_returned_share_no_step_with_the_space_or_each_other(mlflow_dir, data, shown):
    x, y = data
    tree = DecisionTreeRegressor(random_state=0)
    t = tune.Tuner(step_space(tree), tree_pipeline(), 4, random_state=0)
    t.tune(x, y)
    depth = t.best_params_["m__max_depth"]
    best = t.get_best_model(refit=True)
    fitted_depth = best[-1].get_depth()
    unfitted = t.get_best_model()
    asked = {"m": tree, "m__max_depth": 10 - depth}
    other = t.refit_tuned(asked)
    # An earlier model keeps its step; the space's tree and the caller's mapping stay as they were.
    assert best[-1].max_depth == depth and best[-1].get_depth() == fitted_depth
    assert other[-1].max_depth == 10 - depth and not hasattr(unfitted[-1], "tree_")
    assert as_made(tree) and asked == {"m": tree, "m__max_depth": 10 - depth}
    assert t.best_params_["m"] is tree
    models = [t.initial_estimator, t.estimator, best, unfitted, other]
    for position in range(2):
        assert len({id(model[position]) for model in models} | {id(tree)}) == 6
