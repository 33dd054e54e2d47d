"""Gap searches of HistogramDetector and TreeDetector against a straightforward numpy version.

On 10^6 training and 10^6 test rows of 3 columns with a cheap model (LinearRegression) and a
planted region where the test rows get extra noise: the histogram search on one and two features
and the tree search on one and two features, through the search hook `_fit` and through `fit`.
The numpy version (tests/gapscan_reference.py) follows the same steps with one boolean mask per bin,
leaf or region; the tree has no seed, so the numpy version walks the tree our run fitted. Results
are checked equal.

The library calls both versions make (the model's predict, the neighbour search's fit and query,
the tree's fit) are timed apart and excluded from the ratio. The warm-up call of each case makes
them for real, and its line "library share" says how much of our hook's time they take; the timed
repetitions and the memory runs are handed the same predictions and neighbours again, so that the
seconds-long neighbour query cannot drown what is measured in its own noise. Timing, peak memory
and the output line come from bench/_harness.py.

    PYTHONPATH=build/dev/python python3 bench/bench_gapscan_detectors.py [workload name ...]
"""

import os
import sys
import time
from functools import lru_cache

import numpy as np
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import NearestNeighbors
from sklearn.tree import DecisionTreeRegressor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import gapscan_reference as ref  # noqa: E402
from _harness import Excluding, Workload, main  # noqa: E402
from bench_frailscan_interval import TimedModel  # noqa: E402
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


@lru_cache(maxsize=1)
def shared_data():
    return data()


def case(kind, fnames, full):
    """One workload: ours and numpy's, each returning Excluding((outcome, library share), seconds)
    with the seconds spent in the library calls."""

    def setup():
        train_x, train_y, test_x, test_y, model = shared_data()
        calls = {"ours": 0, "numpy": 0}
        fitted = {}

        def ours():
            cached = calls["ours"] > 0
            calls["ours"] += 1
            clock = Clock()
            timed = CachedModel(model, cached)
            gapscan.NearestNeighbors = timed_neighbours(clock, cached)
            try:
                if kind == "histogram":
                    d = gapscan.HistogramDetector(timed, min_support=MIN_SUPPORT)
                else:
                    d = gapscan.TreeDetector(timed, min_support=MIN_SUPPORT)
                    d.tree_estimator = timed_tree(clock, d.tree_estimator)
                t0 = time.perf_counter()
                if full:
                    out = d.fit(train_x, train_y, test_x, test_y, fnames)
                else:
                    out = d._fit(train_x, train_y, test_x, test_y, fnames)
                total = time.perf_counter() - t0
            finally:
                gapscan.NearestNeighbors = NearestNeighbors
            library = timed.seconds + clock.seconds
            fitted["detector"] = d
            return Excluding(((d, out), library / total), library)

        def theirs():
            cached = calls["numpy"] > 0
            calls["numpy"] += 1
            clock = Clock()
            timed = CachedModel(model, cached)
            ref.NearestNeighbors = timed_neighbours(clock, cached)
            r = gapscan.BaseDetector(timed, min_support=MIN_SUPPORT)
            try:
                if kind == "histogram":
                    hook = ref.histogram_fit(r, train_x, train_y, test_x, test_y, fnames)
                else:
                    # The tree our run fitted (it has no seed); a memory run alone makes one.
                    if "detector" not in fitted:
                        ours()
                    tree = fitted["detector"].tree_estimator.tree_
                    hook = ref.tree_fit(r, tree, train_x, train_y, test_x, test_y, fnames)
                out = ref.measure(r, train_x, train_y, test_x, test_y, hook) if full else None
            finally:
                ref.NearestNeighbors = NearestNeighbors
            return Excluding((hook, out), timed.seconds + clock.seconds)

        return Workload(velto=ours, numpy=theirs, repeats=REPEAT)

    return setup


def check(name, ours, theirs):
    ((d, out), share), (hook, measured) = ours, theirs
    assert same(d.detected_region, hook["detected_region"])
    assert same(d.rule_list, hook["rule_list"])
    assert d.score_diff.tobytes() == hook["score_diff"].tobytes()
    if "bins1d" in hook:
        assert same(d.bins1d, hook["bins1d"])
    if "bin_stats" in hook:
        assert same(d.bin_stats, hook["bin_stats"])
    if measured is not None:
        stats, table = measured
        if isinstance(table, str):
            assert out == table
        else:
            assert out.equals(table)
            assert len(d.detected_region_stats) == len(stats)
    print(
        f"{name:<36} library share of our time {100 * share:4.1f}%  "
        f"({len(d.detected_region)} regions)"
    )


WORKLOADS = {
    f"{kind}, {len(f)} feature{'s' if len(f) > 1 else ''}, {scope}": case(kind, f, scope == "fit")
    for scope in ("_fit", "fit")
    for kind in ("histogram", "tree")
    for f in (["X1"], ["X0", "X1"])
}


if __name__ == "__main__":
    main(
        __file__,
        WORKLOADS,
        check,
        header=f"{N} test rows, {N} training rows, 3 columns, min_support {MIN_SUPPORT}; "
        "times exclude predict, the neighbour search and the tree fit",
    )
