"""Tree searches of frailscan against a straightforward numpy/pandas version of the same steps.

For TreeSlicing and EnsembleTreeSlicing at 10^4, 10^5 and 10^6 rows, one and two features, both
implementations fit their own tree model on the same data and scores, and must find the same rules
and weak regions. The library fits (scikit-learn's tree, XGBoost's ensemble) are timed apart and
taken off both times: the ratio is that of the time each spends outside them, the part this package
is responsible for (target: at most 10% of our total at 10^6 rows; the line shows the library time
too). The booster's tree table (`trees_to_dataframe`) counts as ours. Peak memory is measured at
10^6 rows. Timing, peak memory and the output line come from bench/_harness.py.

Run: PYTHONPATH=build/dev/python python3 bench/bench_frailscan_tree.py
"""

import os
import sys
import time

import numpy as np
import pandas as pd
import xgboost
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeRegressor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _harness import Excluding, Workload, main  # noqa: E402
import velto.diagnoser.frailscan as fs  # noqa: E402

SIZES = [10**4, 10**5, 10**6]
FEATURES = {1: [1], 2: [1, 0]}
MAX_DEPTH, N_ESTIMATORS, MIN_SUPPORT, RATIO = 3, 30, 30, 1.3


def make_data(n):
    rng = np.random.default_rng(0)
    x = rng.uniform(0, 1, (n, 3))
    y = x[:, 0] + (x[:, 1] > 0.7) * rng.normal(0, 1, n)
    model = LinearRegression().fit(x[:1000], x[:1000, 0])
    scores = (y - model.predict(x)) ** 2
    return x, y, model, scores


class LibraryClock:
    """Accumulates the time spent inside wrapped library calls."""

    def __init__(self):
        self.seconds = 0.0

    def wrap(self, obj, name):
        real = getattr(obj, name)

        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return real(*args, **kwargs)
            finally:
                self.seconds += time.perf_counter() - start

        setattr(obj, name, timed)


# ---------------------------------------------------------------- ours


def run_ours(kind, x, y, model, scores, cols):
    clock = LibraryClock()
    if kind == "tree":
        slicer = fs.TreeSlicing(
            model, threshold_ratio=RATIO, max_depth=MAX_DEPTH, min_support=MIN_SUPPORT
        )
    else:
        slicer = fs.EnsembleTreeSlicing(
            model, threshold_ratio=RATIO, n_estimators=N_ESTIMATORS, min_support=MIN_SUPPORT
        )
    clock.wrap(slicer.tree_estimator, "fit")
    fnames = ["X%d" % c for c in cols]
    start = time.perf_counter()
    slicer._fit(x, y, scores, fnames)
    total = time.perf_counter() - start
    return total, clock.seconds, slicer.rule_list, slicer.weak_region


# ---------------------------------------------------------------- baseline


def walk(tree, node, rule, counts):
    """The leaf walk as a recursive generator over a node table."""
    feature, threshold = tree["feature"][node], tree["threshold"][node]
    key = "f%d" % int(feature)
    if feature == -2:
        record = {"splits": rule, "values": np.ravel(tree["value"][node])[0]}
        if counts:
            record["counts"] = int(np.ravel(tree["n_node_samples"][node])[0])
        yield record
        return
    left = {k: dict(v) for k, v in rule.items()}
    if key in left:
        left[key]["ub"] = min(left[key]["ub"], threshold)
    else:
        left[key] = {"ub": threshold, "lb": -np.inf}
    yield from walk(tree, tree["children_left"][node], left, counts)
    right = {k: dict(v) for k, v in rule.items()}
    if key in right:
        right[key]["lb"] = max(right[key]["lb"], threshold)
    else:
        right[key] = {"lb": threshold, "ub": np.inf}
    yield from walk(tree, tree["children_right"][node], right, counts)


def region_of(splits, x_cols, adjust_max):
    region = {}
    keys = [("lb1", "ub1"), ("lb2", "ub2")][: x_cols.shape[1]]
    for k, (lb, ub) in enumerate(keys):
        lo, hi = np.min(x_cols[:, k]), np.max(x_cols[:, k])
        b = splits.get("f%d" % k, {"lb": -np.inf, "ub": np.inf})
        region[lb] = b["lb"] if b["lb"] >= lo else lo
        region[ub] = b["ub"] if b["ub"] <= hi else hi
        if adjust_max and np.isfinite(b["ub"]) and b["ub"] == hi:
            region[ub] = np.nextafter(hi, -np.inf)
    if len(keys) == 2:
        region = {k: region[k] for k in ["lb1", "lb2", "ub1", "ub2"]}
        # the second interval closes at the top X1 of the first interval's rows: a grid point
        # there is lowered too, as at the column maximum
        ub2 = splits.get("f1", {"ub": np.inf})["ub"]
        first, second = x_cols[:, 0], x_cols[:, 1]
        if adjust_max and np.isfinite(ub2) and ub2 < np.max(second):
            upper = (
                first <= region["ub1"] if region["ub1"] == np.max(first) else first < region["ub1"]
            )
            inside = (region["lb1"] <= first) & upper
            if inside.any() and np.max(second[inside]) == ub2:
                region["ub2"] = np.nextafter(ub2, -np.inf)
    return region


def baseline_tree(x, scores, cols):
    clock = LibraryClock()
    start = time.perf_counter()
    threshold = -1 * (RATIO * np.mean(scores))
    est = DecisionTreeRegressor(max_depth=MAX_DEPTH, min_samples_leaf=MIN_SUPPORT)
    clock.wrap(est, "fit")
    x_cols = x[:, cols]
    est.fit(x_cols, scores)
    t = est.tree_
    table = {
        "feature": t.feature,
        "threshold": t.threshold,
        "children_left": t.children_left,
        "children_right": t.children_right,
        "value": t.value,
        "n_node_samples": t.n_node_samples,
    }
    rules = list(walk(table, 0, {}, True))
    regions = [
        region_of(r["splits"], x_cols, False) for r in rules if -1 * r["values"] <= threshold
    ]
    return time.perf_counter() - start, clock.seconds, rules, regions


def baseline_ensemble(x, scores, cols):
    clock = LibraryClock()
    start = time.perf_counter()
    threshold = -1 * (RATIO * np.mean(scores))
    est = xgboost.XGBRegressor(n_estimators=N_ESTIMATORS, max_depth=2, random_state=0)
    clock.wrap(est, "fit")
    x_cols = x[:, cols]
    est.fit(x_cols, scores)
    # leaf rules from the booster's tree table, row by row
    df = est.get_booster().trees_to_dataframe().set_index("ID")
    df["is_leaf"] = df.loc[:, ["Yes"]].isna()
    df["value"] = df["Gain"]
    df["features"] = df.apply(lambda r: -2 if r["is_leaf"] else int(r["Feature"][1:]), axis=1)
    df["thresholds"] = df.apply(lambda r: -2 if r["is_leaf"] else r["Split"], axis=1)
    df["root_index"] = df.apply(lambda r: df.index.get_loc("%d-0" % r["Tree"]), axis=1)
    df["children_left"] = df.apply(
        lambda r: -2 if r["is_leaf"] else df.index.get_loc(r["Yes"]) - r["root_index"], axis=1
    )
    df["children_right"] = df.apply(
        lambda r: -2 if r["is_leaf"] else df.index.get_loc(r["No"]) - r["root_index"], axis=1
    )
    df = df.set_index("Tree")
    trees = df[(df["Feature"] == "Leaf") & (df["Node"] != 0)].index.unique()
    all_rules = []
    for t in trees:
        sub = df.loc[[t]]
        table = pd.DataFrame(
            {
                "value": sub["value"].values,
                "feature": sub["features"].values,
                "threshold": sub["thresholds"].values,
                "children_left": sub["children_left"].values,
                "children_right": sub["children_right"].values,
            }
        )
        all_rules.extend(walk(table, 0, {}, False))
    # effect grids
    order = max(len(r["splits"]) for r in all_rules)
    rows = np.vstack([list(r["splits"]) + ["none"] * (order - len(r["splits"])) for r in all_rules])
    names, inverse = np.unique(np.sort(rows, axis=1), axis=0, return_inverse=True)
    inverse = np.ravel(inverse)
    grids = {}
    for idx, row in enumerate(names):
        group = np.where(inverse == idx)[0]
        dim = int(np.sum(row != "none"))
        for k, fn in enumerate(row[:dim]):
            bounds = pd.DataFrame([all_rules[i]["splits"][fn] for i in group]).loc[:, ["lb", "ub"]]
            g = np.unique(np.hstack([bounds.values.astype(np.float32).ravel(), np.inf, -np.inf]))
            grids[(" x ".join(row[:dim]), k)] = g
    # cells: digitize, then a mask and a mean per cell
    if len(cols) == 1:
        axes = [grids[("f0", 0)]]
    else:
        axes = []
        for k, key in enumerate(["f0", "f1"]):
            if (key, 0) in grids:
                parts = [grids[(key, 0)]]
                if ("f0 x f1", k) in grids:
                    parts.append(grids[("f0 x f1", k)])
                axes.append(np.unique(np.hstack(parts)))
            else:
                axes.append(np.array([-np.inf, np.inf]))
    idx = [np.digitize(x_cols[:, k], a[1:-1]) for k, a in enumerate(axes)]
    cell_id = idx[0] if len(axes) == 1 else idx[0] * (len(axes[1]) - 1) + idx[1]
    rules = []
    for cell in np.ndindex(*[len(a) - 1 for a in axes]):
        flat = cell[0] if len(axes) == 1 else cell[0] * (len(axes[1]) - 1) + cell[1]
        loc = np.where(cell_id == flat)[0]
        splits = {
            "f%d" % k: {"lb": a[c], "ub": a[c + 1]} for k, (a, c) in enumerate(zip(axes, cell))
        }
        rules.append(
            {
                "splits": splits,
                "values": np.mean(scores[loc]) if len(loc) else 0,
                "counts": len(loc),
            }
        )
    regions = [
        region_of(r["splits"], x_cols, True)
        for r in rules
        if -1 * r["values"] <= threshold and r["counts"] >= MIN_SUPPORT
    ]
    return time.perf_counter() - start, clock.seconds, rules, regions


def same(rules_a, rules_b, regions_a, regions_b, exact):
    """Equal rules and regions. Two fits of one unseeded scikit-learn tree may sum a leaf's mean
    in another order, so the decision tree's leaf values are compared to 1e-12."""
    if exact or len(rules_a) != len(rules_b):
        return rules_a == rules_b and regions_a == regions_b
    close = all(
        a["splits"] == b["splits"]
        and a["counts"] == b["counts"]
        and np.isclose(a["values"], b["values"], rtol=1e-12, atol=0)
        for a, b in zip(rules_a, rules_b)
    )
    return close and regions_a == regions_b


# ---------------------------------------------------------------- workloads


def workload(kind, n, nfeat):
    cols = FEATURES[nfeat]

    def setup():
        x, y, model, scores = make_data(n)
        base = baseline_tree if kind == "tree" else baseline_ensemble

        def ours():
            total, library, rules, regions = run_ours(kind, x, y, model, scores, cols)
            return Excluding((rules, regions), library)

        def theirs():
            total, library, rules, regions = base(x, scores, cols)
            return Excluding((rules, regions), library)

        # Best of two where it is cheap; one run of the large ensemble.
        repeats = 1 if (kind == "ensemble" and n == SIZES[-1]) else 2
        return Workload(velto=ours, numpy=theirs, repeats=repeats, memory=n == SIZES[-1])

    return setup


WORKLOADS = {
    "%s, 10^%d rows, %d feature%s" % (kind, round(np.log10(n)), nfeat, "s" * (nfeat > 1)): workload(
        kind, n, nfeat
    )
    for n in SIZES
    for kind in ("tree", "ensemble")
    for nfeat in FEATURES
}


def check(name, ours, theirs):
    assert same(ours[0], theirs[0], ours[1], theirs[1], name.startswith("ensemble")), name


if __name__ == "__main__":
    main(
        __file__,
        WORKLOADS,
        check,
        header="library fits taken off both times; the booster's tree table counts as ours",
    )
