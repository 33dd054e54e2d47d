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
   predict costs nothing; numpy runs the search of tests/interval_reference.py and then the
   measurement of 2. Both times exclude the score function (timed apart).

Prints the best-of-N time ratio (velto / numpy) and the peak resident memory each one added,
measured once per implementation in a fresh process whose large allocations are returned to the
system at once (so that freed heap pages cannot hide them).
Run: PYTHONPATH=build/dev/python python3 bench/bench_base_slicing.py
"""
import math
import os
import subprocess
import sys
import time

import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression

from velto.diagnoser import frailscan

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import interval_reference as ref  # noqa: E402

N = 1_000_000
N_BINS = 50
N_REGIONS = 12
REPEATS = 3
SEED = 7


# ------------------------------------------------------------------------------------------
# Peak memory: Linux lets a process reset its resident high-water mark (clear_refs "5").


def _status_kib(field):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def peak_added_mib(fn):
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")
    except OSError:
        return float("nan")
    before = _status_kib("VmRSS")
    fn()
    return (_status_kib("VmHWM") - before) / 1024.0


def peak_in_child(workload, impl):
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_TRIM_THRESHOLD_="0")
    out = subprocess.run([sys.executable, __file__, "--peak", workload, impl], env=env,
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])


def best_time(fn, repeats=REPEATS, excluded=None):
    """Best time of `repeats` calls, less what `excluded(result)` says the call spent elsewhere."""
    best = math.inf
    result = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        spent = time.perf_counter() - t0
        best = min(best, spent - (excluded(result) if excluded else 0.0))
    return best, result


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


def numpy_fit(model, train_x, train_y, test_x, test_y, regions, score=None, fidx=(0, 1)):
    """The measurement of `regions` with masks, on the analysed columns `fidx` (one or two)."""
    score = score or mse
    two = len(fidx) > 1
    stats = []
    for region in regions:
        d = dict(region)
        c1 = fidx[0]
        closed1 = d["ub1"] == test_x[:, c1].max()

        def first(v):
            return (d["lb1"] <= v) & ((v <= d["ub1"]) if closed1 else (v < d["ub1"]))

        closed2 = False
        if two:
            c2 = fidx[1]
            local = test_x[first(test_x[:, c1]), c2]
            closed2 = (len(local) > 0 and d["ub2"] == local.max()) or (
                d["ub2"] == test_x[:, c2].max())

        def inside(X):
            m = first(X[:, c1])
            if two:
                v = X[:, c2]
                m &= (d["lb2"] <= v) & ((v <= d["ub2"]) if closed2 else (v < d["ub2"]))
            return np.where(m)[0]

        te, tr = inside(test_x), inside(train_x)
        d["#Train"], d["#Test"] = len(tr), len(te)
        if len(te):
            s = score(test_y[te], model.predict(test_x[te]))
            d["test_MSE All"], d["test_MSE"] = s, np.mean(s)
        else:
            d["test_MSE All"], d["test_MSE"] = [], float("nan")
        if len(tr):
            s = score(train_y[tr], model.predict(train_x[tr]))
            d["train_MSE All"], d["train_MSE"] = s, np.mean(s)
        else:
            d["train_MSE All"], d["train_MSE"] = [], float("nan")
        d["Gap"] = d["test_MSE"] - d["train_MSE"]
        stats.append(d)
    order = sorted(range(len(stats)),
                   key=lambda i: (math.isnan(stats[i]["Gap"]), -np.nan_to_num(stats[i]["Gap"])))
    stats = [stats[i] for i in order]
    bounds = ["lb1", "ub1", "lb2", "ub2"] if two else ["lb1", "ub1"]
    cols = bounds + ["#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    names = {"lb1": "[X%d" % fidx[0], "ub1": "X%d)" % fidx[0]}
    if two:
        names.update({"lb2": "[X%d" % fidx[1], "ub2": "X%d)" % fidx[1]})
    table = pd.DataFrame([{k: st[k] for k in cols} for st in stats])[cols].rename(columns=names)
    return table, stats


# ------------------------------------------------------------------------------------------
# 3. End to end


class TimedScore:
    """The squared error, with the seconds spent in it."""

    def __init__(self):
        self.seconds = 0.0

    def __call__(self, label, pred):
        t0 = time.perf_counter()
        out = mse(label, pred)
        self.seconds += time.perf_counter() - t0
        return out


def velto_end_to_end(model, data, fnames):
    score = TimedScore()
    s = frailscan.HistogramSlicing(model, min_support=100, score_config={
        "score_name": "MSE", "greater_is_better": False, "score_func": score})
    table = s.fit(*data, fnames=fnames)
    return (table, s.weak_region_stats), score.seconds


def numpy_end_to_end(model, data, fnames):
    score = TimedScore()
    train_x, train_y, test_x, test_y = data
    s = frailscan.HistogramSlicing(model, min_support=100)
    fidx = [int(f[1:]) for f in fnames]
    s.fidx = fidx
    scores = score(test_y, model.predict(test_x))
    s.threshold = s.threshold_ratio * np.mean(scores)
    if len(fidx) == 1:
        regions = ref.histogram_fit1d(s, test_x[:, fidx[0]], scores)[0]
    else:
        regions = ref.fit2d(s, test_x[:, fidx], scores, ref.histogram_fit1d)[0]
    return numpy_fit(model, train_x, train_y, test_x, test_y, regions, score, fidx), score.seconds


# ------------------------------------------------------------------------------------------


def workloads():
    """Each workload as {implementation: zero-argument callable}, on freshly made data."""
    model, x_tr, y_tr, x_te, y_te = make_data()
    col = np.ascontiguousarray(x_te[:, 0])
    scores = mse(y_te, model.predict(x_te))
    edges = np.linspace(col.min(), col.max(), N_BINS + 1)
    slicer = FixedRegions(model)
    slicer.fidx, slicer.threshold = [0], 1.3 * np.mean(scores)
    regions = planted_regions(x_te)
    fitter = FixedRegions(model)
    fitter.regions = regions

    class ConstantModel:
        _estimator_type = "regressor"

        def predict(self, X):
            return np.zeros(len(X))

    cheap = FixedRegions(LinearRegression().fit(x_tr[:100], y_tr[:100]))
    cheap.regions, cheap.estimator = regions, ConstantModel()
    fnames = ["X0", "X1"]
    planted_data = (x_tr, y_tr, x_te, y_te)
    return {
        "slice evaluation": {
            "velto": lambda: velto_slices(slicer, col, scores, edges),
            "numpy": lambda: numpy_slices(slicer._sign, slicer.threshold, col, scores, edges),
        },
        "region measurement": {
            "velto": lambda: (fitter.fit(x_tr, y_tr, x_te, y_te, fnames), fitter.weak_region_stats),
            "numpy": lambda: numpy_fit(model, x_tr, y_tr, x_te, y_te, regions),
        },
        "  with a constant model": {
            "velto": lambda: (cheap.fit(x_tr, y_tr, x_te, y_te, fnames), cheap.weak_region_stats),
            "numpy": lambda: numpy_fit(ConstantModel(), x_tr, y_tr, x_te, y_te, regions),
        },
        # Whole fits: the result is (outcome, seconds of the score function).
        "histogram fit, 1 feature": {
            "velto": lambda: velto_end_to_end(ConstantModel(), planted_data, ["X1"]),
            "numpy": lambda: numpy_end_to_end(ConstantModel(), planted_data, ["X1"]),
        },
        "histogram fit, 2 features": {
            "velto": lambda: velto_end_to_end(ConstantModel(), planted_data, ["X0", "X1"]),
            "numpy": lambda: numpy_end_to_end(ConstantModel(), planted_data, ["X0", "X1"]),
        },
    }


def check_equal(name, ours, base):
    if name == "slice evaluation":
        (rules, weak), (rules_np, weak_np) = ours, base
        assert rules == rules_np and weak == weak_np
        assert all(r["values"].tobytes() == q["values"].tobytes()
                   for r, q in zip(rules, rules_np) if r["counts"])
        return
    if name.startswith("histogram fit"):
        ours, base = ours[0], base[0]
    (table, stats), (table_np, stats_np) = ours, base
    pd.testing.assert_frame_equal(table, table_np)
    for a, b in zip(stats, stats_np):
        np.testing.assert_array_equal(a["test_MSE All"], b["test_MSE All"])
        np.testing.assert_array_equal(a["train_MSE All"], b["train_MSE All"])


def main():
    print(f"rows: {N} train, {N} test; {N_BINS} slices; {N_REGIONS} two-feature regions")
    for name, impls in workloads().items():
        excluded = (lambda r: r[1]) if name.startswith("histogram fit") else None
        t_ours, ours = best_time(impls["velto"], excluded=excluded)
        t_base, base = best_time(impls["numpy"], excluded=excluded)
        check_equal(name, ours, base)
        m_ours, m_base = peak_in_child(name, "velto"), peak_in_child(name, "numpy")
        print(f"{name:<24} velto {t_ours * 1e3:8.1f} ms  numpy {t_base * 1e3:8.1f} ms  "
              f"ratio {t_ours / t_base:5.2f}   peak +{m_ours:6.1f} MiB vs +{m_base:6.1f} MiB")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--peak":
        fn = workloads()[sys.argv[2]][sys.argv[3]]
        print(peak_added_mib(fn))
    else:
        main()
