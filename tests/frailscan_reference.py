"""Straightforward numpy transcription of the interval searches: one mask per slice.

Used by the tests (as the expected result on random data) and by bench/bench_frailscan_interval.py
(as the baseline). It takes the slicer for its settings only and writes nothing on it.
"""

import numpy as np
import scipy.stats
from regions_reference import exact


def get_index(fidx, x, lb1, ub1, lb2=None, ub2=None, right=False):
    lo, hi = (lb1, ub1) if len(fidx) == 1 else (lb2, ub2)
    x = exact(np.asarray(x))
    if right:
        return np.where((lo <= x) & (x <= hi))[0]
    return np.where((lo <= x) & (x < hi))[0]


def get_rule_list(fidx, x, scores, lb1, ub1, lb2=None, ub2=None, right=False):
    idx = get_index(fidx, x, lb1, ub1, lb2, ub2, right)
    value = np.mean(scores[idx]) if len(idx) > 0 else 0
    splits = {"f0": {"lb": lb1, "ub": ub1}}
    if len(fidx) != 1:
        splits["f1"] = {"lb": lb2, "ub": ub2}
    return [{"splits": splits, "values": value, "counts": len(idx)}]


def evaluate_slice(s, x, scores, lb1, ub1, lb2=None, ub2=None, right=False):
    idx = get_index(s.fidx, x, lb1, ub1, lb2, ub2, right)
    if len(idx) == 0:
        return []
    m = np.mean(scores[idx])
    if s._sign * m <= s._sign * s.threshold:
        if len(s.fidx) == 1:
            return [{"lb1": lb1, "ub1": ub1}]
        return [{"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}]
    return []


def consolidate_intervals(s, weak_region, rule_list, x, scores, lbold, ubold, lb1, ub1, lb2, ub2):
    # The pairs straight from the dicts: the same values as pd.DataFrame(weak_region).values,
    # without its conversion of every bound to one common dtype.
    keys = ("lb1", "ub1") if len(s.fidx) == 1 else ("lb2", "ub2")
    intervals = [[r[keys[0]], r[keys[1]]] for r in weak_region]
    sorted_intervals = sorted(intervals, key=lambda t: t[0])
    merged = [list(sorted_intervals[0])]
    for lb, ub in sorted_intervals[1:]:
        if lb <= merged[-1][1]:
            merged[-1][1] = ub if ub > merged[-1][1] else merged[-1][1]
        else:
            merged.append([lb, ub])
    new_region = []
    for lb, ub in merged:
        if lb2 is None:
            n = len(get_index(s.fidx, x, lb, ub, lb2, ub2, right=(ubold == ub)))
            if s.min_support <= n:
                new_region.append({"lb1": max(lb, lbold), "ub1": min(ub, ubold)})
        else:
            n = len(get_index(s.fidx, x, lb1, ub1, lb, ub, right=(ubold == ub)))
            if s.min_support <= n:
                new_region.append(
                    {"lb1": lb1, "ub1": ub1, "lb2": max(lb, lbold), "ub2": min(ub, ubold)}
                )
    exclude, merged_rules = [], []
    for region in new_region:
        members = []
        for p, r in enumerate(rule_list):
            if len(s.fidx) == 1:
                inside = (
                    r["splits"]["f0"]["lb"] >= region["lb1"]
                    and r["splits"]["f0"]["ub"] <= region["ub1"]
                )
            else:
                inside = (
                    r["splits"]["f1"]["lb"] >= region["lb2"]
                    and r["splits"]["f1"]["ub"] <= region["ub2"]
                )
            if inside:
                members.append(r)
                exclude.append(p)
        if not members:
            continue
        key = "f0" if len(s.fidx) == 1 else "f1"
        lower = min(r["splits"][key]["lb"] for r in members)
        upper = max(r["splits"][key]["ub"] for r in members)
        if len(s.fidx) == 1:
            idx = get_index(s.fidx, x, lower, upper, lb2, ub2, right=(ubold == upper))
            splits = {"f0": {"lb": lower, "ub": upper}}
        else:
            idx = get_index(s.fidx, x, lb1, ub1, lower, upper, right=(ubold == upper))
            splits = {"f0": {"lb": lb1, "ub": ub1}, "f1": {"lb": lower, "ub": upper}}
        score = np.mean(scores[idx]) if len(idx) > 0 else 0
        merged_rules.append({"splits": splits, "values": score, "counts": len(idx)})
    merged_rules += [r for p, r in enumerate(rule_list) if p not in exclude]
    return new_region, merged_rules


def _bin_loop(s, x, scores, edges, ubold, rule_list, weak_region, lb1, ub1, lb2, ub2, test=True):
    for i in range(len(edges) - 1):
        if len(s.fidx) == 1:
            lb1, ub1 = edges[i], edges[i + 1]
            right = ubold == ub1
        else:
            lb2, ub2 = edges[i], edges[i + 1]
            right = ubold == ub2
        rule_list += get_rule_list(s.fidx, x, scores, lb1, ub1, lb2, ub2, right=right)
        if test:
            weak_region += evaluate_slice(s, x, scores, lb1, ub1, lb2, ub2, right=right)
    return lb1, ub1, lb2, ub2


def histogram_fit1d(s, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
    rule_list, weak_region = [], []
    lbold, ubold = np.min(x), np.max(x)
    k = min(s.n_bins, len(np.unique(x)))
    edges = np.histogram(x, bins=k, density=False)[1]
    lb1, ub1, lb2, ub2 = _bin_loop(
        s, x, scores, edges, ubold, rule_list, weak_region, lb1, ub1, lb2, ub2
    )
    if not weak_region:
        return weak_region, rule_list, edges
    w, r = consolidate_intervals(
        s, weak_region, rule_list, x, scores, lbold, ubold, lb1, ub1, lb2, ub2
    )
    return w, r, edges


def hdr(s, x, prob, bandwidth=0.1):
    from sklearn.neighbors import KernelDensity
    from scipy.optimize import brentq

    np.random.seed(s.random_state)
    kde = KernelDensity(kernel="gaussian", bandwidth=bandwidth).fit(np.reshape(x, (-1, 1)))
    subx = np.random.choice(np.ravel(x), s.kde_subsample_size).reshape(-1, 1)
    fx = np.exp(kde.score_samples(subx))
    grid = np.linspace(np.min(x) - 5 * bandwidth, np.max(x) + 5 * bandwidth, s.kde_subsample_size)[
        :, np.newaxis
    ]

    def func(v, falpha):
        return np.exp(kde.score_samples(np.asarray(v, dtype=float).reshape(-1, 1))) - falpha

    results, falpha_list = {}, []
    for p in prob:
        if p == 0:
            continue
        falpha = np.quantile(fx, 1 - p / 100)
        rounded = np.round(falpha, 5)
        if rounded in falpha_list:
            continue
        falpha_list.append(rounded)
        fxx = func(grid, falpha)
        if np.all(fxx < 0):
            c = grid[np.argmax(fxx), 0]
            roots = [c - p / falpha / 200, c + p / falpha / 200]
        else:
            index = np.where(fxx[:-1] * fxx[1:] < 0)[0]
            roots = list(grid[:, 0][fxx == 0])
            for i in index:
                roots.append(
                    brentq(
                        lambda v, f: float(func(v, f)[0]),
                        float(grid[i, 0]),
                        float(grid[i + 1, 0]),
                        args=(falpha,),
                    )
                )
        results[p] = np.clip(roots, np.min(x), np.max(x))
    return results, kde


def hdr_fit1d(s, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
    rule_list, weak_region = [], []
    uni = np.unique(x)
    lbold, ubold = np.min(x), np.max(x)
    if len(uni) <= s.n_bins:
        edges = np.histogram(x, bins=min(s.n_bins, len(uni)))[1]
        lb1, ub1, lb2, ub2 = _bin_loop(
            s, x, scores, edges, ubold, rule_list, weak_region, lb1, ub1, lb2, ub2
        )
    else:
        hdr_dict, _ = hdr(s, x, prob=np.linspace(5, 100, 10)[::-1], bandwidth=0.1 * (ubold - lbold))
        edges = np.unique(np.hstack([lbold, ubold, *hdr_dict.values()]))
        lb1, ub1, lb2, ub2 = _bin_loop(
            s, x, scores, edges, ubold, rule_list, weak_region, lb1, ub1, lb2, ub2, test=False
        )
        lower, upper = lbold, ubold
        for item in hdr_dict.values():
            if len(item) != 2:
                continue
            b0, b1 = item[0], item[1]
            for lo, hi in ((b0, b1), (lower, b0), (b1, upper)):
                if len(s.fidx) == 1:
                    lb1, ub1 = lo, hi
                else:
                    lb2, ub2 = lo, hi
                weak_region += evaluate_slice(s, x, scores, lb1, ub1, lb2, ub2, right=(upper == hi))
            lower, upper = b0, b1
    if not weak_region:
        return weak_region, rule_list
    return consolidate_intervals(
        s, weak_region, rule_list, x, scores, np.min(x), np.max(x), lb1, ub1, lb2, ub2
    )


def fit2d(s, x, scores, fit1d):
    weak_region, rule_list_all, bin_stats = [], [], []
    col1, col2 = x[:, 0], x[:, 1]
    k = min(s.n_bins, len(np.unique(col1)))
    edges = np.histogram(col1, bins=k)[1]
    idx = np.digitize(col1, edges[1:-1], right=False)
    for j in range(len(edges) - 1):
        loc = np.where(idx == j)[0]
        lb1 = max(edges[j], col1.min())
        ub1 = min(edges[j + 1], col1.max())
        if len(loc) == 0:
            bin_stats.append({"lb1": lb1, "ub1": ub1, "lb2": np.nan, "ub2": np.nan, "support": 0})
            continue
        c2, sc = col2[loc], scores[loc]
        bin_stats.append(
            {"lb1": lb1, "ub1": ub1, "lb2": c2.min(), "ub2": c2.max(), "support": len(loc)}
        )
        out = fit1d(s, c2, sc, lb1=lb1, ub1=ub1)
        rule_list_all += out[1]
        for region in out[0]:
            region["lb2q"] = scipy.stats.percentileofscore(c2, region["lb2"], kind="strict")
            kind = "weak" if c2.max() == region["ub2"] else "strict"
            region["ub2q"] = scipy.stats.percentileofscore(c2, region["ub2"], kind=kind)
            weak_region.append(region)
    return weak_region, rule_list_all, edges, bin_stats
