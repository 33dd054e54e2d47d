"""The conformal module's own steps against the numpy transcription, on 10^6 test rows.

10^6 test rows, 10^5 calibration rows and 10^5 training rows, with cheap stand-ins so that only
our own steps are timed: a point model and quantile models (trustband.LGBMRegressor patched)
that hand back precomputed predictions, and a classifier whose predict_proba hands back
precomputed tables (K = 2 and K = 10). The numpy version (tests/trustband_reference.py) follows
the same steps, vectorised where numpy can; the evaluation calls predict four times as the
described evaluation does. Results are checked equal.

Prints the best-of-N time ratio (velto / numpy) and the peak resident memory each one added,
measured once per implementation in a fresh process whose large allocations are returned to the
system at once (so that freed heap pages cannot hide them).

    PYTHONPATH=build/dev/python python3 bench/bench_trustband.py
"""

import os
import sys

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from _harness import Workload, main  # noqa: E402
import trustband_reference as ref  # noqa: E402
from velto.diagnoser import trustband  # noqa: E402

N_TEST, N_CAL, N_TRAIN, D = 10**6, 10**5, 10**5, 5
ALPHA = 0.1
SEED = 11


class Lookup:
    """Predictions looked up by the identity of the matrix: free, so only our steps count."""

    _estimator_type = "regressor"

    def __init__(self, table):
        self.table = table

    def __sklearn_tags__(self):
        from sklearn.base import RegressorMixin, BaseEstimator

        class _R(RegressorMixin, BaseEstimator):
            pass

        return _R().__sklearn_tags__()

    def predict(self, x):
        return self.table[id(x)]


class QuantileLookup:
    """Stands in for LGBMRegressor: the lower or upper predictions, by alpha."""

    tables = {}

    def __init__(self, alpha, **kwargs):
        self.side = 0 if alpha < 0.5 else 1

    def fit(self, x, y):
        return self

    def predict(self, x):
        return QuantileLookup.tables[id(x)][self.side]


class ProbaLookup:
    _estimator_type = "classifier"

    def __init__(self, table):
        self.table = table

    def __sklearn_tags__(self):
        from sklearn.base import ClassifierMixin, BaseEstimator

        class _C(ClassifierMixin, BaseEstimator):
            pass

        return _C().__sklearn_tags__()

    def predict_proba(self, x):
        return self.table[id(x)]


def regression_data():
    rng = np.random.default_rng(SEED)
    xs = {
        name: rng.normal(size=(n, D))
        for name, n in (("train", N_TRAIN), ("calib", N_CAL), ("test", N_TEST))
    }
    ys = {name: x[:, 0] + rng.normal(size=len(x)) for name, x in xs.items()}
    preds = {id(x): np.round(x[:, 0] + 0.1 * x[:, 1], 3) for x in xs.values()}
    QuantileLookup.tables = {
        id(x): (-1.2 - 0.2 * np.abs(x[:, 2]), 1.3 + 0.2 * np.abs(x[:, 3])) for x in xs.values()
    }
    return xs, ys, Lookup(preds)


def classification_data(k):
    rng = np.random.default_rng(SEED + k)
    x_cal, x_test = np.zeros((N_CAL, 1)), np.ones((N_TEST, 1))

    def table(n):
        t = rng.integers(1, 20, size=(n, k)).astype(float) ** 2  # ties are common
        return t / t.sum(axis=1, keepdims=True)

    def labels(t):
        # A fairly accurate model: the top class, except for 5 % of the rows.
        return np.where(rng.random(len(t)) < 0.95, t.argmax(axis=1), rng.integers(0, k, len(t)))

    tables = {id(x_cal): table(N_CAL), id(x_test): table(N_TEST)}
    y_cal, y_test = labels(tables[id(x_cal)]), labels(tables[id(x_test)])
    return x_cal, y_cal, x_test, y_test, ProbaLookup(tables)


# ---- numpy baselines ------------------------------------------------------------------------


def numpy_regressor_fit(model, xs, ys):
    pred_calib = np.ravel(model.predict(xs["calib"]))
    pred_train = np.ravel(model.predict(xs["train"]))
    residual_train = np.ravel(ys["train"]) - pred_train
    calib = [
        np.ravel(QuantileLookup(a).fit(xs["train"], residual_train).predict(xs["calib"]))
        for a in (ALPHA / 2, 1 - ALPHA / 2)
    ]
    scores = ref.regressor_scores(ys["calib"], pred_calib, calib[0], calib[1])
    return ref.regressor_q(scores, ALPHA)


def numpy_predict(model, x, q):
    lower, upper = QuantileLookup.tables[id(x)]
    pred = np.ravel(model.predict(x))
    return (pred + lower) - q, pred, (pred + upper) + q


def numpy_evaluate(model, x, y, q):
    """The described evaluation: predict for each of the four measures."""
    y = np.ravel(y)
    low, _, up = numpy_predict(model, x, q)
    coverage = np.sum((low <= y) & (y <= up)) / len(y)
    low, _, up = numpy_predict(model, x, q)
    width = np.maximum(0, up - low)
    low, _, up = numpy_predict(model, x, q)
    uncover = np.where(~((low <= y) & (y <= up)))[0]
    _, pred, _ = numpy_predict(model, x, q)
    return coverage, width, uncover, pred


def numpy_result(coverage, width):
    return {
        "key": "reliability_result",
        "title": "Results:",
        "coverage": "Empirical Coverage: " + ref.number_text(coverage),
        "bandwidth": "Average Bandwidth: " + ref.number_text(np.mean(width)),
    }


def numpy_classifier(model, x_cal, y_cal, x_test, y_test):
    calib, test = model.predict_proba(x_cal), model.predict_proba(x_test)
    pos = (y_cal - y_cal.min()).astype(np.int64)
    test_pos = (y_test - y_cal.min()).astype(np.int64)
    q, max_test, sets, order, values = ref.classifier_fit(calib, pos, test, ALPHA)
    return q, sets, ref.set_statistics(q, max_test, sets, test_pos)


# ---- workloads ------------------------------------------------------------------------------


def workloads():
    """Each workload as {implementation: zero-argument callable} plus an equality check."""
    trustband.LGBMRegressor = QuantileLookup
    xs, ys, model = regression_data()
    fitted = trustband.ResidualConformalRegressor(model, alpha=ALPHA)
    fitted.fit(xs["train"], ys["train"], xs["calib"], ys["calib"])
    q = fitted.q
    evaluated = trustband.ResidualConformalRegressor(model, alpha=ALPHA)
    evaluated.fit(xs["train"], ys["train"], xs["calib"], ys["calib"])
    evaluated.evaluate(xs["test"], ys["test"])
    coverage, width, uncover, _ = numpy_evaluate(model, xs["test"], ys["test"], q)
    evaluated.feature_names = np.array([f"f{j}" for j in range(D)])

    def run_fit():
        r = trustband.ResidualConformalRegressor(model, alpha=ALPHA)
        r.fit(xs["train"], ys["train"], xs["calib"], ys["calib"])
        return r.q

    def run_evaluate():
        fitted.evaluate(xs["test"], ys["test"])
        return fitted.coverage, fitted.width, fitted.uncover, fitted.pred_test

    def check_evaluate(ours, base):
        assert ours[0] == base[0]
        for a, b in zip(ours[1:], base[1:]):
            np.testing.assert_array_equal(a, b)

    def check_marginal(ours, base):
        assert ours["avg_x"] == base[0] and ours["avg_width"] == base[1]
        assert ours["threshold"] == base[2]
        pd.testing.assert_frame_equal(ours["uncover_hist"], base[3])

    out = {
        "regressor fit": (
            {"velto": run_fit, "numpy": lambda: numpy_regressor_fit(model, xs, ys)},
            lambda a, b: np.testing.assert_equal(a, b),
        ),
        "regressor evaluate": (
            {
                "velto": run_evaluate,
                "numpy": lambda: numpy_evaluate(model, xs["test"], ys["test"], q),
            },
            check_evaluate,
        ),
        "diagnose_result": (
            {"velto": evaluated.diagnose_result, "numpy": lambda: numpy_result(coverage, width)},
            lambda a, b: np.testing.assert_equal(a, b),
        ),
    }
    for bins in (10, 100):
        out[f"diagnose_marginal {bins} bins"] = (
            {
                "velto": lambda bins=bins: evaluated.diagnose_marginal("f0", bins=bins),
                "numpy": lambda bins=bins: ref.marginal(
                    xs["test"][:, 0], width, uncover, bins, 1.1
                ),
            },
            check_marginal,
        )

    for k in (2, 10):
        x_cal, y_cal, x_test, y_test, clf = classification_data(k)

        def run_classifier(x_cal=x_cal, y_cal=y_cal, x_test=x_test, y_test=y_test, clf=clf):
            c = trustband.AdaptiveConformalClassifier(ALPHA)
            c.fit(clf, None, None, x_test, y_test, x_cal, y_cal)
            return c.q, c.test_class, c.diagnose_perf()

        def check_classifier(ours, base):
            assert ours[0] == base[0] and list(ours[1]) == base[1]
            pd.testing.assert_frame_equal(ours[2]["data"], base[2]["data"])
            assert ours[2]["hue_order"] == base[2]["hue_order"]

        out[f"classifier fit + diagnose_perf K={k}"] = (
            {
                "velto": run_classifier,
                "numpy": lambda x_cal=x_cal, y_cal=y_cal, x_test=x_test, y_test=y_test, clf=clf: (
                    numpy_classifier(clf, x_cal, y_cal, x_test, y_test)
                ),
            },
            check_classifier,
        )
    return out


NAMES = [
    "regressor fit",
    "regressor evaluate",
    "diagnose_result",
    "diagnose_marginal 10 bins",
    "diagnose_marginal 100 bins",
    "classifier fit + diagnose_perf K=2",
    "classifier fit + diagnose_perf K=10",
]
_BUILT = {}


def built():
    """Every workload, built once per process (the data and fits they share are costly)."""
    if not _BUILT:
        _BUILT.update(workloads())
    return _BUILT


def workload(name):
    def make():
        impls, _ = built()[name]
        return Workload(velto=impls["velto"], numpy=impls["numpy"], repeats=5)

    return make


def check(name, ours, base):
    built()[name][1](ours, base)


if __name__ == "__main__":
    main(
        __file__,
        {name: workload(name) for name in NAMES},
        check,
        header=f"rows: {N_TEST} test, {N_CAL} calibration, {N_TRAIN} training; {D} features; "
        "stand-in models",
    )
