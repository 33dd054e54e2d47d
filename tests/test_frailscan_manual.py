"""ManualSlicing: one caller-given box measured on training and test data."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

import velto.diagnoser.frailscan as fs
from unchanged import leaves_unchanged
from model_stubs import Neither


class Counting:
    """A regressor (by its declared kind) that records the row counts it is asked about."""

    _estimator_type = "regressor"

    def __init__(self):
        self.calls = []

    def predict(self, x):
        self.calls.append(len(x))
        return np.asarray(x)[:, 0] * 2.0


@pytest.fixture
def data():
    x = np.array(
        [[0.0, 5.0, 1.0], [1.0, 6.0, 2.0], [2.0, 7.0, np.nan], [3.0, 8.0, 3.0], [4.0, 9.0, 4.0]]
    )
    y = np.array([0.0, 3.0, 4.0, 5.0, 9.0])
    return x, y


def squared(model, x, y):
    return (y - model.predict(x)) ** 2


@pytest.mark.parametrize(
    "config, rows",
    [
        ({}, [0, 1, 2, 3, 4]),
        ({"X0": {"lb": 1.0, "ub": 3.0}}, [1, 2]),
        ({"X0": {"lb": 3.0, "ub": 4.0}}, [3]),  # ub excluded even at the column maximum
        ({"X0": {"lb": -np.inf, "ub": 2.0}}, [0, 1]),
        ({"X2": {"lb": -np.inf, "ub": np.inf}}, [0, 1, 3, 4]),  # NaN is never inside
        ({"X0": {"lb": 1.0, "ub": np.inf}, "X1": {"lb": 5.0, "ub": 9.0}}, [1, 2, 3]),
        ({"X1": {"lb": 5.0, "ub": 9.0}, "X0": {"lb": 1.0, "ub": np.inf}}, [1, 2, 3]),
        ({"X0": {"lb": np.float32(0.5), "ub": np.int64(3)}}, [1, 2]),
    ],
    ids=[
        "empty-config",
        "interval",
        "ub-at-max",
        "open-below",
        "nan-row",
        "two-features",
        "two-features-reversed",
        "numpy-scalar-bounds",
    ],
)
def test_evaluate_selects_lb_inclusive_ub_exclusive(data, config, rows):
    x, y = data
    model = Counting()
    slicer = fs.ManualSlicing(model)
    score, support = slicer.evaluate(x, y, config)
    assert support == len(rows) and type(support) is int
    np.testing.assert_array_equal(slicer.scores, (y - 2 * x[:, 0]) ** 2)
    assert score == np.mean(((y - 2 * x[:, 0]) ** 2)[rows])
    assert model.calls == [5, len(rows)]


def test_evaluate_of_no_rows_is_nan_without_a_prediction(data):
    x, y = data
    model = Counting()
    slicer = fs.ManualSlicing(model)
    score, support = slicer.evaluate(x, y, {"X0": {"lb": 2, "ub": 2}})
    assert support == 0 and type(support) is int
    np.testing.assert_array_equal(slicer.scores, (y - 2 * x[:, 0]) ** 2)
    assert np.isnan(score) and model.calls == [5]  # no prediction of zero rows


@pytest.mark.parametrize("dtype", [np.float32, np.int32, np.int64], ids=str)
def test_evaluate_other_column_dtypes_compare_as_numpy(data, dtype):
    x, y = data
    x = np.nan_to_num(x, nan=-1.0).astype(dtype)
    slicer = fs.ManualSlicing(Counting())
    _, support = slicer.evaluate(x, y, {"X0": {"lb": 0.5, "ub": 3.5}, "X2": {"lb": 0, "ub": 4}})
    assert support == np.sum((x[:, 0] >= 0.5) & (x[:, 0] < 3.5) & (x[:, 2] >= 0) & (x[:, 2] < 4))


@pytest.mark.parametrize("dtype", [np.float32, np.float16], ids=["float32", "float16"])
@pytest.mark.parametrize("kind", [float, np.float64], ids=["python-float", "numpy-float64"])
def test_evaluate_meets_narrow_float_columns_exactly(dtype, kind):
    # Bounds a hair above 0.1 and 0.7 as the column stores them: rounded to the column's type they
    # would land on those values, taking the row at 0.1 and leaving out the one at 0.7.
    col = np.array([0.1, 0.4, 0.7, 0.9], dtype=dtype)
    x = np.column_stack([col, col])
    y = np.arange(4.0)
    config = {"X0": {"lb": kind(np.nextafter(float(col[0]), 1)), "ub": 1.0}}
    config["X1"] = {"lb": -np.inf, "ub": kind(np.nextafter(float(col[2]), 1))}
    model = Counting()
    score, support = fs.ManualSlicing(model).evaluate(x, y, config)
    assert support == 2 and model.calls == [4, 2]
    assert score == np.mean(((y - 2 * x[:, 0]) ** 2)[[1, 2]])


def test_evaluate_names_columns_and_fails_like_a_list_lookup(data):
    x, y = data
    slicer = fs.ManualSlicing(Counting())
    slicer.evaluate(x, y, {"X2": {"lb": 0.0, "ub": 2.5}})
    assert slicer.feature_names == ["X0", "X1", "X2"]
    with pytest.raises(ValueError):
        slicer.evaluate(x, y, {"X3": {"lb": 0.0, "ub": 1.0}})
    assert len(slicer.scores) == len(x)

    names = ("a", "b", "a", "c", "d")  # a repeated name and one without a column
    slicer = fs.ManualSlicing(Counting(), feature_names=names)
    _, support = slicer.evaluate(x, y, {"a": {"lb": 1.0, "ub": 2.0}})
    assert support == 1 and slicer.feature_names == list(names)
    assert slicer.feature_names is not names
    with pytest.raises(IndexError):
        slicer.evaluate(x, y, {"d": {"lb": 0.0, "ub": 1.0}})
    with pytest.raises(KeyError):
        slicer.evaluate(x, y, {"a": {"lb": 0.0}})


@pytest.mark.parametrize(
    "names, config",
    [
        ([0, 1, 2], {0: {"lb": 1.0, "ub": 4.0}, 1: {"lb": 6.0, "ub": 9.0}}),
        ([0, 1, 2], {np.int64(0): {"lb": 1.0, "ub": 4.0}}),
        (np.arange(3), {1: {"lb": 6.0, "ub": 9.0}}),
    ],
    ids=["ints", "numpy-key", "numpy-names"],
)
def test_integer_names_measure_what_the_same_names_as_texts_measure(data, names, config):
    x, y = data
    slicer = fs.ManualSlicing(Counting(), feature_names=names)
    result = slicer.fit(x, y, x[::-1], y[::-1], config)
    texts = fs.ManualSlicing(Counting(), feature_names=[str(n) for n in names])
    expected = texts.fit(x, y, x[::-1], y[::-1], {str(k): v for k, v in config.items()})
    pd.testing.assert_series_equal(result, expected)
    assert slicer.feature_names == list(names)


def test_fit_reports_train_and_test_in_a_series_and_keeps_train_scores(rng):
    x_train, x_test = rng.normal(size=(200, 2)), rng.normal(size=(80, 2))
    y_train = x_train[:, 0] + rng.normal(size=200)
    y_test = x_test[:, 0] + rng.normal(size=80)
    model = LinearRegression().fit(x_train, y_train)
    slicer = fs.ManualSlicing(model)
    config = {"X1": {"lb": 0.0, "ub": np.inf}}
    result = slicer.fit(x_train, y_train, x_test, y_test, config)
    assert isinstance(result, pd.Series)
    assert list(result.index) == ["#Train", "#Test", "train_MSE", "test_MSE"]
    in_train, in_test = x_train[:, 1] >= 0, x_test[:, 1] >= 0
    assert result["#Train"] == in_train.sum() and result["#Test"] == in_test.sum()
    assert result["train_MSE"] == np.mean(squared(model, x_train[in_train], y_train[in_train]))
    assert result["test_MSE"] == np.mean(squared(model, x_test[in_test], y_test[in_test]))
    assert len(slicer.scores) == 200


def test_fit_of_a_classifier_with_column_labels(rng):
    x = rng.normal(size=(100, 2))
    y = (x[:, 0] > 0).astype(int)
    model = LogisticRegression().fit(x, y)
    slicer = fs.ManualSlicing(model)
    assert (slicer.score_name, slicer._sign) == ("ACC", 1)
    score, support = slicer.evaluate(x, y[:, None], {"X0": {"lb": -1.0, "ub": 1.0}})
    inside = (x[:, 0] >= -1) & (x[:, 0] < 1)
    assert support == inside.sum()
    assert score == np.mean(model.predict(x[inside]) == y[inside])
    assert slicer.scores.shape == (100,)
    result = slicer.fit(x, y, x, y, {})
    assert list(result.index) == ["#Train", "#Test", "train_ACC", "test_ACC"]


def test_evaluate_takes_rows_by_position_from_frames_with_a_shuffled_index(rng):
    # A train/test split leaves pandas objects with shuffled labels; the slice's rows are positions.
    x = rng.normal(size=(60, 2))
    y = x[:, 0] + rng.normal(size=60)
    labels = rng.permutation(60)
    model = LinearRegression().fit(x, y)
    config = {"X0": {"lb": 0.0, "ub": np.inf}}
    expected = fs.ManualSlicing(model).evaluate(x, y, config)

    seen = []

    class FrameModel:
        _estimator_type = "regressor"

        def predict(self, frame):
            seen.append(type(frame))
            return model.predict(np.asarray(frame))

    slicer = fs.ManualSlicing(FrameModel())
    got = slicer.evaluate(pd.DataFrame(x, index=labels), pd.Series(y, index=labels), config)
    assert got == expected
    assert seen == [pd.DataFrame, pd.DataFrame]  # the caller's frame, not a bare array
    result = slicer.fit(x, pd.Series(y, index=labels), x, pd.Series(y, index=labels[::-1]), config)
    assert result["train_MSE"] == result["test_MSE"] == expected[0]


class ItemsOf:
    """A configuration that is no dict: only its `items` is used."""

    def __init__(self, entries):
        self.entries = entries

    def items(self):
        return self.entries


def test_evaluate_unpacks_configuration_entries_as_pairs(data):
    slicer = fs.ManualSlicing(Counting())
    assert slicer.evaluate(*data, ItemsOf([["X0", {"lb": 1.0, "ub": 3.0}]]))[1] == 2


@pytest.mark.parametrize(
    "entries, error",
    [
        ([("X0", {"lb": 1.0, "ub": 3.0}, "extra")], ValueError),
        ([("X0",)], ValueError),
        ([3], TypeError),
    ],
    ids=["three-values", "one-value", "not-a-pair"],
)
def test_evaluate_refuses_configuration_entries_that_are_not_pairs(data, entries, error):
    slicer = fs.ManualSlicing(Counting())
    with pytest.raises(error):
        slicer.evaluate(*data, ItemsOf(entries))


@pytest.mark.parametrize(
    "greater, sign", [(True, 1), (None, -1), (0, -1)], ids=["true", "none", "zero"]
)
def test_config_works_for_any_model(data, greater, sign):
    x, y = data

    def false_positive(label, pred):
        return ((np.ravel(label) == 0) & (np.ravel(pred) == 0)).astype(int)

    config = {"score_name": "FP rate", "greater_is_better": greater, "score_func": false_positive}
    slicer = fs.ManualSlicing(Neither(), score_config=config)
    assert (slicer.score_name, slicer._sign, slicer.scoring) == ("FP rate", sign, false_positive)
    assert slicer.evaluate(x, y, {"X0": {"lb": 0.0, "ub": 2.0}}) == (0.5, 2)
    result = slicer.fit(x, y, x, y, {"X0": {"lb": 0.0, "ub": 2.0}})
    assert list(result.index)[2:] == ["train_FP rate", "test_FP rate"]


def test_constructor_and_evaluate_errors_leave_the_slicer_as_it_was(data):
    with pytest.raises(KeyError):
        fs.ManualSlicing(Counting(), score_config={})
    slicer = fs.ManualSlicing(object())
    assert not hasattr(slicer, "scoring")
    with leaves_unchanged(slicer, AttributeError):
        slicer.evaluate(*data, {})
    # The failed evaluation stored nothing, the names included.
    assert slicer.feature_names is None
