"""A plain numpy transcription of pareto_plot's steps (the pairwise front scan, the count order,
the scales and the label placement), returning the pylab calls it would make. Trials with a NaN
score or count take no part, as in velto."""

import numpy as np


def pareto_calls(score, nllms, sign=1, xlim=None, ylim=None, plot_arrow=False, figsize=(6, 4)):
    score = np.ravel(np.array(score)).astype(np.float64)
    nllms = np.ravel(np.array(nllms)).astype(np.float64)
    n = len(score)
    hpo_results = np.vstack([score, nllms]).T
    data = hpo_results * np.array([sign, -1])
    valid = ~np.isnan(data).any(axis=1)
    in_pareto_front = valid.copy()
    for i in range(n):
        if not valid[i]:
            continue
        for j in range(n):
            if valid[j] and (data[j] >= data[i]).all() and (data[j] > data[i]).any():
                in_pareto_front[i] = False
                break
    sort_idx = np.argsort(hpo_results[:, 1])
    reordered = np.hstack([hpo_results, in_pareto_front.reshape(-1, 1)])[sort_idx]
    keep = valid[sort_idx]
    sorted_index = np.arange(n)[sort_idx]
    front = reordered[:, 2].astype(bool)
    calls = [
        ("figure", (), {"figsize": figsize}),
        (
            "scatter",
            (reordered[~front & keep, 0], reordered[~front & keep, 1]),
            {"color": "blue", "alpha": 0.5},
        ),
        ("scatter", (reordered[front, 0], reordered[front, 1]), {"color": "blue", "s": 50}),
        ("plot", (reordered[front, 0], reordered[front, 1]), {"color": "blue", "linewidth": 1}),
    ]
    with np.errstate(all="ignore"):
        xrange = score[valid].max() - score[valid].min() if xlim is None else xlim[1] - xlim[0]
        yrange = nllms[valid].max() - nllms[valid].min() if ylim is None else ylim[1] - ylim[0]
        idx_list = np.where(front)[0]
        locations = reordered[idx_list, :2]
        for i, idx in enumerate(idx_list):
            text = str(sorted_index[idx])
            loc1 = locations[i, 0] + 0.005 * xrange
            loc2 = locations[i, 1] + 0.01 * yrange
            if i >= 1 and plot_arrow:
                dist = (
                    np.abs(locations[i, 0] - locations[:i, 0]) / xrange
                    + np.abs(locations[i, 1] - locations[:i, 1]) / yrange
                )
                if (dist < 0.08).any():
                    u1 = np.random.uniform(0.05, 0.2)
                    u2 = np.random.uniform(0.05, 0.2)
                    loc1 += u1 * (-sign) * xrange
                    loc2 += u2 * yrange
                    calls.append(
                        (
                            "annotate",
                            (text,),
                            {
                                "xy": (locations[i, 0], locations[i, 1]),
                                "xytext": (loc1, loc2),
                                "xycoords": "data",
                                "color": "red",
                                "arrowprops": {"arrowstyle": "->"},
                                "fontsize": 16,
                            },
                        )
                    )
                    continue
            calls.append(
                (
                    "annotate",
                    (text,),
                    {"xy": (loc1, loc2), "xycoords": "data", "color": "red", "fontsize": 16},
                )
            )
    calls += [
        ("xlabel", ("Score",), {}),
        ("ylabel", ("#LLMs",), {}),
        ("xlim", (xlim,), {}),
        ("ylim", (ylim,), {}),
        ("title", ("Bi-objective Pareto Plot",), {}),
        ("show", (), {}),
    ]
    return calls
