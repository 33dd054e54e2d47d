"""Two-feature weak-region figure: velto against a straightforward numpy implementation.

Both draw the same figure (grid 1000, 10^5 test rows, 20 regions) with the same matplotlib calls;
the numpy version computes the region image with masks and an `ix_` block write per region, the
weak shares and the bins as described for the figure. Two workloads: the whole figure, matplotlib's
drawing included, and the figure's own computations with every drawing call replaced by a no-op
sink. Both images must be equal. Timing, peak memory and the output line come from
bench/_harness.py.

    PYTHONPATH=build/dev/python python3 bench/bench_frailscan_weakspot.py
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
from velto.diagnoser import frailscan as fs  # noqa: E402

N_ROWS, GRID, N_REGIONS, REPEATS = 100_000, 1000, 20, 5


def make_inputs():
    rng = np.random.default_rng(7)
    x = rng.normal(size=(N_ROWS, 3))
    scores = (x[:, 0] - 0.5) ** 2 + np.abs(x[:, 1]) + rng.normal(scale=0.1, size=N_ROWS)
    regions = []
    for k in range(N_REGIONS):
        lb1, lb2 = rng.uniform(-2.5, 1.5, size=2)
        regions.append(
            {
                "lb1": lb1,
                "ub1": lb1 + rng.uniform(0.2, 1.2),
                "lb2": lb2,
                "ub2": lb2 + rng.uniform(0.2, 1.2),
            }
        )
    regions[0]["ub1"] = x[:, 0].max()
    return {
        "weak_region_stats": regions,
        "fidx": [0, 1],
        "rule_list": None,
        "x": x,
        "y": x[:, 0],
        "threshold": 1.2 * scores.mean(),
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 10,
        "scores": scores,
        "feature_names": ["a", "b", "c"],
    }


def numpy_figure(
    inp,
    grid=GRID,
    plt=plt,
    LinearSegmentedColormap=LinearSegmentedColormap,
    colormaps=matplotlib.colormaps,
):
    x, (j1, j2) = inp["x"], inp["fidx"]
    c1, c2 = x[:, j1], x[:, j2]
    fig = plt.figure(figsize=(6, 6))
    gs = fig.add_gridspec(2, 2, wspace=0.1, hspace=0.1, height_ratios=[6, 1], width_ratios=[1, 6])
    ax_main = fig.add_subplot(gs[0, 1])
    extent = numpy_region_map(
        ax_main,
        c1,
        c2,
        inp["weak_region_stats"],
        grid,
        -1,
        LinearSegmentedColormap,
        colormaps,
        color="black",
    )
    ax_main.tick_params(labelbottom=False, labelleft=False)
    ax_main.set_title("Weak Regions", fontsize=15)
    fig.add_subplot(ax_main)
    weak = inp["_sign"] * inp["scores"] <= inp["_sign"] * inp["threshold"]
    ax_bottom = fig.add_subplot(gs[1, 1], sharex=ax_main)
    numpy_density_panel(ax_bottom, c1, weak, inp["n_bins"], False, edgecolor="black")
    ax_bottom.set_xlim(extent[:2])
    ax_bottom.set_xlabel(inp["feature_names"][j1])
    ax_bottom.set_yticklabels([])
    ax_bottom.autoscale()
    fig.add_subplot(ax_bottom)
    ax_left = fig.add_subplot(gs[0, 0], sharey=ax_main)
    numpy_density_panel(ax_left, c2, weak, inp["n_bins"], True, edgecolor="black")
    ax_left.set_xticklabels([])
    ax_left.set_ylim(extent[2:])
    ax_left.set_ylabel(inp["feature_names"][j2])
    ax_left.autoscale()
    fig.add_subplot(ax_left)
    gs.tight_layout(fig)
    plt.show()
    return fig


def whole_figure():
    inp = make_inputs()

    def ours():
        plt.close("all")
        fs.WeakspotGraph.plot_weakspot(inp, grid=GRID)
        return plt.gcf()

    def theirs():
        plt.close("all")
        return numpy_figure(inp)

    return Workload(velto=ours, numpy=theirs, repeats=REPEATS)


def computations_only():
    inp = make_inputs()
    sink = Sink()

    def ours():
        saved = fs.plt, fs.LinearSegmentedColormap
        fs.plt, fs.LinearSegmentedColormap = sink, sink
        try:
            fs.WeakspotGraph.plot_weakspot(inp, grid=GRID)
        finally:
            fs.plt, fs.LinearSegmentedColormap = saved
        return sink.images[-1]

    def theirs():
        numpy_figure(inp, plt=sink, LinearSegmentedColormap=sink, colormaps=sink)
        return sink.images[-1]

    return Workload(velto=ours, numpy=theirs, repeats=REPEATS)


def image(result):
    if isinstance(result, np.ndarray):
        return result
    return np.asarray(result.axes[0].images[0].get_array())


def check(name, ours, theirs):
    assert np.array_equal(image(ours), image(theirs)), "images differ: " + name


WORKLOADS = {
    "whole figure": whole_figure,
    "computations only (drawing to a sink)": computations_only,
}


if __name__ == "__main__":
    main(
        __file__,
        WORKLOADS,
        check,
        header=f"two-feature figure: {N_ROWS} rows, grid {GRID}, {N_REGIONS} regions",
    )
