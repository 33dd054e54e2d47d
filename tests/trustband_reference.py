"""Straightforward numpy transcription of the conformal module's steps.

Vectorised where numpy can; Python loops only for the ragged prediction sets and the per-label
counts. Used by the tests (as the expected result on random data) and by bench/bench_trustband.py
(as the baseline). Nothing here touches a velto object.
"""

import math
from collections import Counter

import numpy as np
import pandas as pd


def conformal_level(alpha, n):
    """(1 - alpha)(n + 1)/n in this order, capped at 1."""
    return min(((1 - alpha) * (n + 1)) / n, 1.0)


# ---- regressor ------------------------------------------------------------------------------


def regressor_scores(calib_y, pred_calib, lower, upper):
    r = np.ravel(calib_y) - np.ravel(pred_calib)
    return np.maximum(r - np.ravel(upper), np.ravel(lower) - r)


def regressor_q(scores, alpha):
    return np.quantile(scores, conformal_level(alpha, len(scores)))


def band(pred, lower, upper, q):
    pred = np.ravel(pred)
    return (pred + np.ravel(lower)) - q, pred, (pred + np.ravel(upper)) + q


def evaluate(low, up, y):
    """(coverage, width, uncover) of a band: covered iff low <= y <= up."""
    y = np.ravel(y)
    covered = (low <= y) & (y <= up)
    return covered.sum() / len(y), np.maximum(0, up - low), np.where(~covered)[0]


def number_text(v):
    return "{}".format(float(np.round(v, 6)))


# ---- classifier -----------------------------------------------------------------------------


def ordered(prob):
    """Classes by descending probability, ties by descending position: a stable sort reversed."""
    order = np.argsort(prob, axis=1, kind="stable")[:, ::-1]
    return order, np.take_along_axis(prob, order, axis=1)


def classifier_fit(calib_prob, calib_pos, test_prob, alpha):
    """(q, max_test, sets, test_sorted_index, test_sorted_value)."""
    n = len(calib_pos)
    order, values = ordered(calib_prob)
    place = np.argmax(order == np.asarray(calib_pos)[:, None], axis=1)
    scores = np.cumsum(values, axis=1)[np.arange(n), place]
    q = np.quantile(scores, conformal_level(alpha, n))
    test_order, test_values = ordered(test_prob)
    k = test_prob.shape[1]
    reach = np.cumsum(test_values, axis=1) >= q
    ends = np.where(reach.any(axis=1), reach.argmax(axis=1), k - 1)
    max_test = test_prob.max()
    if q >= max_test:
        sets = [list(range(k)) for _ in range(len(test_prob))]
    else:
        sets = []
        for row, end in zip(test_order, ends):
            s = row[: end + 1].tolist()
            sets.append([0, 1] if s == [1, 0] else s)
    return q, max_test, sets, test_order, test_values


def set_statistics(q, max_test, sets, test_y):
    """The attributes and the record of the classifier's set statistics, as plain values."""
    labels = np.unique(test_y)
    full = q >= max_test
    distinct = sorted({tuple(s) for s in sets})
    label_list = [str(list(s)) for s in distinct] if full else [list(s) for s in distinct]
    pairs = Counter((y, tuple(s)) for y, s in zip(np.ravel(test_y).tolist(), sets))
    class_conf = {lab: {} for lab in labels}
    rows = []
    for lab in labels:
        for s in distinct:
            count = pairs.get((lab.item(), s))
            if count:
                class_conf[lab][str(list(s))] = count
                rows.append([lab, "{" + str(list(s))[1:-1] + "}", count])
    sizes = np.array([len(s) for s in sets])
    size_values, size_counts = np.unique(sizes, return_counts=True)
    covered = sum(y in s for y, s in zip(np.ravel(test_y).tolist(), sets))
    table = pd.DataFrame(rows, columns=["True", "Pred", "Count"])
    table["Pred"] = table["Pred"].astype(object)
    return {
        "label_list": label_list,
        "class_conf": class_conf,
        "coverage": covered / len(test_y),
        "width": 1 - np.mean(1 / sizes),
        "data": table,
        "hue_order": hue_order(list(table["Pred"])),
        "number of class": size_values,
        "sample count": size_counts,
    }


def hue_order(texts):
    seen = list(dict.fromkeys(texts))
    if len(seen) == 2 and seen[0] == "{0, 1}":
        return [seen[1], seen[0]]
    if len(seen) >= 3:
        return sorted(seen, key=lambda t: (t.count(",") + 1, t))
    return seen


# ---- views ----------------------------------------------------------------------------------


def calculate_psi(expected, actual):
    e = np.asarray(expected, dtype=np.float64)
    a = np.asarray(actual, dtype=np.float64)
    e, a = e[np.isfinite(e)], a[np.isfinite(a)]
    if len(e) == 0 or len(a) == 0:
        return float("nan")
    edges = np.unique(np.quantile(e, np.arange(1, 10) / 10))
    k = len(edges) + 1
    pe = np.bincount(np.searchsorted(edges, e, side="left"), minlength=k) / len(e)
    pa = np.bincount(np.searchsorted(edges, a, side="left"), minlength=k) / len(a)
    psi = 0.0
    for x, y in zip(np.maximum(pa, 1e-4), np.maximum(pe, 1e-4)):
        psi += (x - y) * math.log(x / y)
    return psi


def psi_view(x, uncover, width, names, ratio, psi=calculate_psi):
    """(kept feature positions, their PSI values) of the distribution-shift view."""
    x = np.asarray(x)
    n = len(x)
    inside = np.setdiff1d(np.arange(n), uncover)
    wide = np.where(width >= ratio * np.mean(width))[0]
    reference = np.union1d(inside, wide)
    values = [psi(x[reference, j], x[uncover, j]) for j in range(len(names))]
    kept = sorted(range(len(values)), key=lambda j: (math.isnan(values[j]), -values[j]))[:10]
    return kept, np.round(np.array([values[j] for j in kept], dtype=float), 4)


def bin_masks(values, edges):
    """One mask per bin of the width curve: e[i] < v <= e[i + 1], the first bin also v == e[0],
    the last bin every v above its lower edge (its computed upper edge may round below the
    largest value)."""
    bins = len(edges) - 1
    masks = []
    for i in range(bins):
        mask = (edges[i] < values) & ((values <= edges[i + 1]) | (i == bins - 1))
        if i == 0:
            mask |= values == edges[0]
        masks.append(mask)
    return masks


def marginal(values, width, uncover, bins, threshold_ratio):
    """The width curve with one mask per bin: (avg_x, avg_width, threshold, table)."""
    lo, hi = np.nanmin(values), np.nanmax(values)
    r = hi - lo
    overall = np.mean(width)
    edges = [lo + ((i * r) / bins) for i in range(bins + 1)]
    avg_x, avg_width = [], []
    for i, mask in enumerate(bin_masks(values, edges)):
        w = np.mean(width[mask]) if mask.any() else overall
        avg_x += [edges[i], edges[i + 1]]
        avg_width += [w, w]
    types = np.full(len(values), "Inside coverage ", dtype=object)
    types[uncover] = "Outside coverage"
    table = pd.DataFrame(
        {"data_": np.asarray(values, dtype=np.float64), "type_": pd.Series(types, dtype=object)}
    )
    return avg_x, avg_width, threshold_ratio * overall, table
