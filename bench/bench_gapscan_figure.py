"""The gap figure drawn from an "overfit_plot" record: velto against a numpy implementation.

On records of 10^5 test rows: the two-feature view (grid 1000, 20 regions, one reaching the
column maximum) and the one-feature view (30 rules). The numpy versions follow the steps of the
figure with masks per rule and per region, `np.unique`, `np.histogram` and `binned_statistic`,
and make the same matplotlib calls. Two workloads per view: the figure's own computations, with
every drawing call replaced by a sink (the images, curves and bar heights are checked equal), and
the whole figure, matplotlib included. Timing, peak memory and the output line come from
bench/_harness.py.

    PYTHONPATH=build/dev/python python3 bench/bench_gapscan_figure.py
"""

import os
import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import LinearSegmentedColormap  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _harness import Workload, main  # noqa: E402
from figure_bench import Sink, numpy_density_panel, numpy_region_map  # noqa: E402
from velto.diagnoser import gapscan  # noqa: E402

N_ROWS, GRID, N_REGIONS, N_RULES, REPEATS = 100_000, 1000, 20, 30, 5


def make_record(two):
    rng = np.random.default_rng(7)
    x = rng.normal(size=(N_ROWS, 3))
    score_diff = (x[:, 0] - 0.5) ** 2 + np.abs(x[:, 1]) + rng.normal(scale=0.1, size=N_ROWS) - 1
    record = {
        "key": "overfit_plot",
        "fidx": [0, 1] if two else [0],
        "x": x,
        "y": x[:, 0],
        "threshold": 0.5,
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 10,
        "score_diff": score_diff,
        "mode": "Overfit",
        "feature_names": ["a", "b", "c"],
    }
    if two:
        regions = []
        for _ in range(N_REGIONS):
            lb1, lb2 = rng.uniform(-2.5, 1.5, size=2)
            regions.append(
                {
                    "lb1": lb1,
                    "ub1": lb1 + rng.uniform(0.2, 1.2),
                    "lb2": lb2,
                    "ub2": lb2 + rng.uniform(0.2, 1.2),
                    "Gap": 1.0,
                }
            )
        regions[0]["ub1"] = x[:, 0].max()
        record["rule_list"] = None
    else:
        edges = np.linspace(x[:, 0].min(), x[:, 0].max(), N_RULES + 1)
        rules = [
            {"splits": {"f0": {"lb": a, "ub": b}}, "values": float(np.sin(i)), "counts": 1}
            for i, (a, b) in enumerate(zip(edges[:-1], edges[1:]))
        ]
        record["rule_list"] = rules
        regions = [
            {"lb1": edges[i], "ub1": edges[i + 1], "Gap": float(np.sin(i))}
            for i in range(0, N_RULES, 3)
        ]
    record["detected_region_stats"] = regions
    return record


def numpy_one_feature(rec, grid=GRID, plt=plt, figsize=(6, 6)):
    x, j = rec["x"], rec["fidx"][0]
    col = x[:, j]
    xgrid = np.linspace(np.min(col), np.max(col), grid)
    ygrid = np.zeros(grid)
    for rule in rec["rule_list"]:
        lb, ub = rule["splits"]["f0"]["lb"], rule["splits"]["f0"]["ub"]
        if ub == np.max(col):
            loc = np.where((xgrid >= lb) & (xgrid <= ub))[0]
        else:
            loc = np.where((xgrid >= lb) & (xgrid < ub))[0]
        ygrid[loc] = rule["values"]
    threshold = rec["threshold"]
    lo, hi = min(np.min(ygrid), threshold), max(np.max(ygrid), threshold)
    fig = plt.figure(figsize=figsize)
    gs = fig.add_gridspec(2, 1, wspace=0.1, hspace=0.1, height_ratios=[2, 1])
    ax_main = fig.add_subplot(gs[0, 0])
    ax_main.plot(xgrid, ygrid, linewidth=1, color="black")
    ax_main.axhline(threshold, linestyle="--", linewidth=0.5, color="red")
    ax_main.tick_params(axis="x", labelbottom=False)
    ax_main.set_ylabel(rec["score_name"] + " Gap")
    ax_main.set_title(str(rec["mode"]) + " Regions", fontsize=15)
    ax_bottom = fig.add_subplot(gs[1, 0], sharex=ax_main)
    flags = rec["_sign"] * rec["score_diff"] <= rec["_sign"] * threshold
    numpy_density_panel(ax_bottom, col, flags, 10, False, edgecolor="black")
    ax_bottom.set_xlabel(rec["feature_names"][j])
    ax_bottom.set_ylabel("Density")
    ax_bottom.legend(["Below threshold", "Above threshold"], fontsize=8)
    ax_bottom.autoscale()
    ax_main.set_ylim(lo - 0.15 * (hi - lo) - 1e-4, hi + 0.15 * (hi - lo) + 1e-4)
    for idx, item in enumerate(rec["detected_region_stats"]):
        ax_main.annotate(
            str(idx),
            (
                item["lb1"]
                + 0.6 * (item["ub1"] - item["lb1"])
                - 0.01 * (np.max(col) - np.min(col)),
                item["Gap"] + 0.05 * (np.max(ygrid) - np.min(ygrid)),
            ),
            color="red",
        )
    gs.tight_layout(fig)
    plt.show()
    return fig


def numpy_two_feature(
    rec,
    grid=GRID,
    plt=plt,
    LinearSegmentedColormap=LinearSegmentedColormap,
    colormaps=matplotlib.colormaps,
    figsize=(6, 6),
):
    x, (j1, j2) = rec["x"], rec["fidx"]
    c1, c2 = x[:, j1], x[:, j2]
    fig = plt.figure(figsize=figsize)
    gs = fig.add_gridspec(2, 2, wspace=0.1, hspace=0.1, height_ratios=[6, 1], width_ratios=[1, 6])
    ax_main = fig.add_subplot(gs[0, 1])
    extent = numpy_region_map(
        ax_main, c1, c2, rec["detected_region_stats"], grid, -1, LinearSegmentedColormap, colormaps
    )
    ax_main.tick_params(labelbottom=False, labelleft=False)
    ax_main.set_title(str(rec["mode"]) + " Regions", fontsize=15)
    flags = rec["_sign"] * rec["score_diff"] <= rec["_sign"] * rec["threshold"]
    ax_bottom = fig.add_subplot(gs[1, 1], sharex=ax_main)
    numpy_density_panel(ax_bottom, c1, flags, 10, False)
    ax_bottom.set_xlim(extent[:2])
    ax_bottom.set_xlabel(rec["feature_names"][j1])
    ax_bottom.set_yticklabels([])
    ax_bottom.autoscale()
    ax_left = fig.add_subplot(gs[0, 0], sharey=ax_main)
    numpy_density_panel(ax_left, c2, flags, rec["n_bins"], True)
    ax_left.set_xticklabels([])
    ax_left.set_ylim(extent[2:])
    ax_left.set_ylabel(rec["feature_names"][j2])
    ax_left.autoscale()
    gs.tight_layout(fig)
    plt.show()
    return fig


def computations(two):
    """Both versions with the drawing calls sent to a sink; each returns its sink."""

    def setup():
        rec = make_record(two)

        def ours():
            sink = Sink()
            saved = gapscan.plt, gapscan.LinearSegmentedColormap
            gapscan.plt, gapscan.LinearSegmentedColormap = sink, sink
            try:
                gapscan.OverfitGraph.plot_overfit(rec, grid=GRID)
            finally:
                gapscan.plt, gapscan.LinearSegmentedColormap = saved
            return sink

        def theirs():
            sink = Sink()
            if two:
                numpy_two_feature(rec, plt=sink, LinearSegmentedColormap=sink, colormaps=sink)
            else:
                numpy_one_feature(rec, plt=sink)
            return sink

        return Workload(velto=ours, numpy=theirs, repeats=REPEATS)

    return setup


def whole_figure(two):
    def setup():
        rec = make_record(two)

        def ours():
            plt.close("all")
            gapscan.OverfitGraph.plot_overfit(rec, grid=GRID)

        def theirs():
            plt.close("all")
            (numpy_two_feature if two else numpy_one_feature)(rec)

        return Workload(velto=ours, numpy=theirs, repeats=REPEATS)

    return setup


def check(name, ours, theirs):
    if ours is None:
        return
    if ours.images:
        assert np.array_equal(ours.images[-1], theirs.images[-1]), "images differ: " + name
    else:
        assert np.array_equal(ours.curves[-1], theirs.curves[-1]), "curves differ: " + name
    assert len(ours.bars) == len(theirs.bars) == (4 if ours.images else 2)
    for a, b in zip(ours.bars, theirs.bars):
        assert np.array_equal(a, b, equal_nan=True), "bars differ: " + name


WORKLOADS = {
    f"two features, {N_REGIONS} regions: computations": computations(True),
    "  whole figure": whole_figure(True),
    f"one feature, {N_RULES} rules: computations": computations(False),
    "  whole figure ": whole_figure(False),
}


if __name__ == "__main__":
    main(__file__, WORKLOADS, check, header=f"gap figure from a record: {N_ROWS} rows, grid {GRID}")
