"""Straightforward numpy transcription of the gap searches: one mask per bin, leaf or region.

Used by the tests (as the expected result on random data) and by bench/bench_gapscan_detectors.py (as
the baseline). It reads the detector's settings (`_sign`, `threshold`, `fidx`, `n_bins`,
`min_support`, `score_name`, `mode`, `estimator`, `scoring`) and writes nothing on it, except
where a function says it returns the attributes a hook would set.
"""

import copy

import numpy as np
import pandas as pd
import scipy.stats
from regions_reference import exact
from sklearn.neighbors import NearestNeighbors


# ------------------------------------------------------------------------------------------------
# Scoring frame


def frame(d, train_x, train_y, test_x, test_y, fnames, threshold=None):
    """The ten steps that open both hooks. Returns a dict of what the hook stores and the scores.

    `threshold` is the detector's threshold before the fit (None: set it from the training mean).
    """
    test_score = d.scoring(np.ravel(test_y), np.ravel(d.estimator.predict(test_x)))
    train_score = d.scoring(np.ravel(train_y), np.ravel(d.estimator.predict(train_x)))
    if threshold is None:
        threshold = (d.threshold_ratio - 1) * np.mean(train_score)
    neigh = NearestNeighbors(n_neighbors=d.n_neighbors).fit(train_x)
    ind = neigh.kneighbors(test_x)[1]
    score_diff = test_score - train_score[ind].mean(axis=1)
    names = [f"X{i}" for i in range(np.shape(test_x)[1])]
    fidx = []
    for name in fnames:
        j = names.index(name)
        if j not in fidx:
            fidx.append(j)
    return {
        "threshold": threshold,
        "score_diff": score_diff,
        "feature_names": names,
        "fidx": fidx,
        "test_score": test_score,
        "train_score": train_score,
    }


# ------------------------------------------------------------------------------------------------
# Slice operations, on explicit settings


class Settings:
    """The detector settings the searches read, detached from the detector."""

    def __init__(self, d, fidx, threshold):
        self._sign = d._sign
        self.threshold = threshold
        self.fidx = fidx
        self.n_bins = d.n_bins
        self.min_support = d.min_support


def get_index(fidx, x, lb1, ub1, lb2=None, ub2=None, right=False):
    lo, hi = (lb1, ub1) if len(fidx) == 1 else (lb2, ub2)
    x = exact(np.asarray(x))
    if right:
        return np.where((lo <= x) & (x <= hi))[0]
    return np.where((lo <= x) & (x < hi))[0]


def gap_of(s, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2, ub2, right):
    tr = get_index(s.fidx, train_xx, lb1, ub1, lb2, ub2, right)
    te = get_index(s.fidx, test_xx, lb1, ub1, lb2, ub2, right)
    gap = 0
    if len(tr) > 0 and len(te) > 0:
        gap = np.mean(test_score[te]) - np.mean(train_score[tr])
    return gap, te


def get_rule_list(
    s, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2=None, ub2=None, right=False
):
    gap, te = gap_of(s, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2, ub2, right)
    splits = {"f0": {"lb": lb1, "ub": ub1}}
    if len(s.fidx) != 1:
        splits["f1"] = {"lb": lb2, "ub": ub2}
    return [{"splits": splits, "values": gap, "counts": len(te)}]


def evaluate_slice(
    s, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2=None, ub2=None, right=False
):
    gap, te = gap_of(s, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2, ub2, right)
    if len(te) > 0 and s._sign * gap <= s._sign * s.threshold:
        if len(s.fidx) == 1:
            return [{"lb1": lb1, "ub1": ub1}]
        return [{"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}]
    return []


# ------------------------------------------------------------------------------------------------
# Histogram searches


def fit1d(s, train_xx, test_xx, train_score, test_score, lb1=None, ub1=None, lb2=None, ub2=None):
    rule_list, detected = [], []
    lbold, ubold = np.min(test_xx), np.max(test_xx)
    k = min(s.n_bins, len(np.unique(test_xx)))
    bins1d = np.histogram(test_xx, bins=k, density=False)[1]
    one = len(s.fidx) == 1
    for i in range(len(bins1d) - 1):
        lo, hi = bins1d[i], bins1d[i + 1]
        right = ubold == hi
        bounds = (lo, hi, None, None) if one else (lb1, ub1, lo, hi)
        rule_list += get_rule_list(
            s, train_xx, test_xx, train_score, test_score, *bounds, right=right
        )
        detected += evaluate_slice(
            s, train_xx, test_xx, train_score, test_score, *bounds, right=right
        )
    if not detected:
        return detected, rule_list, bins1d

    keys = ("lb1", "ub1") if one else ("lb2", "ub2")
    pairs = sorted(([r[keys[0]], r[keys[1]]] for r in detected), key=lambda t: t[0])
    merged = [list(pairs[0])]
    for lb, ub in pairs[1:]:
        if lb <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], ub)
        else:
            merged.append([lb, ub])
    kept = []
    for lb, ub in merged:
        bounds = (lb, ub, None, None) if one else (lb1, ub1, lb, ub)
        n = len(get_index(s.fidx, test_xx, *bounds, right=(ubold == ub)))
        if s.min_support <= n:
            if one:
                kept.append({"lb1": max(lb, lbold), "ub1": min(ub, ubold)})
            else:
                kept.append({"lb1": lb1, "ub1": ub1, "lb2": max(lb, lbold), "ub2": min(ub, ubold)})
    exclude, merged_rules = [], []
    key = "f0" if one else "f1"
    for region in kept:
        lo_key, hi_key = keys
        members = []
        for p, r in enumerate(rule_list):
            sp = r["splits"][key]
            if sp["lb"] >= region[lo_key] and sp["ub"] <= region[hi_key]:
                members.append(r)
                exclude.append(p)
        if not members:
            continue
        lo = min(r["splits"][key]["lb"] for r in members)
        hi = max(r["splits"][key]["ub"] for r in members)
        bounds = (lo, hi, None, None) if one else (lb1, ub1, lo, hi)
        merged_rules += get_rule_list(
            s, train_xx, test_xx, train_score, test_score, *bounds, right=(ubold == hi)
        )
    merged_rules += [r for p, r in enumerate(rule_list) if p not in exclude]
    return kept, merged_rules, bins1d


def fit2d(s, train_xx, test_xx, train_score, test_score):
    """Returns (detected_region, rule_list, bins1d, bin_stats)."""
    detected, rules, bin_stats = [], [], []
    col0 = test_xx[:, 0]
    k = min(s.n_bins, len(np.unique(col0)))
    bins1d = np.histogram(col0, bins=k, density=False)[1]
    test_ids = np.digitize(col0, bins1d[1:-1], right=False)
    train_ids = np.digitize(train_xx[:, 0], bins1d[1:-1], right=False)
    for i in range(len(bins1d) - 1):
        trainloc = np.where(train_ids == i)[0]
        testloc = np.where(test_ids == i)[0]
        lb1 = max(bins1d[i], np.min(col0))
        ub1 = min(bins1d[i + 1], np.max(col0))
        if len(testloc) == 0:
            bin_stats.append({"lb1": lb1, "ub1": ub1, "lb2": np.nan, "ub2": np.nan, "support": 0})
            continue
        v = test_xx[testloc, 1]
        bin_stats.append(
            {"lb1": lb1, "ub1": ub1, "lb2": np.min(v), "ub2": np.max(v), "support": len(testloc)}
        )
        regions, bin_rules, _ = fit1d(
            s,
            train_xx[trainloc, 1],
            v,
            train_score[trainloc],
            test_score[testloc],
            lb1=lb1,
            ub1=ub1,
        )
        rules += bin_rules
        for region in regions:
            region["lb2q"] = scipy.stats.percentileofscore(v, region["lb2"], kind="strict")
            kind = "weak" if np.max(v) == region["ub2"] else "strict"
            region["ub2q"] = scipy.stats.percentileofscore(v, region["ub2"], kind=kind)
            detected.append(region)
    return detected, rules, bins1d, bin_stats


def histogram_fit(d, train_x, train_y, test_x, test_y, fnames, threshold=None):
    """The histogram hook: the frame's results plus detected_region, rule_list, bins1d[, bin_stats]."""
    out = frame(d, train_x, train_y, test_x, test_y, fnames, threshold)
    s = Settings(d, out["fidx"], out["threshold"])
    train, test = np.asarray(train_x), np.asarray(test_x)
    if len(s.fidx) == 1:
        j = s.fidx[0]
        res = fit1d(s, train[:, j], test[:, j], out["train_score"], out["test_score"])
    else:
        cols = [s.fidx[0], s.fidx[1]]
        res = fit2d(s, train[:, cols], test[:, cols], out["train_score"], out["test_score"])
        out["bin_stats"] = res[3]
    out["detected_region"], out["rule_list"], out["bins1d"] = res[:3]
    return out


# ------------------------------------------------------------------------------------------------
# Tree search: walks the tree that our run fitted (the tree itself has no seed)


def walk(tree, node, rule):
    if tree.feature[node] == -2:
        # Python numbers, as the walk in the module gives them.
        yield {
            "splits": rule,
            "values": float(tree.value[node].flatten()[0]),
            "counts": int(tree.n_node_samples[node]),
        }
        return
    key = "f" + str(tree.feature[node])
    t = float(tree.threshold[node])
    left = {k: dict(v) for k, v in rule.items()}
    if key in left:
        left[key]["ub"] = min(t, left[key]["ub"])
    else:
        left[key] = {"ub": t, "lb": -float("inf")}
    yield from walk(tree, tree.children_left[node], left)
    right = {k: dict(v) for k, v in rule.items()}
    if key in right:
        right[key]["lb"] = max(t, right[key]["lb"])
    else:
        right[key] = {"lb": t, "ub": float("inf")}
    yield from walk(tree, tree.children_right[node], right)


def tree_fit(d, tree, train_x, train_y, test_x, test_y, fnames, threshold=None):
    """The tree hook on a fitted `tree` (its `tree_`): detected_region and rule_list."""
    out = frame(d, train_x, train_y, test_x, test_y, fnames, threshold)
    fidx, threshold = out["fidx"], out["threshold"]
    train, test = exact(np.asarray(train_x)), exact(np.asarray(test_x))
    rules = list(walk(tree, 0, {}))
    detected = []
    for rule in rules:
        split = rule["splits"]
        tr = np.ones(len(train), bool)
        te = np.ones(len(test), bool)
        for key, c in zip(("f0", "f1"), fidx):
            if key not in split:
                continue
            lb, ub = split[key]["lb"], split[key]["ub"]
            top = np.max(test[:, c])
            if ub == top:
                tr &= (lb <= train[:, c]) & (train[:, c] <= ub)
                te &= (lb <= test[:, c]) & (test[:, c] <= ub)
            else:
                tr &= (lb <= train[:, c]) & (train[:, c] < ub)
                te &= (lb <= test[:, c]) & (test[:, c] < ub)
        tr, te = np.where(tr)[0], np.where(te)[0]
        rule["values"] = 0
        if len(tr) > 0 and len(te) > 0:
            rule["values"] = np.mean(out["test_score"][te]) - np.mean(out["train_score"][tr])
        if not d._sign * rule["values"] <= d._sign * threshold:
            continue
        lo = [np.min(test[:, c]) for c in fidx]
        hi = [np.max(test[:, c]) for c in fidx]
        for n, key in enumerate(("f0", "f1")[: len(fidx)]):
            if key in split:
                lo[n] = max(split[key]["lb"], lo[n])
                hi[n] = min(split[key]["ub"], hi[n])
        if len(fidx) == 1:
            region = {"lb1": lo[0], "ub1": hi[0]}
        else:
            region = {"lb1": lo[0], "lb2": lo[1], "ub1": hi[0], "ub2": hi[1]}
        region[d.score_name] = rule["values"]
        region["Support"] = rule["counts"]
        detected.append(region)
    detected.sort(key=lambda r: d._sign * r[d.score_name])
    out["detected_region"], out["rule_list"] = detected, rules
    return out


# ------------------------------------------------------------------------------------------------
# Region measurement


def _inside(col, lb, ub, closed):
    return (lb <= col) & ((col <= ub) if closed else (col < ub))


def region_rows(train, test, fidx, region):
    """Training and test rows of a region. The first upper bound closes at the test column's
    maximum; the second at the largest second-feature test value inside the first interval, or at
    the column's maximum. One closure serves both sides."""
    train, test = exact(train), exact(test)
    c0 = fidx[0]
    closed1 = region["ub1"] == np.max(test[:, c0])
    te = _inside(test[:, c0], region["lb1"], region["ub1"], closed1)
    tr = _inside(train[:, c0], region["lb1"], region["ub1"], closed1)
    if len(fidx) != 1:
        c1 = fidx[1]
        local = test[te, c1]
        closed2 = (len(local) > 0 and region["ub2"] == np.max(local)) or (
            region["ub2"] == np.max(test[:, c1])
        )
        te &= _inside(test[:, c1], region["lb2"], region["ub2"], closed2)
        tr &= _inside(train[:, c1], region["lb2"], region["ub2"], closed2)
    return np.where(tr)[0], np.where(te)[0]


def measure(d, train_x, train_y, test_x, test_y, hook):
    """`fit` after the hook: `hook` is the dict a hook function above returned.

    Returns (detected_region_stats, table or the empty-outcome text).
    """
    fidx, threshold, names = hook["fidx"], hook["threshold"], hook["feature_names"]
    train, test = np.asarray(train_x), np.asarray(test_x)
    S = d.score_name
    kept = []
    for entry in hook["detected_region"]:
        region = copy.copy(entry)
        tr, te = region_rows(train, test, fidx, region)
        if len(te) == 0:
            # Nothing to measure on the test side: no model call, no record.
            continue
        test_all = d.scoring(np.take(test_y, te, axis=0), d.estimator.predict(test[te]))
        region["#Train"] = len(tr)
        region["#Test"] = len(te)
        region["test_" + S + " All"] = test_all
        region["test_" + S] = test_all.mean()
        if len(tr) > 0:
            train_all = d.scoring(np.take(train_y, tr, axis=0), d.estimator.predict(train[tr]))
            region["train_" + S + " All"] = train_all
            region["train_" + S] = train_all.mean()
        else:
            region["train_" + S + " All"] = []
            region["train_" + S] = np.nan
        gap = region["test_" + S] - region["train_" + S]
        if d._sign * gap <= d._sign * threshold:
            region["Gap"] = gap
            kept.append(region)
    if not kept:
        return [], "No " + str(d.mode) + " regions detected."
    kept.sort(key=lambda r: r["Gap"], reverse=True)
    cols = ["lb1", "ub1"] + (["lb2", "ub2"] if len(fidx) != 1 else [])
    cols += ["#Test", "#Train", "test_" + S, "train_" + S, "Gap"]
    table = pd.DataFrame(kept).loc[:, cols]
    heads = [str(names[c]) for c in fidx[:2]]
    rename = {"lb1": "[" + heads[0], "ub1": heads[0] + ")"}
    if len(fidx) != 1:
        rename.update({"lb2": "[" + heads[1], "ub2": heads[1] + ")"})
    return kept, table.rename(columns=rename)
