"""Slice evaluation and region measurement of BaseSlicing against plain numpy, on 10^6 rows.

Two workloads, each run by velto and by a straightforward numpy implementation of the same steps
on the same data, with the results checked equal:

1. Slice evaluation: a one-feature histogram-style pass that, per bin, builds the slice rule
   (`get_rule_list`) and applies the weak test (`evaluate_slice`); numpy selects each bin with a
   mask and `np.where`, twice, as the described search does.
2. Region measurement: `BaseSlicing.fit` with a hook that reports fixed two-feature regions;
   numpy builds per region one mask per side (recomputing the column maxima), calls the model and
   the score function on the subsets, sorts by gap and builds the table with pandas.
3. End to end: the whole `HistogramSlicing.fit` on one and on two features with a model whose
   predict costs nothing; numpy runs the search of tests/frailscan_reference.py and then the
   measurement of 2. Both exclude the time spent in the score function.

The numpy region measurement is the shared transcription in tests/regions_reference.py. Timing, peak
memory and the output line come from bench/_harness.py.
Run: PYTHONPATH=build/dev/python python3 bench/bench_frailscan_base.py
"""

import os
import sys
import time

import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import frailscan_reference  # noqa: E402
import regions_reference  # noqa: E402
from _harness import Excluding, Workload, main  # noqa: E402
from velto.diagnoser import frailscan  # noqa: E402

N = 1_000_000
N_BINS = 50
N_REGIONS = 12
SEED = 7


# ------------------------------------------------------------------------------------------
# Data


def make_data():
    rng = np.random.default_rng(SEED)
    x = rng.uniform(size=(2 * N, 3))
    y = np.where((x[:, 0] > 0.6) & (x[:, 1] < 0.3), 2.0, 0.0) + 0.2 * rng.normal(size=2 * N)
    model = LinearRegression().fit(x[:20_000], y[:20_000])
    return model, x[:N], y[:N], x[N:], y[N:]


def mse(label, pred):
    return (np.ravel(label) - np.ravel(pred)) ** 2


# ------------------------------------------------------------------------------------------
# 1. Slice evaluation


def velto_slices(slicer, x, scores, edges):
    rules, weak = [], []
    for i in range(len(edges) - 1):
        right = i == len(edges) - 2
        rules.extend(slicer.get_rule_list(x, scores, edges[i], edges[i + 1], right=right))
        weak.extend(slicer.evaluate_slice(x, scores, edges[i], edges[i + 1], right=right))
    return rules, weak


def numpy_slices(sign, threshold, x, scores, edges):
    def index(lb, ub, right):
        return np.where((lb <= x) & ((x <= ub) if right else (x < ub)))[0]

    rules, weak = [], []
    for i in range(len(edges) - 1):
        lb, ub, right = edges[i], edges[i + 1], i == len(edges) - 2
        idx = index(lb, ub, right)
        value = np.mean(scores[idx]) if len(idx) > 0 else 0
        rules.append({"splits": {"f0": {"lb": lb, "ub": ub}}, "values": value, "counts": len(idx)})
        idx = index(lb, ub, right)
        if len(idx) > 0 and sign * np.mean(scores[idx]) <= sign * threshold:
            weak.append({"lb1": lb, "ub1": ub})
    return rules, weak


# ------------------------------------------------------------------------------------------
# 2. Region measurement


def planted_regions(x_te):
    rng = np.random.default_rng(SEED + 1)
    top0, top1 = x_te[:, 0].max(), x_te[:, 1].max()
    regions = []
    for k in range(N_REGIONS):
        lb1 = float(np.round(rng.uniform(0, 0.8), 3))
        ub1 = top0 if k % 4 == 0 else float(np.round(lb1 + rng.uniform(0.05, 0.2), 3))
        lb2 = float(np.round(rng.uniform(0, 0.8), 3))
        ub2 = top1 if k % 3 == 0 else float(np.round(lb2 + rng.uniform(0.05, 0.2), 3))
        regions.append({"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2})
    return regions


class FixedRegions(frailscan.BaseSlicing):
    def _fit(self, x, y, scores, fnames):
        self.x, self.y, self.scores = x, y, scores
        self.rule_list = []
        self.weak_region = self.regions
        self.feature_names = ["X0", "X1", "X2"]
        self.fidx = [0, 1]


def numpy_fit(model, train_x, train_y, test_x, test_y, regions):
    # The frame scores every test row before its search; the regions are then measured anew.
    mse(np.ravel(test_y), np.ravel(model.predict(test_x)))
    stats = regions_reference.measure_regions(
        model, mse, "MSE", train_x, train_y, test_x, test_y, [0, 1], regions
    )
    return regions_reference.region_table(stats, ["X0", "X1", "X2"], [0, 1], "MSE"), stats


# ------------------------------------------------------------------------------------------


class ConstantModel:
    def predict(self, X):
        return np.zeros(len(X))


def slice_evaluation():
    model, x_tr, y_tr, x_te, y_te = make_data()
    col = np.ascontiguousarray(x_te[:, 0])
    scores = mse(y_te, model.predict(x_te))
    edges = np.linspace(col.min(), col.max(), N_BINS + 1)
    slicer = FixedRegions(model)
    slicer.fidx, slicer.threshold = [0], 1.3 * np.mean(scores)
    return Workload(
        velto=lambda: velto_slices(slicer, col, scores, edges),
        numpy=lambda: numpy_slices(slicer._sign, slicer.threshold, col, scores, edges),
    )


def region_measurement(constant=False):
    def setup():
        model, x_tr, y_tr, x_te, y_te = make_data()
        regions = planted_regions(x_te)
        fitter = FixedRegions(model)
        fitter.regions = regions
        if constant:
            model = fitter.estimator = ConstantModel()
        fnames = ["X0", "X1"]
        return Workload(
            velto=lambda: (fitter.fit(x_tr, y_tr, x_te, y_te, fnames), fitter.weak_region_stats),
            numpy=lambda: numpy_fit(model, x_tr, y_tr, x_te, y_te, regions),
        )

    return setup


class TimedScore:
    """The squared error, with the seconds spent in it."""

    def __init__(self):
        self.seconds = 0.0

    def __call__(self, label, pred):
        t0 = time.perf_counter()
        out = mse(label, pred)
        self.seconds += time.perf_counter() - t0
        return out


class RegressorOfZeros(ConstantModel):
    _estimator_type = "regressor"


def end_to_end(fnames):
    """HistogramSlicing.fit, search and measurement, against the numpy steps of both."""

    def setup():
        _, x_tr, y_tr, x_te, y_te = make_data()
        model = RegressorOfZeros()
        fidx = [int(f[1:]) for f in fnames]

        def ours():
            score = TimedScore()
            s = frailscan.HistogramSlicing(
                model,
                min_support=100,
                score_config={"score_name": "MSE", "greater_is_better": False, "score_func": score},
            )
            table = s.fit(x_tr, y_tr, x_te, y_te, fnames=fnames)
            return Excluding((table, s.weak_region_stats), score.seconds)

        def theirs():
            score = TimedScore()
            s = frailscan.HistogramSlicing(model, min_support=100)
            s.fidx = fidx
            scores = score(y_te, model.predict(x_te))
            s.threshold = s.threshold_ratio * np.mean(scores)
            if len(fidx) == 1:
                regions = frailscan_reference.histogram_fit1d(s, x_te[:, fidx[0]], scores)[0]
            else:
                regions = frailscan_reference.fit2d(
                    s, x_te[:, fidx], scores, frailscan_reference.histogram_fit1d
                )[0]
            stats = regions_reference.measure_regions(
                model, score, "MSE", x_tr, y_tr, x_te, y_te, fidx, regions
            )
            table = regions_reference.region_table(stats, ["X0", "X1", "X2"], fidx, "MSE")
            return Excluding((table, stats), score.seconds)

        return Workload(velto=ours, numpy=theirs)

    return setup


WORKLOADS = {
    "slice evaluation": slice_evaluation,
    "region measurement": region_measurement(),
    "  with a constant model": region_measurement(constant=True),
    "histogram fit, 1 feature": end_to_end(["X1"]),
    "histogram fit, 2 features": end_to_end(["X0", "X1"]),
}


def check_equal(name, ours, base):
    if name == "slice evaluation":
        (rules, weak), (rules_np, weak_np) = ours, base
        assert rules == rules_np and weak == weak_np
        assert all(
            r["values"].tobytes() == q["values"].tobytes()
            for r, q in zip(rules, rules_np)
            if r["counts"]
        )
        return
    (table, stats), (table_np, stats_np) = ours, base
    pd.testing.assert_frame_equal(table, table_np)
    for a, b in zip(stats, stats_np):
        np.testing.assert_array_equal(a["test_MSE All"], b["test_MSE All"])
        np.testing.assert_array_equal(a["train_MSE All"], b["train_MSE All"])


if __name__ == "__main__":
    main(
        __file__,
        WORKLOADS,
        check_equal,
        header=f"rows: {N} train, {N} test; {N_BINS} slices; {N_REGIONS} two-feature regions",
    )
