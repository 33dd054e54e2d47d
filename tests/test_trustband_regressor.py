"""ResidualConformalRegressor: quantile models, the conformal correction, the band and its
evaluation, the two records, compared with known answers and the numpy transcription."""

import functools

import lightgbm
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin

from velto.diagnoser import trustband

import trustband_reference as ref
from child_process import run_child


class FirstColumn(RegressorMixin, BaseEstimator):
    """Predicts the first feature; exact on data whose label is that feature."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.asarray(x, dtype=float)[:, 0]


class FixedQuantiles:
    """Stands in for LGBMRegressor: records its keywords and training, predicts fixed columns of
    x (the lower model column 1, the upper model column 2)."""

    made = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        FixedQuantiles.made.append(self)

    def fit(self, x, y):
        self.trained_on = (x, np.array(y))
        return self

    def predict(self, x):
        return np.asarray(x, dtype=float)[:, 1 if self.kwargs["alpha"] < 0.5 else 2]


@pytest.fixture(autouse=True)
def _one_lightgbm_thread(monkeypatch):
    # LightGBM's thread pool spins for a long time on a busy machine; tiny fits need one thread.
    monkeypatch.setattr(
        trustband, "LGBMRegressor", functools.partial(lightgbm.LGBMRegressor, n_jobs=1)
    )


@pytest.fixture
def fixed_quantiles(monkeypatch):
    FixedQuantiles.made = []
    monkeypatch.setattr(trustband, "LGBMRegressor", FixedQuantiles)
    return FixedQuantiles


@pytest.fixture
def known():
    """The model predicts x0 exactly on the training rows; the calibration labels lie 1..10
    above the predictions, so the scores are 1..10."""
    train_x = np.arange(40.0).reshape(-1, 1)
    calib_x = np.arange(10.0).reshape(-1, 1)
    return FirstColumn(), train_x, train_x[:, 0], calib_x, calib_x[:, 0] + np.arange(1, 11)


def test_known_band_and_evaluation(known):
    model, train_x, train_y, calib_x, calib_y = known
    r = trustband.ResidualConformalRegressor(model, alpha=0.1)
    r.fit(train_x, train_y, calib_x, calib_y)
    # Level 0.99, h = 8.91 between the scores 9 and 10. LightGBM learns a zero residual exactly.
    assert r.q == 9.91
    low, pred, up = r.predict([[5.0]])
    assert (low[0], pred[0], up[0]) == (5 - r.q, 5.0, 5 + r.q)
    r.evaluate([[0], [1], [2]], [0, 10, 20])
    assert r.coverage == 2 / 3
    np.testing.assert_array_equal(r.uncover, [2])
    np.testing.assert_array_equal(r.width, [19.82] * 3)
    assert r.diagnose_result() == {
        "key": "reliability_result",
        "title": "Results:",
        "coverage": "Empirical Coverage: 0.666667",
        "bandwidth": "Average Bandwidth: 19.82",
    }
    assert list(vars(r)) == [
        "estimator",
        "alpha",
        "depth",
        "rand",
        "feature_names",
        "truncated_columns_dict",
        "params_dict",
        "quantile_model",
        "q",
        "coverage",
        "width",
        "uncover",
        "test_x",
        "test_y",
        "pred_test",
    ]
    assert r.uncover.dtype == np.intp and r.width.dtype == np.float64
    np.testing.assert_array_equal(r.pred_test, [0.0, 1.0, 2.0])


def test_exact_model_covers_everything(known):
    model, train_x, train_y, calib_x, _ = known
    r = trustband.ResidualConformalRegressor(model)
    r.fit(train_x, train_y, calib_x, calib_x[:, 0])
    r.evaluate(train_x, train_y)
    assert (r.q, r.coverage, len(r.uncover)) == (0.0, 1.0, 0)
    assert r.diagnose_result()["coverage"] == "Empirical Coverage: 1.0"


def test_quantile_models_and_their_keywords(fixed_quantiles, known):
    model, train_x, train_y, calib_x, calib_y = known
    r = trustband.ResidualConformalRegressor(model, depth=3, rand=42)
    assert r.params_dict == {
        "objective": "quantile",
        "metric": "quantile",
        "max_depth": 3,
        "boosting_type": "gbdt",
        "random_state": 42,
    }
    r.depth, r.alpha = 9, 0.2  # params_dict is built once; alpha is read at fit
    x3 = np.column_stack([train_x, -np.ones(40), np.ones(40)])
    r.fit(x3, train_y + 1, np.column_stack([calib_x, -np.ones(10), np.ones(10)]), calib_y)
    lower, upper = fixed_quantiles.made
    assert list(lower.kwargs.items()) == [
        ("alpha", 0.1),
        ("objective", "quantile"),
        ("metric", "quantile"),
        ("max_depth", 3),
        ("boosting_type", "gbdt"),
        ("random_state", 42),
        ("verbose", -1),
    ]
    assert upper.kwargs["alpha"] == 0.9
    assert r.quantile_model == [lower, upper]
    # The quantile models learn the training residuals, label minus prediction.
    np.testing.assert_array_equal(lower.trained_on[1], np.ones(40))

    r.params_dict["verbose"] = 2
    r.fit(x3, train_y, np.column_stack([calib_x, -np.ones(10), np.ones(10)]), calib_y)
    assert fixed_quantiles.made[-1].kwargs["verbose"] == 2
    r.params_dict["alpha"] = 0.3
    with pytest.raises(TypeError, match="multiple values for keyword argument 'alpha'"):
        r.fit(x3, train_y, np.column_stack([calib_x, -np.ones(10), np.ones(10)]), calib_y)


@pytest.mark.parametrize(
    "alpha, rows",
    [(0.05, 19), (0.05, 18), (0.1, 8), (0.1, 1)],
    ids=["level-one", "level-above-one", "alpha-0.1-8-rows", "one-row"],
)
def test_few_calibration_rows_give_the_largest_score(fixed_quantiles, alpha, rows):
    x = np.column_stack([np.arange(rows, dtype=float), np.zeros(rows), np.zeros(rows)])
    scores = np.arange(rows) * 1.5 + 1
    r = trustband.ResidualConformalRegressor(FirstColumn(), alpha=alpha)
    r.fit(x, x[:, 0], x, x[:, 0] + scores)
    assert r.q == scores.max()


def test_conformal_level_at_a_hundred_rows(fixed_quantiles, rng):
    scores = rng.uniform(0, 5, size=100)  # residuals of a zero band: the scores themselves
    x = np.column_stack([np.zeros(100), np.zeros(100), np.zeros(100)])
    r = trustband.ResidualConformalRegressor(FirstColumn(), alpha=0.1)
    r.fit(x, np.zeros(100), x, scores)
    assert r.q == np.quantile(scores, 0.909)


def _banded(monkeypatch, low, up):
    """A fitted regressor whose band on rows 0..n-1 is (low, up) exactly (q = 0)."""
    low, up = np.asarray(low, dtype=float), np.asarray(up, dtype=float)
    n = len(low)

    class Band(FixedQuantiles):
        def predict(self, x):
            rows = np.asarray(x)[:, 0].astype(int)
            return (low if self.kwargs["alpha"] < 0.5 else up)[rows]

    class Zero(FirstColumn):
        def predict(self, x):
            return np.zeros(len(x))

    monkeypatch.setattr(trustband, "LGBMRegressor", Band)
    r = trustband.ResidualConformalRegressor(Zero())
    x = np.arange(n, dtype=float).reshape(-1, 1)
    r.fit(x, np.zeros(n), x[:1], np.zeros(1))  # the band of row 0 is finite in every test
    r.q = 0.0
    return r, x


def test_band_edges_cover_and_inverted_or_nan_rows_do_not(monkeypatch):
    r, x = _banded(monkeypatch, [0, 0, 3, 0, 0, np.nan], [1, 1, 1, 1, 1, 1])
    y = np.array([0.0, 1.0, 2.0, -0.5, 1.5, 0.5])
    r.evaluate(x, y)
    # Both band edges count as covered; an inverted band has width 0 and covers nothing.
    assert r.coverage == 2 / 6
    np.testing.assert_array_equal(r.uncover, [2, 3, 4, 5])
    np.testing.assert_array_equal(r.width, [1, 1, 0, 1, 1, np.nan])
    assert r.coverage + len(r.uncover) / len(y) == 1
    assert r.evaluate_coverage(x, y) == r.coverage
    np.testing.assert_array_equal(r.evaluate_uncovered_spot(x, y), r.uncover)
    np.testing.assert_array_equal(r.evaluate_interval_width(x), r.width)


def test_label_column_is_flattened_in_every_method(monkeypatch):
    r, x = _banded(monkeypatch, [0, 0, 0], [1, 1, 1])
    y = np.array([[0.5], [2.0], [1.0]])
    assert r.evaluate_coverage(x, y) == 2 / 3
    np.testing.assert_array_equal(r.evaluate_uncovered_spot(x, y), [1])
    np.testing.assert_array_equal(r.diagnose_perf(x, y)["True Response"], [0.5, 1.0, 2.0])
    r.evaluate(x, y)
    assert r.test_y.shape == (3,)


def test_diagnose_perf_orders_rows_by_response_stably(monkeypatch):
    r, x = _banded(monkeypatch, [0, 1, 2, 3], [10, 11, 12, 13])
    record = r.diagnose_perf(x, [3, 1, 2, 1])
    assert list(record) == [
        "key",
        "index",
        "Lower Bound",
        "Upper Bound",
        "Point Prediction",
        "True Response",
    ]
    assert record["key"] == "reliability_perf" and record["index"] == range(4)
    np.testing.assert_array_equal(record["True Response"], [1, 1, 2, 3])
    np.testing.assert_array_equal(record["Lower Bound"], [1, 3, 2, 0])
    np.testing.assert_array_equal(record["Upper Bound"], [11, 13, 12, 10])


def test_fit_drops_the_earlier_evaluation(known):
    model, train_x, train_y, calib_x, calib_y = known
    r = trustband.ResidualConformalRegressor(model, alpha=0.1)
    r.fit(train_x, train_y, calib_x, calib_y)
    r.evaluate(train_x, train_y)
    r.fit(train_x, train_y, calib_x, calib_y)
    assert not any(
        hasattr(r, a) for a in ("coverage", "width", "uncover", "test_x", "test_y", "pred_test")
    )
    with pytest.raises(AttributeError):
        r.diagnose_result()


@pytest.mark.parametrize(
    "args, error, match",
    [
        ((None, None), ValueError, "calib_x and calib_y are None"),
        ((np.zeros((3, 1)), None), ValueError, "calib_y is None"),
        ((np.zeros((0, 1)), np.zeros(0)), ValueError, "calib_x must hold at least one row"),
        ((np.zeros((3, 1)), np.zeros(4)), ValueError, r"calib_x: 3, calib_y: 4"),
        ((np.zeros((3, 1)), [0, np.nan, 1]), ValueError, "calib_y must hold finite numbers"),
        ((np.zeros((3, 1)), np.zeros((3, 2))), ValueError, r"calib_y must hold one label per row"),
    ],
    ids=["no-calibration", "no-calib-y", "zero-rows", "lengths", "nan-label", "two-columns"],
)
def test_fit_refuses_bad_calibration_data_before_storing(known, args, error, match):
    model, train_x, train_y, calib_x, calib_y = known
    r = trustband.ResidualConformalRegressor(model, alpha=0.1)
    r.fit(train_x, train_y, calib_x, calib_y)
    state = dict(vars(r))
    with pytest.raises(error, match=match):
        r.fit(train_x, train_y, *args)
    assert vars(r) == state


def test_evaluate_refuses_zero_rows_and_mismatched_labels(known):
    model, train_x, train_y, calib_x, calib_y = known
    r = trustband.ResidualConformalRegressor(model)
    r.fit(train_x, train_y, calib_x, calib_y)
    with pytest.raises(ValueError, match="x must hold at least one row"):
        r.evaluate(np.zeros((0, 1)), [])
    with pytest.raises(ValueError, match=r"x: 2, y: 3"):
        r.evaluate(np.zeros((2, 1)), [1, 2, 3])
    assert not hasattr(r, "coverage")


BAND_CHILD = """
    import numpy as np
    from velto.diagnoser import trustband

    class Emptying:
        \"\"\"Lower bounds of -1, whose conversion to an array empties the list holding them.\"\"\"

        def __init__(self, owner, n):
            self.owner, self.n = owner, n

        def __array__(self, dtype=None, copy=None):
            self.owner.clear()
            return np.full(self.n, -1.0)

    class Band(trustband.ResidualConformalRegressor):
        def predict(self, x):
            band = [None, np.zeros(len(x)), np.linspace(0.0, 1.0, len(x))]
            band[0] = Emptying(band, len(x))
            return band

    x, y = np.zeros((5, 1)), np.array([-2.0, 0.0, 0.5, 0.9, 3.0])
    print({call})
"""


# predict's own items run Python code as they are read: the band is read from the items it held.
@pytest.mark.parametrize(
    "call, expected",
    [
        ("Band(None).evaluate_coverage(x, y)", "0.4"),
        ("Band(None).evaluate_interval_width(x).tolist()", "[1.0, 1.25, 1.5, 1.75, 2.0]"),
    ],
    ids=["coverage", "widths"],
)
def test_a_band_whose_items_empty_their_list_while_read(call, expected):
    done = run_child(BAND_CHILD.format(call=call))
    assert (done.returncode, done.stdout, done.stderr) == (0, expected + "\n", "")


class NoisyModel(FirstColumn):
    def __init__(self, scale=1.0, as_int=False):
        self.scale, self.as_int = scale, as_int

    def predict(self, x):
        p = np.round(np.asarray(x, dtype=float)[:, 0] * self.scale, 1)
        return p.astype(np.int64) if self.as_int else p


@pytest.mark.parametrize(
    "as_int, label_type",
    [(False, np.float64), (True, np.float64), (False, np.int64), (False, np.float32)],
    ids=["float", "int-predictions", "int-labels", "float32-labels"],
)
def test_equals_the_numpy_transcription(fixed_quantiles, rng, as_int, label_type):
    n_train, n_cal, n_test = 300, 250, 400

    def data(n):
        x = np.column_stack(
            [
                rng.integers(-5, 6, n) * 1.0,
                rng.integers(-3, 1, n) * 0.5,
                rng.integers(0, 4, n) * 0.5,
            ]
        )
        y = (x[:, 0] + rng.integers(-4, 5, n)).astype(label_type)
        return x, y

    model = NoisyModel(1.3, as_int)
    (tx, ty), (cx, cy), (ex, ey) = data(n_train), data(n_cal), data(n_test)
    r = trustband.ResidualConformalRegressor(model, alpha=0.1)
    r.fit(tx, ty, cx, cy)
    scores = ref.regressor_scores(cy, model.predict(cx), cx[:, 1], cx[:, 2])
    q = ref.regressor_q(scores, 0.1)
    assert r.q == q and type(r.q) is type(q)
    low, pred, up = ref.band(model.predict(ex), ex[:, 1], ex[:, 2], q)
    got = r.predict(ex)
    assert len(got) == 3
    np.testing.assert_equal(list(got), [low, pred, up])
    assert [g.dtype for g in got] == [low.dtype, pred.dtype, up.dtype]
    r.evaluate(ex, ey)
    coverage, width, uncover = ref.evaluate(low, up, ey)
    assert r.coverage == coverage
    np.testing.assert_array_equal(r.width, width)
    np.testing.assert_array_equal(r.uncover, uncover)
    assert r.diagnose_result()["bandwidth"] == "Average Bandwidth: " + ref.number_text(
        np.mean(width)
    )


def banded_first_column(data, y):
    """q, coverage, width and uncovered rows of a band fitted and evaluated on `data`."""
    r = trustband.ResidualConformalRegressor(FirstColumn(), alpha=0.2, depth=2)
    r.fit(data[:60], y[:60], data[60:90], pd.Series(y[60:90]))
    test = data[90:]
    r.evaluate(test, y[90:].reshape(-1, 1))
    assert r.test_x is test
    return r.q, r.coverage, r.width, r.uncover


def test_a_frame_works_like_its_array(rng):
    x = rng.normal(size=(120, 3))
    y = x[:, 0] + rng.normal(size=120)
    frame = pd.DataFrame(x, columns=["a", "b", "c"])
    results = [banded_first_column(data, y) for data in (x, frame)]
    assert results[0][:2] == results[1][:2]
    np.testing.assert_array_equal(results[0][2], results[1][2])
    np.testing.assert_array_equal(results[0][3], results[1][3])


class SumOfColumns(RegressorMixin, BaseEstimator):
    """Predicts the sum of the columns read as floats (a missing value as 0), and keeps what each
    predict was given."""

    def __init__(self):
        self.given = []

    def fit(self, x, y):
        return self

    def predict(self, x):
        self.given.append(x)
        values = pd.DataFrame(x).to_numpy(dtype=float, na_value=np.nan)
        return np.nansum(values, axis=1)


def number_frame(rng, n=150):
    """Floats, bools and whole numbers, with a missing float and a missing whole number."""
    frame = pd.DataFrame(
        {
            "a": rng.normal(size=n),
            "b": rng.random(n) < 0.4,
            "c": rng.integers(0, 5, n).astype(float),
            "d": rng.normal(size=n),
        }
    )
    frame.loc[[5, 70, 120], "a"] = np.nan
    frame.loc[[7, 80, 130], "c"] = np.nan
    y = frame["a"].fillna(0) + 2 * frame["b"] - frame["c"].fillna(1) + rng.normal(size=n)
    return frame, y.to_numpy()


# Columns that LightGBM does not take as they are (pyarrow-backed numbers) or reads in its own way
# (nullable numbers), alone and together.
EXTENSION_COLUMNS = {
    "double[pyarrow]": {"a": "double[pyarrow]"},
    "bool[pyarrow]": {"b": "bool[pyarrow]"},
    "int64[pyarrow]": {"c": "int64[pyarrow]"},
    "Int64": {"c": "Int64"},
    "together": {"a": "double[pyarrow]", "b": "bool[pyarrow]", "c": "Int64", "d": "Float64"},
}


@pytest.mark.parametrize("dtypes", EXTENSION_COLUMNS.values(), ids=EXTENSION_COLUMNS.keys())
def test_extension_columns_give_the_band_of_the_float_copy(rng, dtypes):
    pytest.importorskip("pyarrow")
    frame, y = number_frame(rng)
    frame = frame.astype(dtypes)
    copy = frame.astype(float)
    assert set(copy.dtypes) == {np.dtype(float)}

    def banded(data):
        model = SumOfColumns()
        r = trustband.ResidualConformalRegressor(model, alpha=0.2, depth=3)
        train, calib, test = data[:60], data[60:100], data[100:]
        r.fit(train, y[:60], calib, y[60:100])
        band = r.predict(test)
        r.evaluate(test, y[100:])
        # The point model reads the caller's own objects; the quantile models the frame's labels.
        assert [id(x) for x in model.given] == [id(calib), id(train), id(test), id(test)]
        assert all(m.feature_name_ == ["a", "b", "c", "d"] for m in r.quantile_model)
        return band, (r.q, r.coverage, r.width, r.uncover)

    np.testing.assert_equal(banded(frame), banded(copy))

    # The front end that a user calls.
    results = []
    for data in (frame, copy):
        rel = trustband.Reliability(SumOfColumns(), alpha=0.2, depth=3)
        rel.fit(data[:60], y[:60], data[100:], y[100:], data[60:100], y[60:100])
        w = rel.reliability
        results.append((w.q, w.coverage, w.width, w.uncover))
    np.testing.assert_equal(*results)


@pytest.mark.parametrize(
    "dtypes",
    [None, {}, {"lo": "Float64", "up": "bool[pyarrow]"}],
    ids=["array", "numpy-columns", "extension-columns"],
)
def test_what_the_quantile_models_are_given(fixed_quantiles, known, dtypes):
    pytest.importorskip("pyarrow")
    model, train_x, train_y, calib_x, calib_y = known

    def data(x):
        n = len(x)
        columns = {"x0": x[:, 0], "lo": -np.ones(n), "up": np.ones(n, dtype=bool)}
        if dtypes is None:
            return np.column_stack(list(columns.values()))
        return pd.DataFrame(columns).astype(dtypes)

    train = data(train_x)
    trustband.ResidualConformalRegressor(model).fit(train, train_y, data(calib_x), calib_y)
    given = fixed_quantiles.made[0].trained_on[0]
    if not dtypes:
        # An array or a frame of numpy columns: the caller's own object, as LightGBM reads it.
        assert given is train
    else:
        # Extension columns: the numbers the entry checks read, under the frame's labels.
        assert list(given.columns) == ["x0", "lo", "up"]
        assert set(given.dtypes) == {np.dtype(float)}
        np.testing.assert_array_equal(given.to_numpy(), train.to_numpy(dtype=float))


def test_point_model_with_a_wrong_number_of_predictions(known):
    class Short(FirstColumn):
        def predict(self, x):
            return np.zeros(len(x) - 1)

    _, train_x, train_y, calib_x, calib_y = known
    r = trustband.ResidualConformalRegressor(Short())
    with pytest.raises(ValueError, match=r"Short.predict returned shape \(9,\) for 10 rows"):
        r.fit(train_x, train_y, calib_x, calib_y)
    assert not hasattr(r, "q")


def test_queries_before_fit_and_evaluate():
    r = trustband.ResidualConformalRegressor(FirstColumn())
    with pytest.raises(AttributeError, match="quantile_model"):
        r.predict(np.zeros((2, 1)))
    with pytest.raises(AttributeError, match="coverage"):
        r.diagnose_result()
