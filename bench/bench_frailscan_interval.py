"""Interval searches of HistogramSlicing and HDRSlicing against a straightforward numpy version.

On 10^6 rows with a cheap model: the one-feature and the two-feature histogram search, as the search
hook alone and through HistogramSlicing.fit, and the one-feature density search of HDRSlicing. The
numpy version follows the same steps with one boolean mask per slice (tests/frailscan_reference.py
for the searches, tests/regions_reference.py for the region measurement). Results are checked equal; the
model's predict is timed apart and taken off both times. The density search's line shows the time
spent in the density estimator and the root finder, which both versions call alike (left in both
times). Timing, peak memory and the output line come from bench/_harness.py.

    PYTHONPATH=build/dev/python python3 bench/bench_frailscan_interval.py
"""

import os
import sys
import time

import numpy as np
import pandas as pd
import scipy.optimize
import sklearn.neighbors
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import KernelDensity

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import frailscan_reference as ref  # noqa: E402
import regions_reference  # noqa: E402
from _harness import Excluding, Workload, main  # noqa: E402
from velto.diagnoser import frailscan  # noqa: E402

N = 10**6
DENSITY_SUBSAMPLE = 30  # grid and sample size of the density levels (default 500): keeps the
#                         estimator's O(size * n) scoring of 10^6 rows within the time budget
MIN_SUPPORT = 100


class TimedModel:
    """Wraps a fitted regressor and accumulates the time spent in predict."""

    _estimator_type = "regressor"

    def __init__(self, model):
        self.model, self.seconds = model, 0.0

    def __sklearn_tags__(self):
        return self.model.__sklearn_tags__()

    def predict(self, x):
        t = time.perf_counter()
        out = self.model.predict(x)
        self.seconds += time.perf_counter() - t
        return out


def mse(label, pred):
    return (np.ravel(label) - np.ravel(pred)) ** 2


def numpy_fit(s, model, train_x, train_y, test_x, test_y, fnames, fit1d, fit2d):
    """The frame's fit with masks: score, search, then measure each region on both sides."""
    scores = mse(test_y, model.predict(test_x))
    fidx = [s.feature_names.index(f) for f in fnames]
    s.fidx = fidx
    if s.threshold is None:
        s.threshold = s.threshold_ratio * np.mean(scores)
    if len(fidx) == 1:
        regions = fit1d(s, test_x[:, fidx[0]], scores)[0]
    else:
        regions = fit2d(s, test_x[:, fidx[:2]], scores, fit1d)[0]
    stats = regions_reference.measure_regions(
        model, mse, "MSE", train_x, train_y, test_x, test_y, fidx, regions
    )
    return regions, regions_reference.region_table(stats, s.feature_names, fidx, "MSE")


def numpy_hook(s, x, scores, fnames):
    """The search hook's steps in numpy: threshold, columns, then the search."""
    if s.threshold is None:
        s.threshold = s.threshold_ratio * np.mean(scores)
    fidx = [s.feature_names.index(f) for f in fnames]
    s.fidx = fidx
    if len(fidx) == 1:
        return ref.histogram_fit1d(s, x[:, fidx[0]], scores)
    return ref.fit2d(s, x[:, fidx[:2]], scores, ref.histogram_fit1d)


def data():
    rng = np.random.default_rng(0)
    x = rng.uniform(0, 10, size=(2 * N, 3))
    y = x[:, 0] + 0.5 * x[:, 1] + rng.normal(0, 0.1, 2 * N)
    bad = (x[:, 1] >= 3) & (x[:, 1] < 5) & (x[:, 0] > 2)
    y[bad] += rng.normal(0, 2, bad.sum())
    model = LinearRegression().fit(x[:1000], y[:1000])
    return x[:N], y[:N], x[N:], y[N:], model


def histogram_workload(fnames, full):
    """`full`: through fit (the frame's measurement included, predict taken off); else the
    search hook alone."""

    def setup():
        train_x, train_y, test_x, test_y, model = data()
        scores = (test_y - model.predict(test_x)) ** 2

        def ours():
            timed = TimedModel(model)
            s = frailscan.HistogramSlicing(timed, min_support=MIN_SUPPORT)
            if full:
                table = s.fit(train_x, train_y, test_x, test_y, fnames=fnames)
                return Excluding((s.weak_region, table), timed.seconds)
            s._fit(test_x, test_y, scores, fnames)
            return s.weak_region, None

        def theirs():
            timed = TimedModel(model)
            r = frailscan.HistogramSlicing(model, min_support=MIN_SUPPORT)
            r.feature_names = ["X0", "X1", "X2"]
            if full:
                out = numpy_fit(
                    r,
                    timed,
                    train_x,
                    train_y,
                    test_x,
                    test_y,
                    fnames,
                    ref.histogram_fit1d,
                    ref.fit2d,
                )
                return Excluding(out, timed.seconds)
            return numpy_hook(r, test_x, scores, fnames)[0], None

        return Workload(velto=ours, numpy=theirs)

    return setup


def assert_equal_regions(a, b):
    assert len(a) == len(b), (len(a), len(b))
    for u, v in zip(a, b):
        assert list(u) == list(v) and all(u[k] == v[k] for k in u), (u, v)


class Clock:
    """Time spent inside the density estimator and the root finder (outermost calls only)."""

    def __init__(self):
        self.seconds, self.depth = 0.0, 0

    def wrap(self, fn):
        def timed(*a, **k):
            self.depth += 1
            t = time.perf_counter()
            try:
                return fn(*a, **k)
            finally:
                self.depth -= 1
                if self.depth == 0:
                    self.seconds += time.perf_counter() - t

        return timed


def density_workload():
    _, _, test_x, test_y, model = data()
    col = test_x[:, 1]
    scores = (test_y - model.predict(test_x)) ** 2
    threshold = 1.3 * np.mean(scores)

    def timed_libraries(run):
        """`run()` with the density estimator and the root finder timed (outermost calls)."""
        clock = Clock()

        class TimedKDE(KernelDensity):
            def fit(self, *a, **k):
                return clock.wrap(super().fit)(*a, **k)

            def score_samples(self, *a, **k):
                return clock.wrap(super().score_samples)(*a, **k)

        # Both versions look the estimator and the root finder up when they run: ours through
        # the module's names, the numpy version through the libraries' own.
        brentq = scipy.optimize.brentq
        original_kde = frailscan.KernelDensity
        frailscan.KernelDensity = sklearn.neighbors.KernelDensity = TimedKDE
        scipy.optimize.brentq = clock.wrap(brentq)
        try:
            out = run()
        finally:
            frailscan.KernelDensity = sklearn.neighbors.KernelDensity = original_kde
            scipy.optimize.brentq = brentq
        return Excluding(out, clock.seconds, subtract=False)

    def slicer():
        s = frailscan.HDRSlicing(
            model, min_support=MIN_SUPPORT, kde_subsample_size=DENSITY_SUBSAMPLE
        )
        s.fidx, s.threshold = [1], threshold
        return s

    return Workload(
        velto=lambda: timed_libraries(lambda: slicer()._fit1d(col, scores)),
        numpy=lambda: timed_libraries(lambda: ref.hdr_fit1d(slicer(), col, scores)),
        repeats=1,
    )


WORKLOADS = {
    "histogram, 1 feature, search hook": histogram_workload(["X1"], False),
    "histogram, 2 features, search hook": histogram_workload(["X0", "X1"], False),
    "histogram, 1 feature, fit": histogram_workload(["X1"], True),
    "histogram, 2 features, fit": histogram_workload(["X0", "X1"], True),
    "density, 1 feature, search": density_workload,
}


def check(name, ours, theirs):
    assert_equal_regions(ours[0], theirs[0])
    if isinstance(ours[1], pd.DataFrame):
        pd.testing.assert_frame_equal(ours[1], theirs[1])


if __name__ == "__main__":
    main(
        __file__,
        WORKLOADS,
        check,
        header=f"{N} test rows, {N} training rows; the model's predict is taken off both times",
    )
