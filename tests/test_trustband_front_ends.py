"""Reliability (one model, the worker matching its kind) and ReliabilityComp (several models)."""

import collections
import functools

import lightgbm
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from velto.diagnoser import trustband
from model_stubs import Neither, nan_at_row_3


@pytest.fixture(autouse=True)
def _one_lightgbm_thread(monkeypatch):
    # LightGBM's thread pool spins for a long time on a busy machine; tiny fits need one thread.
    monkeypatch.setattr(
        trustband,
        "LGBMRegressor",
        functools.partial(lightgbm.LGBMRegressor, n_jobs=1, n_estimators=20),
    )


def split(x, y):
    return x[:60], y[:60], x[60:100], y[60:100], x[100:], y[100:]


@pytest.fixture
def regression(rng):
    x = rng.normal(size=(150, 3))
    y = x @ [1.0, -2.0, 0.5] + rng.normal(size=150)
    tr_x, tr_y, te_x, te_y, ca_x, ca_y = split(x, y)
    return LinearRegression().fit(tr_x, tr_y), (tr_x, tr_y, te_x, te_y, ca_x, ca_y)


@pytest.fixture
def classification(rng):
    x = rng.normal(size=(150, 3))
    y = (x[:, 0] + rng.normal(size=150) > 0).astype(int)
    tr_x, tr_y, te_x, te_y, ca_x, ca_y = split(x, y)
    return LogisticRegression().fit(tr_x, tr_y), (tr_x, tr_y, te_x, te_y, ca_x, ca_y)


# ---- Reliability ----------------------------------------------------------------------------


def test_feature_names_a_list_becomes_an_array_anything_else_is_kept():
    given = ["a", "b"]
    r = trustband.Reliability(None, feature_names=given)
    assert isinstance(r.feature_names, np.ndarray) and r.feature_names.tolist() == given
    others = [("a", "b"), np.array(["a"]), None, type("Names", (list,), {})(["a"])]
    kept = [trustband.Reliability(None, feature_names=other).feature_names for other in others]
    assert [id(k) for k in kept] == [id(other) for other in others]
    a, b = trustband.Reliability(None), trustband.Reliability(None)
    assert a.feature_names is not b.feature_names
    assert a.feature_names.dtype == np.float64 and a.feature_names.size == 0
    assert trustband.Reliability.__init__.__defaults__[2] == []
    assert list(vars(a)) == [
        "estimator",
        "alpha",
        "depth",
        "feature_names",
        "truncated_columns_dict",
        "random_state",
    ]


def test_a_regressor_gets_an_evaluated_residual_regressor(regression):
    model, data = regression
    rel = trustband.Reliability(model, depth=3, feature_names=["a", "b", "c"], random_state=5)
    assert rel.fit(*data) is None
    worker = rel.reliability
    assert type(worker) is trustband.ResidualConformalRegressor
    assert (worker.alpha, worker.depth, worker.rand) == (0.1, 3, 5)
    assert worker.feature_names is rel.feature_names
    assert worker.test_x is data[2] and len(worker.width) == 40
    assert 0.5 <= worker.coverage <= 1.0
    assert sorted(worker.diagnose_psi(1.0)["x"]) == ["a", "b", "c"]


def test_a_classifier_gets_a_fitted_set_classifier(classification):
    model, data = classification
    rel = trustband.Reliability(model, alpha=0.2, depth=2, feature_names=["a"])
    assert rel.fit(*data) is None
    worker = rel.reliability
    assert type(worker) is trustband.AdaptiveConformalClassifier
    assert worker.alpha == 0.2 and worker.diagnosed == 0 and len(worker.test_class) == 40
    assert list(vars(worker))[:2] == ["alpha", "diagnosed"]


def test_workers_are_built_through_the_module_names(monkeypatch, regression):
    built = []

    class Recording(trustband.ResidualConformalRegressor):
        def __init__(self, **kwargs):
            built.append(list(kwargs))
            super().__init__(**kwargs)

    monkeypatch.setattr(trustband, "ResidualConformalRegressor", Recording)
    model, data = regression
    trustband.Reliability(model).fit(*data)
    assert built == [
        ["estimator", "alpha", "depth", "feature_names", "truncated_columns_dict", "rand"]
    ]


def test_a_model_of_both_kinds_is_a_regressor(monkeypatch, regression):
    monkeypatch.setattr(trustband, "is_classifier", lambda m: True)
    model, data = regression
    rel = trustband.Reliability(model)
    rel.fit(*data)
    assert type(rel.reliability) is trustband.ResidualConformalRegressor


@pytest.mark.parametrize(
    "change, error, match",
    [
        (lambda d: d[:4], ValueError, "calib_x and calib_y are None"),
        (lambda d: d[:5] + (None,), ValueError, "calib_y is None"),
        (lambda d: d[:3] + (d[3][:5],) + d[4:], ValueError, r"test_x: 40, test_y: 5"),
        (lambda d: (d[0][:, 0],) + d[1:], TypeError, "train_x must be a two-dimensional"),
        (lambda d: nan_test_labels(d), ValueError, "test_y must hold finite numbers"),
    ],
    ids=["no-calibration", "no-calib-y", "test-lengths", "one-dimensional", "nan-test-labels"],
)
def test_bad_data_is_refused_before_a_worker_is_stored(regression, change, error, match):
    model, data = regression
    rel = trustband.Reliability(model)
    rel.fit(*data)
    first = rel.reliability
    with pytest.raises(error, match=match):
        rel.fit(*change(data))
    assert rel.reliability is first


def test_a_model_of_neither_kind_is_a_type_error():
    rel = trustband.Reliability(Neither())
    with pytest.raises(
        TypeError, match="regressor or classifier; got an estimator of type Neither"
    ):
        rel.fit(*split(np.zeros((150, 2)), np.zeros(150)))
    assert not hasattr(rel, "reliability")


def test_fit_twice_builds_a_new_worker(regression):
    model, data = regression
    rel = trustband.Reliability(model)
    rel.fit(*data)
    first = rel.reliability
    q = first.q
    rel.fit(*data)
    assert rel.reliability is not first and first.q == q


# ---- ReliabilityComp ------------------------------------------------------------------------


def test_two_regressors_compared(regression):
    model, data = regression
    other = LinearRegression(fit_intercept=False).fit(data[0], data[1])
    comp = trustband.ReliabilityComp({"lin": model, "origin": other}, feature_names=["a"])
    assert isinstance(comp.feature_names, np.ndarray)
    assert comp.fit(*data) is None
    assert list(comp.coverage) == ["lin", "origin"] and comp.is_class is False
    coverage = comp.diagnose_coverage()
    assert list(coverage) == ["key", "x", "coverage", "average"]
    assert coverage["key"] == "reliability_coverage" and coverage["average"] == 1 - 0.1
    np.testing.assert_array_equal(coverage["x"], ["lin", "origin"])
    assert coverage["coverage"] == [comp.coverage["lin"], comp.coverage["origin"]]
    record = comp.diagnose_bandwidth()
    assert list(record) == ["key", "task_type", "data"]
    table = record["data"]
    assert record["task_type"] == "Regression" and table.shape == (80, 2)
    assert list(table.columns) == ["Model Name", "Bandwidth"]
    assert table.index.equals(pd.RangeIndex(80)) and table["Model Name"].dtype == object
    assert table["Model Name"].tolist() == ["lin"] * 40 + ["origin"] * 40
    np.testing.assert_array_equal(
        table["Bandwidth"], np.concatenate([comp.bandwidth["lin"], comp.bandwidth["origin"]])
    )
    # Every model is seeded 0, whatever the comparison's own settings.
    rel = trustband.Reliability(model, random_state=0)
    rel.fit(*data)
    np.testing.assert_array_equal(rel.reliability.width, comp.bandwidth["lin"])


def test_per_model_data_of_different_sizes(regression):
    model, data = regression
    models = {"a": model, "b": model}
    short = tuple(d[: len(d) // 2] for d in data)
    per = [{"a": full, "b": half} for full, half in zip(data, short)]
    comp = trustband.ReliabilityComp(models)
    comp.fit(*per)
    assert comp.diagnose_bandwidth()["data"]["Model Name"].value_counts().to_dict() == {
        "a": 40,
        "b": 20,
    }
    # A dict subclass counts as shared data.
    shared = [collections.OrderedDict(d) for d in per[:1]] + list(data[1:])
    with pytest.raises(TypeError, match="train_x must be a two-dimensional .* got OrderedDict"):
        comp.fit(*shared)


def test_comparison_reads_frames_against_its_own_feature_names(regression):
    # x1 and x2 are default names of other columns: only the names given fit these frames.
    _, data = regression
    labels = ["x1", "x2", "x3"]
    framed = [pd.DataFrame(v, columns=labels) if v.ndim == 2 else v for v in data]
    model = LinearRegression().fit(framed[0], framed[1])
    rel = trustband.Reliability(model, feature_names=labels, random_state=0)
    rel.fit(*framed)
    comp = trustband.ReliabilityComp({"m": model}, feature_names=labels)
    comp.fit(*framed)
    np.testing.assert_array_equal(comp.bandwidth["m"], rel.reliability.width)
    assert comp.coverage["m"] == rel.reliability.coverage


def test_two_classifiers_compared(classification):
    model, data = classification
    other = LogisticRegression(C=0.01).fit(data[0], data[1])
    comp = trustband.ReliabilityComp({"c1": model, "c2": other}, alpha=0.2)
    comp.fit(*data)
    record = comp.diagnose_bandwidth()
    assert list(record) == ["key", "task_type", "x", "width"]
    assert record["task_type"] == "Classification" and comp.is_class is True
    assert record["width"] == [comp.bandwidth["c1"], comp.bandwidth["c2"]]
    assert comp.diagnose_coverage()["average"] == 1 - 0.2


def test_mixed_kinds_cannot_be_drawn_as_one_bandwidth_record(regression, classification):
    reg, data = regression
    clf, cdata = classification
    comp = trustband.ReliabilityComp({"reg": reg, "clf": clf})
    per = [{"reg": a, "clf": b} for a, b in zip(data, cdata)]
    comp.fit(*per)
    assert comp.is_class is True
    with pytest.raises(ValueError, match=r"regressors \['reg'\] and classifiers \['clf'\]"):
        comp.diagnose_bandwidth()


def shared_data(shared):
    return list(shared)


def per_model_missing(shared):
    return [{"m": a} for a in shared[:5]] + [{}]


def per_model_list(shared):
    return [{"m": shared[0]}, {"m": shared[1]}, [shared[2]]] + [{"m": a} for a in shared[3:]]


def no_calibration(shared):
    return list(shared[:4])


def nan_test_labels(shared):
    return shared[:3] + (nan_at_row_3(shared[3]),) + shared[4:]


def per_model_nan_test_labels(shared):
    return [{"m": a} for a in nan_test_labels(shared)]


def per_model_frames_in_two_orders(shared):
    labels = [list("abc"), None, list("cab"), None, list("abc"), None]
    return [
        {"m": v if names is None else pd.DataFrame(v, columns=names)}
        for v, names in zip(shared, labels)
    ]


@pytest.mark.parametrize(
    "models, data, error, match",
    [
        ({}, shared_data, ValueError, "needs at least one model"),
        ({"m": None}, per_model_missing, KeyError, "calib_y has no entry for the model 'm'"),
        ({"m": None}, per_model_list, TypeError, "so test_x must too; got list"),
        ({"m": None, "p": object()}, shared_data, TypeError, "the model 'p' is of type object"),
        ({"m": None}, no_calibration, ValueError, "calib_x and calib_y are None"),
        (
            {"m": None},
            per_model_frames_in_two_orders,
            ValueError,
            r"^the columns of test_x\['m'\] come in another order than those of train_x\['m'\]",
        ),
        # Shared data is no one model's; a model's own data is named by the model.
        ({"m": None}, nan_test_labels, ValueError, "^test_y must hold finite numbers"),
        (
            {"m": None},
            per_model_nan_test_labels,
            ValueError,
            "^model 'm': test_y must hold finite numbers",
        ),
    ],
    ids=[
        "empty",
        "missing-entry",
        "not-a-mapping",
        "neither-kind",
        "no-calibration",
        "per-model-frames-in-two-orders",
        "nan-test-labels",
        "per-model-nan-test-labels",
    ],
)
def test_comparison_checks_before_resetting_its_results(regression, models, data, error, match):
    model, shared = regression
    models = {k: (model if v is None else v) for k, v in models.items()}
    comp = trustband.ReliabilityComp({"m": model})
    comp.fit(*shared)
    before = (comp.coverage, comp.bandwidth, comp.is_class)
    comp.estimator = models
    with pytest.raises(error, match=match):
        comp.fit(*data(shared))
    assert (comp.coverage, comp.bandwidth, comp.is_class) == before


def test_second_fit_replaces_the_results(regression):
    model, data = regression
    comp = trustband.ReliabilityComp({"a": model})
    comp.fit(*data)
    first = comp.coverage
    comp.estimator = {"b": model}
    comp.fit(*data)
    assert list(comp.coverage) == ["b"] and first is not comp.coverage
    np.testing.assert_array_equal(comp.diagnose_coverage()["x"], ["b"])
