"""Interval searches of HistogramSlicing and HDRSlicing against a straightforward numpy version.

On 10^6 rows with a cheap model: the one-feature and the two-feature histogram search through
HistogramSlicing.fit (search hook alone when the frame's fit is not available), and the one-feature
density search of HDRSlicing. The numpy version (tests/interval_reference.py) follows the same steps
with one boolean mask per slice. Results are checked equal; the model's predict is timed apart and
excluded. Prints time ratios (ours / numpy) and the peak extra resident memory of each run.

    PYTHONPATH=build/dev/python python3 bench/bench_interval_slicing.py
"""
import ctypes
import ctypes.util
import gc
import os
import sys
import time

import numpy as np
import scipy.optimize
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import KernelDensity

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import interval_reference as ref  # noqa: E402
from velto.diagnoser import frailscan  # noqa: E402

N = 10**6
DENSITY_SUBSAMPLE = 30  # grid and sample size of the density levels (default 500): keeps the
#                         estimator's O(size * n) scoring of 10^6 rows within the time budget
REPEAT = 3
try:
    LIBC = ctypes.CDLL(ctypes.util.find_library("c"))
except OSError:
    LIBC = None


def rss_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def measured(fn, memory=False):
    """(seconds, result, peak extra resident MB) of one call. Memory runs first hand freed memory
    back to the system so that the peak counts every page the call touches; timing runs reuse
    the allocator's warm pages, as repeated calls in a session do."""
    if memory:
        gc.collect()
        if LIBC is not None:
            LIBC.malloc_trim(0)
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets the peak resident size
    except OSError:
        pass
    before = rss_kb("VmRSS")
    t = time.perf_counter()
    out = fn()
    dt = time.perf_counter() - t
    return dt, out, max(0, rss_kb("VmHWM") - before) / 1024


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


def numpy_fit(s, model, train_x, train_y, test_x, test_y, fnames, fit1d, fit2d):
    """The frame's fit with masks: score, search, then measure each region on both sides."""
    scores = (np.ravel(test_y) - np.ravel(model.predict(test_x))) ** 2
    fidx = [s.feature_names.index(f) for f in fnames]
    s.fidx = fidx
    if s.threshold is None:
        s.threshold = s.threshold_ratio * np.mean(scores)
    if len(fidx) == 1:
        regions = fit1d(s, test_x[:, fidx[0]], scores)[0]
    else:
        regions = fit2d(s, test_x[:, fidx[:2]], scores, fit1d)[0]
    stats = []
    for r in regions:
        keys = [("lb1", "ub1", fidx[0])] + ([("lb2", "ub2", fidx[1])] if len(fidx) > 1 else [])
        masks = []
        for data in (train_x, test_x):
            m = np.ones(len(data), bool)
            for lo, hi, c in keys:
                closed = r[hi] == test_x[:, c].max()
                v = data[:, c]
                m &= (r[lo] <= v) & ((v <= r[hi]) if closed else (v < r[hi]))
            masks.append(np.where(m)[0])
        tr, te = masks
        test_scores = (np.ravel(test_y[te]) - np.ravel(model.predict(test_x[te]))) ** 2
        train_scores = (np.ravel(train_y[tr]) - np.ravel(model.predict(train_x[tr]))) ** 2
        stats.append((len(tr), len(te), np.mean(test_scores) if len(te) else np.nan,
                      np.mean(train_scores) if len(tr) else np.nan))
    return regions, stats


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


def histogram_case(name, fnames, train_x, train_y, test_x, test_y, model, full):
    """`full`: through fit (the frame's measurement included); else the search hook alone."""
    ours_t, numpy_t, ours_mem, numpy_mem = [], [], 0.0, 0.0
    scores = (test_y - model.predict(test_x)) ** 2
    for rep in range(REPEAT + 1):
        memory = rep == 0
        timed = TimedModel(model)
        s = frailscan.HistogramSlicing(timed, min_support=100)
        if full:
            dt, _, mem = measured(lambda: s.fit(train_x, train_y, test_x, test_y, fnames=fnames),
                                  memory)
        else:
            dt, _, mem = measured(lambda: s._fit(test_x, test_y, scores, fnames), memory)
        if memory:
            ours_mem = mem
        else:
            ours_t.append(dt - timed.seconds)

        timed_np = TimedModel(model)
        r = frailscan.HistogramSlicing(model, min_support=100)
        r.feature_names = ["X0", "X1", "X2"]
        if full:
            dt, (regions, _), mem = measured(lambda: numpy_fit(
                r, timed_np, train_x, train_y, test_x, test_y, fnames,
                ref.histogram_fit1d, ref.fit2d), memory)
        else:
            dt, out, mem = measured(lambda: numpy_hook(r, test_x, scores, fnames), memory)
            regions = out[0]
        if memory:
            numpy_mem = mem
        else:
            numpy_t.append(dt - timed_np.seconds)
        assert_equal_regions(s.weak_region, regions)
    scope = "fit minus predict" if full else "search hook"
    print(f"{name:<28} {scope:<17} ours {min(ours_t):6.3f}s  numpy {min(numpy_t):6.3f}s  "
          f"ratio {min(ours_t) / min(numpy_t):5.3f}  ({len(s.weak_region)} regions)  "
          f"peak extra MB ours {ours_mem:5.1f} numpy {numpy_mem:5.1f}")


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


def density_case(test_x, test_y, model):
    clock = Clock()

    class TimedKDE(KernelDensity):
        def fit(self, *a, **k):
            return clock.wrap(super().fit)(*a, **k)

        def score_samples(self, *a, **k):
            return clock.wrap(super().score_samples)(*a, **k)

    brentq = scipy.optimize.brentq
    original_kde = frailscan.KernelDensity
    frailscan.KernelDensity = TimedKDE
    scipy.optimize.brentq = clock.wrap(brentq)
    try:
        col = test_x[:, 1]
        scores = (test_y - model.predict(test_x)) ** 2
        s = frailscan.HDRSlicing(model, min_support=100, kde_subsample_size=DENSITY_SUBSAMPLE)
        s.fidx, s.threshold = [1], 1.3 * np.mean(scores)
        dt, ours, mem = measured(lambda: s._fit1d(col, scores), True)
        library = clock.seconds
    finally:
        frailscan.KernelDensity = original_kde
        scipy.optimize.brentq = brentq
    r = frailscan.HDRSlicing(model, min_support=100, kde_subsample_size=DENSITY_SUBSAMPLE)
    r.fidx, r.threshold = [1], s.threshold
    dt_np, theirs, mem_np = measured(lambda: ref.hdr_fit1d(r, col, scores), True)
    assert_equal_regions(ours[0], theirs[0])
    assert len(ours[1]) == len(theirs[1])
    print(f"{'density search, 1 feature':<28} {'search':<17} ours {dt:6.3f}s  numpy {dt_np:6.3f}s  "
          f"ratio {dt / dt_np:5.3f}  own code {dt - library:6.3f}s = "
          f"{100 * (dt - library) / dt:4.1f}% of ours  "
          f"peak extra MB ours {mem:6.1f} numpy {mem_np:6.1f}")


def main():
    train_x, train_y, test_x, test_y, model = data()
    print(f"{N} test rows, {N} training rows; times exclude the model's predict")
    scopes = [False, True]
    for full in scopes:
        histogram_case("histogram search, 1 feature", ["X1"], train_x, train_y, test_x, test_y,
                       model, full)
        histogram_case("histogram search, 2 features", ["X0", "X1"], train_x, train_y, test_x,
                       test_y, model, full)
    density_case(test_x, test_y, model)


if __name__ == "__main__":
    main()
