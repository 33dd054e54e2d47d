"""Plain numpy transcription of the region measurement, shared by the tests and bench/.

One boolean mask per region and side, written for clarity, not speed:
- `region_rows`: the rows of a region (lb <= value < ub per analysed feature; the first upper bound
  included when it equals the largest test value of its feature, the second when it equals the
  largest test value of its feature among the test rows inside the first interval, or of the whole
  column; NaN never inside; float32 and float16 values compared with the bounds as float64);
- `measure_regions`: each region's rows, per-sample scores and means on both sides and its gap;
- `gap_order`: the region table's order, largest gap first, ties in their order, NaN gaps last;
- `region_table`: the table the frame returns.
"""

import math

import numpy as np
import pandas as pd


def exact(values):
    """float32 and float16 values as float64, which holds them exactly; anything else as it is.

    numpy would round a Python float bound to a narrower float column's type before comparing.
    """
    narrow = values.dtype.kind == "f" and values.dtype.itemsize < 8
    return values.astype(np.float64) if narrow else values


def inside(values, lb, ub, closed):
    values = exact(values)
    return (lb <= values) & ((values <= ub) if closed else (values < ub))


def closure(test_x, fidx, region):
    """Whether each upper bound is included: (first, second); the second is None with one
    feature."""
    test_x = exact(test_x)
    c1 = fidx[0]
    closed1 = region["ub1"] == np.max(test_x[:, c1])
    if len(fidx) == 1:
        return closed1, None
    c2 = fidx[1]
    local = test_x[inside(test_x[:, c1], region["lb1"], region["ub1"], closed1), c2]
    closed2 = (local.size > 0 and region["ub2"] == np.max(local)) or region["ub2"] == np.max(
        test_x[:, c2]
    )
    return closed1, closed2


def rows_inside(x, fidx, region, closed):
    mask = inside(x[:, fidx[0]], region["lb1"], region["ub1"], closed[0])
    if len(fidx) > 1:
        mask &= inside(x[:, fidx[1]], region["lb2"], region["ub2"], closed[1])
    return np.where(mask)[0]


def region_rows(x, test_x, fidx, region):
    """Positions of the rows of `x` inside `region` over the columns `fidx` (first two used)."""
    return rows_inside(x, fidx, region, closure(test_x, fidx, region))


def side(model, scoring, x, y, rows):
    """(per-sample scores, their mean) of `rows`, taken by position; ([], NaN) without rows."""
    if len(rows) == 0:
        return [], float("nan")
    scores = scoring(np.take(y, rows, axis=0), model.predict(np.take(x, rows, axis=0)))
    return scores, np.mean(scores)


def measure_regions(model, scoring, score_name, train_x, train_y, test_x, test_y, fidx, regions):
    """The measured regions in gap order: each region's own entries, then "#Train", "#Test",
    the test and training scores and means, and "Gap"."""
    stats = []
    for region in regions:
        st = dict(region)
        closed = closure(test_x, fidx, region)
        tr = rows_inside(train_x, fidx, region, closed)
        te = rows_inside(test_x, fidx, region, closed)
        st["#Train"], st["#Test"] = len(tr), len(te)
        st["test_%s All" % score_name], st["test_" + score_name] = side(
            model, scoring, test_x, test_y, te
        )
        st["train_%s All" % score_name], st["train_" + score_name] = side(
            model, scoring, train_x, train_y, tr
        )
        st["Gap"] = st["test_" + score_name] - st["train_" + score_name]
        stats.append(st)
    return [stats[i] for i in gap_order([st["Gap"] for st in stats])]


def gap_order(gaps):
    """Positions sorted by gap, largest first; equal gaps keep their order; NaN last."""
    return sorted(
        range(len(gaps)),
        key=lambda i: (math.isnan(gaps[i]), 0.0 if math.isnan(gaps[i]) else -gaps[i]),
    )


def region_table(stats, feature_names, fidx, score_name):
    names = [str(feature_names[c]) for c in fidx[:2]]
    bounds = [("lb1", "[" + names[0]), ("ub1", names[0] + ")")]
    if len(names) > 1:
        bounds += [("lb2", "[" + names[1]), ("ub2", names[1] + ")")]
    cols = [k for k, _ in bounds] + [
        "#Test",
        "#Train",
        "test_" + score_name,
        "train_" + score_name,
        "Gap",
    ]
    return pd.DataFrame([{k: st[k] for k in cols} for st in stats])[cols].rename(
        columns=dict(bounds)
    )
