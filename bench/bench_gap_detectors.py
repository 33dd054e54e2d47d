"""Gap searches of HistogramDetector and TreeDetector against a straightforward numpy version.

On 10^6 training and 10^6 test rows of 3 columns with a cheap model (LinearRegression) and a
planted region where the test rows get extra noise: the histogram search on one and two features
and the tree search on one and two features, through the search hook `_fit` and through `fit`.
The numpy version (tests/gap_reference.py) follows the same steps with one boolean mask per bin,
leaf or region; the tree has no seed, so the numpy version walks the tree our run fitted. Results
are checked equal. The library calls both versions make (the model's predict, the neighbour
search's fit and query, the tree's fit) are timed apart: the ratio ours / numpy excludes them,
and their share of our hook's time is printed, with each run's peak extra resident memory. The
first run of each case makes the library calls for real (its time gives the share, its memory
the peaks); the timed repetitions are handed the same predictions and neighbours again, so that
the seconds-long neighbour query cannot drown what is measured in its own noise.

    PYTHONPATH=build/dev/python python3 bench/bench_gap_detectors.py
"""
import os
import sys
import time

import numpy as np
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import NearestNeighbors
from sklearn.tree import DecisionTreeRegressor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import gap_reference as ref  # noqa: E402
from bench_interval_slicing import TimedModel, measured  # noqa: E402
from velto.diagnoser import gapscan  # noqa: E402

N = 10**6
MIN_SUPPORT = 100
REPEAT = 3


class Clock:
    """Seconds spent in the library calls of one run."""

    def __init__(self):
        self.seconds = 0.0

    def timed(self, fn):
        def run(*a, **k):
            t = time.perf_counter()
            try:
                return fn(*a, **k)
            finally:
                self.seconds += time.perf_counter() - t
        return run


NEIGHBOURS = {}
PREDICTIONS = {}


def timed_neighbours(clock, cached):
    class TimedNeighbours(NearestNeighbors):
        def fit(self, X, *a, **k):
            self.key = (id(X), self.n_neighbors)
            if cached and self.key in NEIGHBOURS:
                return self
            NEIGHBOURS[self.key] = True
            return clock.timed(super().fit)(X, *a, **k)

        def kneighbors(self, X, *a, **k):
            key = self.key + (id(X),)
            if not (cached and key in NEIGHBOURS):
                NEIGHBOURS[key] = clock.timed(super().kneighbors)(X, *a, **k)
            return NEIGHBOURS[key]
    return TimedNeighbours


class CachedModel(TimedModel):
    """Predicts each whole matrix once; later calls on it get the same array back."""

    def __init__(self, model, cached):
        super().__init__(model)
        self.cached = cached

    def predict(self, x):
        key = (id(x), len(x))
        if self.cached and key in PREDICTIONS:
            return PREDICTIONS[key]
        out = super().predict(x)
        if len(x) == N:
            PREDICTIONS[key] = out
        return out


def timed_tree(clock, template):
    class TimedTree(DecisionTreeRegressor):
        def fit(self, *a, **k):
            return clock.timed(super().fit)(*a, **k)
    return TimedTree(**template.get_params())


def data():
    rng = np.random.default_rng(0)
    x = rng.uniform(0, 10, size=(2 * N, 3))
    y = x[:, 0] + 0.5 * x[:, 1] + rng.normal(0, 0.1, 2 * N)
    model = LinearRegression().fit(x[:1000], y[:1000])
    train_x, train_y, test_x, test_y = x[:N], y[:N], x[N:], y[N:].copy()
    planted = (test_x[:, 1] >= 3) & (test_x[:, 1] < 5) & (test_x[:, 0] > 2)
    test_y[planted] += rng.normal(0, 1.0, planted.sum())
    return train_x, train_y, test_x, test_y, model


def same(a, b):
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(u, v) for u, v in zip(a, b))
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b, equal_nan=True)
    return a == b or (a != a and b != b)


def run_case(kind, fnames, full, train_x, train_y, test_x, test_y, model):
    ours_t, numpy_t, share = [], [], 0.0
    mem = {}
    for rep in range(REPEAT + 1):
        memory = rep == 0
        clock = Clock()
        timed = CachedModel(model, not memory)
        gapscan.NearestNeighbors = timed_neighbours(clock, not memory)
        if kind == "histogram":
            d = gapscan.HistogramDetector(timed, min_support=MIN_SUPPORT)
        else:
            d = gapscan.TreeDetector(timed, min_support=MIN_SUPPORT)
            d.tree_estimator = timed_tree(clock, d.tree_estimator)
        try:
            if full:
                dt, out, m = measured(lambda: d.fit(train_x, train_y, test_x, test_y, fnames),
                                      memory)
            else:
                dt, out, m = measured(lambda: d._fit(train_x, train_y, test_x, test_y, fnames),
                                      memory)
        finally:
            gapscan.NearestNeighbors = NearestNeighbors
        library = timed.seconds + clock.seconds

        ref_clock = Clock()
        ref_timed = CachedModel(model, not memory)
        ref.NearestNeighbors = timed_neighbours(ref_clock, not memory)
        r = gapscan.BaseDetector(ref_timed, min_support=MIN_SUPPORT)
        try:
            if kind == "histogram":
                hook = lambda: ref.histogram_fit(r, train_x, train_y, test_x, test_y, fnames)
            else:
                tree = d.tree_estimator.tree_
                hook = lambda: ref.tree_fit(r, tree, train_x, train_y, test_x, test_y, fnames)
            if full:
                def numpy_run():
                    h = hook()
                    return h, ref.measure(r, train_x, train_y, test_x, test_y, h)
            else:
                numpy_run = hook
            dt_np, out_np, m_np = measured(numpy_run, memory)
        finally:
            ref.NearestNeighbors = NearestNeighbors
        library_np = ref_timed.seconds + ref_clock.seconds
        hook_np = out_np[0] if full else out_np
        assert same(d.detected_region, hook_np["detected_region"])
        assert same(d.rule_list, hook_np["rule_list"])
        assert d.score_diff.tobytes() == hook_np["score_diff"].tobytes()
        if kind == "histogram":
            assert same(d.bins1d, hook_np["bins1d"])
            if len(fnames) > 1:
                assert same(d.bin_stats, hook_np["bin_stats"])
        if full:
            stats, table = out_np[1]
            if isinstance(table, str):
                assert out == table
            else:
                assert out.equals(table)
                assert len(d.detected_region_stats) == len(stats)
        if memory:
            mem = {"ours": m, "numpy": m_np}
            share = library / dt
        else:
            ours_t.append(dt - library)
            numpy_t.append(dt_np - library_np)
    name = f"{kind}, {len(fnames)} feature{'s' if len(fnames) > 1 else ''}"
    scope = "fit" if full else "_fit"
    n_regions = len(d.detected_region)
    print(f"{name:<22} {scope:<5} ours {min(ours_t):6.3f}s  numpy {min(numpy_t):6.3f}s  "
          f"ratio {min(ours_t) / min(numpy_t):5.3f}  library share of our time "
          f"{100 * share:4.1f}%  ({n_regions} regions)  peak extra MB ours "
          f"{mem['ours']:6.1f} numpy {mem['numpy']:6.1f}")


def main():
    train_x, train_y, test_x, test_y, model = data()
    print(f"{N} test rows, {N} training rows, 3 columns, min_support {MIN_SUPPORT}; times "
          "exclude predict, the neighbour search and the tree fit")
    for full in (False, True):
        for kind in ("histogram", "tree"):
            for fnames in (["X1"], ["X0", "X1"]):
                run_case(kind, fnames, full, train_x, train_y, test_x, test_y, model)


if __name__ == "__main__":
    main()
