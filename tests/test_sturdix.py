"""SturdixSingle: worst-sample scores against hand computations and a numpy transcription."""

import concurrent.futures

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, roc_auc_score

from velto.diagnoser.sturdix import SturdixSingle

from jolttest_reference import worst_sample_scores
from child_process import run_child, run_fresh


class FirstColumnRegressor(RegressorMixin, BaseEstimator):
    """Predicts the first feature: the test picks the losses through the labels."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.asarray(x, dtype=float)[:, 0]


class FirstColumnClassifier(ClassifierMixin, BaseEstimator):
    """Binary: the first feature is the probability of class `classes_[1]`."""

    def __init__(self, classes=(0, 1)):
        self.classes = classes

    def fit(self, x, y):
        return self

    @property
    def classes_(self):
        return np.array(self.classes)

    def predict_proba(self, x):
        p = np.asarray(x, dtype=float)[:, 0]
        return np.column_stack([1.0 - p, p])


def test_regressor_hand_computation():
    # Losses 4, 1, 9, 0, 1: shares of 1, 1, 2, 2, 3, 3, 4, 4, 5, 5 worst rows.
    x = np.array([[1.0], [2.0], [3.0], [4.0], [5.0]])
    y = x[:, 0] + np.array([2.0, -1.0, 3.0, 0.0, 1.0])
    worker = SturdixSingle(estimator=FirstColumnRegressor(), feature_names=["a"])
    scores = worker.fit_for_robust(x, y)
    assert scores == [9, 9, 6.5, 6.5, 14 / 3, 14 / 3, 3.75, 3.75, 3, 3]
    assert all(type(v) is float for v in scores)
    np.testing.assert_array_equal(worker.p, [4, 1, 9, 0, 1])
    assert worker.p.dtype == np.float64
    assert worker.feature_names == ["a"]


def test_binary_classifier_hand_computation():
    # Losses 1 - P(true class): 0.2, 0.1, 0.6, 0.7, 0.4, 0.1. Ranking rows 3, 2, 4, 0, then the
    # tied rows 1, 5; shares of 1, 2, 2, 3, 3, 4, 5, 5, 6, 6 rows.
    p1 = np.array([0.2, 0.9, 0.4, 0.7, 0.6, 0.1])
    y = np.array([0, 1, 1, 0, 1, 0])
    worker = SturdixSingle(FirstColumnClassifier())
    scores = worker.fit_for_robust(p1[:, None], y)
    # Share 1 holds one class only: no AUC. Rows {2, 3}: the positive scores below the negative.
    expected = [np.nan, 0, 0, 0, 0, 2 / 4, 4 / 6, 4 / 6, 7 / 9, 7 / 9]
    np.testing.assert_allclose(scores, expected, rtol=0, atol=1e-15)
    np.testing.assert_allclose(worker.p, [0.2, 0.1, 0.6, 0.7, 0.4, 0.1], atol=1e-15)


def test_labels_are_found_through_classes_in_any_order():
    p1 = np.array([0.2, 0.9, 0.4, 0.7, 0.6, 0.1])
    text = np.array(["no", "yes", "yes", "no", "yes", "no"])
    worker = SturdixSingle(FirstColumnClassifier(classes=("no", "yes")))
    worker.fit_for_robust(p1[:, None], text)
    np.testing.assert_allclose(worker.p, [0.2, 0.1, 0.6, 0.7, 0.4, 0.1], atol=1e-15)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(403, 4))
    y_reg = x @ [1.0, -2.0, 0.5, 0.0] + rng.normal(scale=0.5, size=403)
    y_bin = (x[:, 0] + rng.normal(scale=0.8, size=403) > 0).astype(int)
    y_three = np.digitize(x[:, 1] + rng.normal(scale=0.5, size=403), [-0.5, 0.5])
    return {
        "regressor": (LinearRegression().fit(x, y_reg), x, y_reg),
        "binary": (LogisticRegression().fit(x, y_bin), x, y_bin),
        "three classes": (LogisticRegression().fit(x, y_three), x, y_three),
    }


# kind -> the model's score on all rows
WHOLE_SCORE = {
    "regressor": lambda model, x, y: mean_squared_error(y, model.predict(x)),
    "binary": lambda model, x, y: roc_auc_score(y, model.predict_proba(x)[:, -1]),
    "three classes": lambda model, x, y: roc_auc_score(
        y, model.predict_proba(x), multi_class="ovr", labels=model.classes_
    ),
}


@pytest.mark.parametrize("kind", list(WHOLE_SCORE))
def test_scores_equal_the_numpy_steps_and_the_whole_share_is_the_model_score(data, kind):
    model, x, y = data[kind]
    worker = SturdixSingle(estimator=model)
    scores = worker.fit_for_robust(x, y)
    expected, loss = worst_sample_scores(model, x, y)
    np.testing.assert_array_equal(scores, expected)
    np.testing.assert_array_equal(worker.p, loss)
    assert scores[-1] == WHOLE_SCORE[kind](model, x, y)


def test_the_worst_shares_score_worst_for_a_regressor(data):
    # The worst shares are the worst: scores fall as the shares grow.
    model, x, y = data["regressor"]
    scores = SturdixSingle(estimator=model).fit_for_robust(x, y)
    assert scores == sorted(scores, reverse=True)


def test_labels_of_shape_n_1_and_lists_give_the_same_scores(data):
    model, x, y = data["binary"]
    plain = SturdixSingle(model).fit_for_robust(x, y)
    assert SturdixSingle(model).fit_for_robust(x, y[:, None]) == plain
    assert SturdixSingle(model).fit_for_robust(x.tolist(), y.tolist()) == plain


def test_a_nan_prediction_is_refused():
    class NanAtRowTwo(FirstColumnRegressor):
        def predict(self, x):
            p = super().predict(x)
            p[2] = np.nan
            return p

    x = np.arange(10.0)[:, None]
    worker = SturdixSingle(NanAtRowTwo())
    with pytest.raises(ValueError, match=r"NanAtRowTwo\.predict returned 1 NaN"):
        worker.fit_for_robust(x, x[:, 0] + 1)
    assert "p" not in vars(worker)


def test_without_classes_labels_are_column_positions():
    class NoClasses(BaseEstimator):
        _estimator_type = "classifier"

        def __sklearn_tags__(self):
            raise AttributeError  # an estimator that predates scikit-learn's tags

        def predict_proba(self, x):
            p = np.asarray(x, dtype=float)[:, 0]
            return np.column_stack([1.0 - p, p])

    p1 = np.array([0.2, 0.9, 0.4, 0.7, 0.6, 0.1])
    worker = SturdixSingle(NoClasses())
    worker.fit_for_robust(p1[:, None], np.array([0.0, 1, 1, 0, 1, 0]))
    np.testing.assert_allclose(worker.p, [0.2, 0.1, 0.6, 0.7, 0.4, 0.1], atol=1e-15)
    with pytest.raises(ValueError, match="label 2"):
        worker.fit_for_robust(p1[:, None], np.array([0, 1, 2, 0, 1, 0]))
    with pytest.raises(ValueError, match="whole numbers"):
        worker.fit_for_robust(p1[:, None], np.array([0, 1, 0.5, 0, 1, 0]))


@pytest.mark.parametrize(
    "estimator, x, y, error, message",
    [
        (object(), np.ones((3, 1)), np.ones(3), TypeError, "regressor or a classifier; got object"),
        (FirstColumnRegressor(), np.ones((3, 1)), np.ones(4), ValueError, r"\[3, 4\]"),
        (
            FirstColumnClassifier(),
            np.full((3, 1), 0.5),
            np.array([0, 1, 7]),
            ValueError,
            "1 label that FirstColumnClassifier was not fitted on: 7",
        ),
        (
            FirstColumnClassifier(),
            np.full((3, 1), 0.5),
            np.array([0, np.nan, 1]),
            ValueError,
            "must hold a class label on every row; it holds 1 missing label",
        ),
    ],
    ids=["neither kind", "y length", "unknown label", "nan label"],
)
def test_errors(estimator, x, y, error, message):
    worker = SturdixSingle(estimator)
    with pytest.raises(error, match=message):
        worker.fit_for_robust(x, y)
    assert "p" not in vars(worker)


LABELS_CHILD = """
    import numpy as np
    from sklearn.linear_model import LogisticRegression
    from velto.diagnoser.sturdix import SturdixSingle

    x = np.random.default_rng(0).normal(size=(200, 3))
    labels = (x[:, 0] > 0).astype(int)
    worker = SturdixSingle(LogisticRegression().fit(x, labels))
    try:
        worker.fit_for_robust(x, {y})
    except ValueError as error:
        print(error, "p" in vars(worker))
"""


# Labels whose flattened count is not the row count: read row by row they would run past the
# array or pair rows with the wrong labels.
@pytest.mark.parametrize(
    "y, count",
    [("labels[:, None][:, :0]", 0), ("np.eye(2, dtype=int)[labels]", 400)],
    ids=["no label column", "one-hot labels"],
)
def test_a_classifier_refuses_labels_that_are_not_one_per_row(y, count):
    done = run_child(LABELS_CHILD.format(y=y))
    message = f"the labels y hold {count} values for 200 rows False\n"
    assert (done.returncode, done.stdout, done.stderr) == (0, message, "")


def test_one_model_measured_from_several_threads(data):
    model, x, y = data["three classes"]
    expected = SturdixSingle(model).fit_for_robust(x, y)
    results = [None] * 6

    def measure(k):
        results[k] = SturdixSingle(model).fit_for_robust(x, y)

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        list(pool.map(measure, range(6)))
    assert results == [expected] * 6


def test_import_needs_no_plotting_library():
    out = run_fresh("import sys\nsys.modules['matplotlib'] = None\nimport velto.diagnoser.sturdix")
    assert out.returncode == 0, out.stderr
