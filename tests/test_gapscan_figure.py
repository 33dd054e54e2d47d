"""The gap figure (BaseDetector.global_visualize, OverfitGraph.plot_overfit) and the older
histogram figure (HistogramDetector.global_visualize_deprecated).

The gap figure is the region figure both modules share; these tests check what the two gapscan
entry points set: the rows in which they differ, and that everything else is the same figure."""

import os
import sys

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pytest
from conftest import check_failure_closes_its_figure

from velto.diagnoser import gapscan

sys.path.insert(0, os.path.dirname(__file__))
from test_gapscan_tree import planted  # noqa: E402

INF = float("inf")


def rule(lb, ub, v):
    return {"splits": {"f0": {"lb": lb, "ub": ub}}, "values": v, "counts": 1}


def make_inputs(rng, n=300, two=False, mode="Overfit"):
    x = np.round(rng.uniform(0, 10, size=(n, 3)), 3)
    score_diff = np.where(x[:, 0] < 4, 2.0, 0.1) + rng.normal(0, 0.1, n)
    edges = np.linspace(x[:, 0].min(), x[:, 0].max(), 6)
    rules = [rule(a, b, float(i)) for i, (a, b) in enumerate(zip(edges[:-1], edges[1:]))]
    if two:
        regions = [
            {"lb1": 0.5, "ub1": 4.0, "lb2": 1.0, "ub2": 6.0, "Gap": 2.0},
            {"lb1": 5.0, "ub1": float(x[:, 0].max()), "lb2": 2.0, "ub2": 3.0, "Gap": 1.0},
        ]
        fidx = [0, 1]
    else:
        regions = [
            {"lb1": edges[0], "ub1": edges[2], "Gap": 2.5},
            {"lb1": edges[3], "ub1": edges[5], "Gap": 1.5},
        ]
        fidx = [0]
    return {
        "detected_region_stats": regions,
        "fidx": fidx,
        "rule_list": rules,
        "x": x,
        "y": x[:, 0] + rng.normal(size=n),
        "threshold": 1.0,
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 4,
        "score_diff": score_diff,
        "mode": mode,
        "feature_names": ["a", "b", "c"],
    }


def detector_from(inputs):
    d = gapscan.HistogramDetector.__new__(gapscan.HistogramDetector)
    for k, v in inputs.items():
        setattr(d, k, v)
    return d


def draw(inputs, source, **kw):
    if source == "detector":
        out = detector_from(inputs).global_visualize(**kw)
    else:
        out = gapscan.OverfitGraph.plot_overfit(dict(inputs, key="overfit_plot"), **kw)
    return out, (plt.gcf() if plt.get_fignums() else None)


def bar_heights(ax, horizontal=False):
    return np.array([p.get_width() if horizontal else p.get_height() for p in ax.patches])


# ---------------------------------------------------------------- entry


@pytest.mark.parametrize(
    "render",
    [
        lambda inputs: detector_from(inputs).global_visualize(),
        gapscan.OverfitGraph.plot_overfit,
    ],
    ids=["detector", "record"],
)
@pytest.mark.parametrize(
    "mode, text", [("Overfit", "No Overfit regions detected."), (None, "No None regions detected.")]
)
def test_no_region_returns_the_mode_text_without_a_figure(render, mode, text):
    out = render({"detected_region_stats": [], "mode": mode})
    assert out == text and plt.get_fignums() == []


@pytest.mark.parametrize("source, error", [("detector", AttributeError), ("record", KeyError)])
@pytest.mark.parametrize("missing", ["x", "threshold", "score_diff", "feature_names", "rule_list"])
def test_missing_input_fails_before_any_figure(rng, source, error, missing):
    inputs = make_inputs(rng)
    del inputs[missing]
    with pytest.raises(error, match=missing):
        draw(inputs, source)
    assert plt.get_fignums() == []


def test_a_weakspot_record_fails_at_once():
    with pytest.raises(KeyError, match="detected_region_stats"):
        gapscan.OverfitGraph.plot_overfit({"key": "weakspot_plot", "weak_region_stats": [1]})


@pytest.mark.parametrize("source, size", [("detector", (6, 5)), ("record", (6, 6))])
def test_default_figure_sizes(rng, source, size):
    out, fig = draw(make_inputs(rng), source, grid=20)
    assert out is None and tuple(fig.get_size_inches()) == size


# ---------------------------------------------------------------- one-feature view


@pytest.mark.parametrize("source, black, alpha", [("detector", True, 0.8), ("record", False, None)])
def test_one_feature_view_presets(rng, source, black, alpha):
    inputs = make_inputs(rng, mode="Underfit")
    # A grey default shows which preset colours the label black.
    with plt.rc_context({"axes.labelcolor": "grey"}):
        _, fig = draw(inputs, source, grid=100)
    ax_main, ax_bottom = fig.axes[:2]
    assert ax_main.get_title() == "Underfit Regions" and ax_main.title.get_fontsize() == 15
    assert ax_main.get_ylabel() == "MSE Gap"
    assert matplotlib.colors.same_color(ax_main.yaxis.label.get_color(), "black") == black
    col = inputs["x"][:, 0]
    ygrid = fig.axes[0].lines[0].get_ydata()
    regions = inputs["detected_region_stats"][: len(ax_main.texts)]
    assert [t.xy for t in ax_main.texts] == [
        (
            item["lb1"] + 0.6 * (item["ub1"] - item["lb1"]) - 0.01 * (col.max() - col.min()),
            item["Gap"] + 0.05 * (ygrid.max() - ygrid.min()),
        )
        for item in regions
    ]
    # Ten bins however many the detector used; flagged bars outlined, at the preset's alpha.
    density, bins = np.histogram(col, bins=10, density=True)
    heights = bar_heights(ax_bottom)
    np.testing.assert_array_equal(heights[:10], density)
    flagged = ax_bottom.patches[10]
    assert flagged.get_alpha() == alpha
    assert matplotlib.colors.same_color(flagged.get_edgecolor()[:3], "black")
    flags = -inputs["score_diff"] <= -inputs["threshold"]
    share = [
        flags[(col >= a) & ((col < b) if i < 9 else (col <= b))].mean()
        for i, (a, b) in enumerate(zip(bins[:-1], bins[1:]))
    ]
    np.testing.assert_allclose(heights[10:], density * np.array(share), rtol=1e-15)


def test_rule_without_f0_and_none_rules_draw_the_documented_curve(rng):
    inputs = make_inputs(rng)
    inputs["rule_list"] = [{"splits": {}, "values": 0.7, "counts": 3}]
    _, fig = draw(inputs, "record", grid=30)
    np.testing.assert_array_equal(fig.axes[0].lines[0].get_ydata(), np.full(30, 0.7))
    plt.close("all")
    inputs["rule_list"] = None
    _, fig = draw(inputs, "detector", grid=30)
    np.testing.assert_array_equal(fig.axes[0].lines[0].get_ydata(), np.zeros(30))


def test_constant_column_draws_one_bar_of_width_one(rng):
    inputs = make_inputs(rng)
    inputs["x"] = inputs["x"].copy()
    inputs["x"][:, 0] = 3.0
    inputs["detected_region_stats"] = [{"lb1": 3.0, "ub1": 3.0, "Gap": 2.0}]
    _, fig = draw(inputs, "detector", grid=10)
    bars = fig.axes[1].patches
    assert len(bars) == 2 and bars[0].get_width() == 1.0


# ---------------------------------------------------------------- two-feature view


def reference_image(x, regions, grid, background):
    c1, c2 = x[:, 0], x[:, 1]
    img = background + np.zeros((grid, grid))
    x1 = np.linspace(c1.min(), c1.max(), grid)
    x2 = np.linspace(c2.min(), c2.max(), grid)
    for idx, item in enumerate(regions):
        closed1 = item["ub1"] == c1.max()
        inside = (c1 >= item["lb1"]) & ((c1 <= item["ub1"]) if closed1 else (c1 < item["ub1"]))
        loc1 = np.where(
            (x1 >= item["lb1"]) & ((x1 <= item["ub1"]) if closed1 else (x1 < item["ub1"]))
        )[0]
        top = c2[inside].max() if inside.any() else c2.max()
        loc2 = np.where(
            (x2 >= item["lb2"])
            & ((x2 <= item["ub2"]) if item["ub2"] == top else (x2 < item["ub2"]))
        )[0]
        img[np.ix_(loc1, loc2)] = idx % 5 + 1
    return img.T[::-1]


@pytest.mark.parametrize(
    "source, background, left_bins", [("detector", 0.0, 10), ("record", -1.0, 4)]
)
def test_two_feature_view_presets(rng, source, background, left_bins):
    inputs = make_inputs(rng, two=True)
    # A region whose second bound is the local top of its first interval: its row is painted.
    inside = (inputs["x"][:, 0] >= 0.5) & (inputs["x"][:, 0] < 4.0)
    inputs["detected_region_stats"][0]["ub2"] = float(inputs["x"][inside, 1].max())
    _, fig = draw(inputs, source, grid=60)
    ax_main, ax_bottom, ax_left = fig.axes
    image = ax_main.images[0].get_array()
    np.testing.assert_array_equal(
        image, reference_image(inputs["x"], inputs["detected_region_stats"], 60, background)
    )
    assert ax_main.get_title() == "Overfit Regions"
    assert all(
        matplotlib.colors.same_color(t.get_color(), plt.rcParams["text.color"])
        for t in ax_main.texts
    )
    # Marginals: ten bins below; the record's left panel takes its "n_bins". No edges, no alpha.
    assert len(ax_bottom.patches) == 20 and len(ax_left.patches) == 2 * left_bins
    marked = ax_bottom.patches[10:] + ax_left.patches[left_bins:]
    assert {(p.get_alpha(), p.get_edgecolor()[3]) for p in marked} <= {(None, 0)}
    assert ax_bottom.get_xlabel() == "a" and ax_left.get_ylabel() == "b"
    assert ax_main.get_shared_x_axes().joined(ax_main, ax_bottom)
    assert ax_main.get_shared_y_axes().joined(ax_main, ax_left)


def test_detector_and_record_draw_the_same_figure_but_the_preset_rows(rng):
    inputs = make_inputs(rng, two=True)
    inputs["n_bins"] = 10
    _, fig_d = draw(inputs, "detector", grid=40, figsize=(6, 6))
    _, fig_r = draw(inputs, "record", grid=40, figsize=(6, 6))
    img_d = fig_d.axes[0].images[0].get_array()
    img_r = fig_r.axes[0].images[0].get_array()
    # The map's background is the one row in which the two differ here.
    np.testing.assert_array_equal(np.where(img_d == 0, -1, img_d), img_r)
    np.testing.assert_equal(
        [bar_heights(a) for a in fig_d.axes[1:]], [bar_heights(b) for b in fig_r.axes[1:]]
    )
    assert [t.xy for t in fig_d.axes[0].texts] == [t.xy for t in fig_r.axes[0].texts]


def test_figures_are_shown_through_the_modules_plt(rng, monkeypatch):
    calls = []
    monkeypatch.setattr(gapscan.plt, "show", lambda: calls.append(len(plt.get_fignums())))
    detector_from(make_inputs(rng)).global_visualize(grid=10)
    gapscan.OverfitGraph.plot_overfit(make_inputs(rng, two=True), grid=10)
    assert calls == [1, 2]


# ---------------------------------------------------------------- older figure


def fitted_histogram(rng, fnames, constant=False):
    model, train_x, train_y, test_x, test_y = planted(rng, n=800)
    if constant:
        train_x[:, 0] = test_x[:, 0] = 3.0
    d = gapscan.HistogramDetector(model, min_support=10, threshold=0.0)
    d.fit(train_x, train_y, test_x, test_y, fnames)
    return d


def test_older_figure_one_feature_colours_the_kept_regions(rng):
    d = fitted_histogram(rng, ["X0"])
    assert d.detected_region_stats
    assert d.global_visualize_deprecated(grid=5, plot_response=True) is None
    ax = plt.gcf().axes[0]
    col = d.x[:, 0]
    edges = np.hstack([col.min(), d.bins1d[1:-1], col.max()])
    # A bin is red where a kept region spans it, edge to edge.
    stats = d.detected_region_stats
    assert {(item["lb1"] in edges, item["ub1"] in edges) for item in stats} == {(True, True)}
    bin_starts = edges[:-1]
    red = np.zeros(len(bin_starts), bool) | np.any(
        [
            (bin_starts >= item["lb1"]) & (bin_starts < item["ub1"])
            for item in d.detected_region_stats
        ],
        axis=0,
    )
    colours = [matplotlib.colors.same_color(p.get_facecolor(), "red") for p in ax.patches]
    assert colours == list(red)
    assert ax.get_ylabel() == "Counts" and ax.get_xlabel() == "X0"
    assert ax.get_title() == "Overfit Regions"


def test_older_figure_constant_feature_bar_stays_blue(rng):
    d = fitted_histogram(rng, ["X0"], constant=True)
    assert d.detected_region_stats
    d.global_visualize_deprecated()
    (bar,) = plt.gcf().axes[0].patches
    assert matplotlib.colors.same_color(bar.get_facecolor(), "blue")


def test_older_figure_two_features_bands(rng):
    d = fitted_histogram(rng, ["X0", "X1"])
    assert d.detected_region_stats
    d.global_visualize_deprecated()
    ax = plt.gcf().axes[0]
    bands = [c for c in ax.collections if matplotlib.colors.same_color(c.get_facecolor()[0], "red")]
    assert len(bands) == len(d.detected_region_stats)
    assert ax.get_ylabel() == "" and ax.get_title() == "Overfit Regions"


def test_older_figure_without_regions_returns_the_text(rng):
    d = detector_from({"detected_region_stats": [], "mode": "Underfit"})
    assert d.global_visualize_deprecated() == "No Underfit regions detected."
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- a call that fails part-way


def record_without_ub2(rng):
    inputs = make_inputs(rng, two=True)
    regions = [{k: v for k, v in r.items() if k != "ub2"} for r in inputs["detected_region_stats"]]
    return gapscan.OverfitGraph.plot_overfit(dict(inputs, detected_region_stats=regions), grid=20)


# Each call fails once its figure is open: on an input read while drawing, or in numpy or the
# smoother.
FAILING_CALLS = {
    "response-of-other-rows": (
        lambda rng: detector_from({**make_inputs(rng), "y": np.zeros(3)}).global_visualize(
            grid=20, plot_response=True
        ),
        ValueError,
        "same length",
    ),
    "map-region-without-ub2": (record_without_ub2, KeyError, "ub2"),
    "left-panel-of-no-bins": (
        lambda rng: gapscan.OverfitGraph.plot_overfit({**make_inputs(rng, two=True), "n_bins": 0}),
        ValueError,
        "bins",
    ),
    "histogram-without-edges": (
        lambda rng: detector_from(make_inputs(rng)).global_visualize_deprecated(),
        AttributeError,
        "bins1d",
    ),
    "histogram-pair-without-bin-records": (
        lambda rng: detector_from(
            {**make_inputs(rng, two=True), "bins1d": np.linspace(0, 10, 5)}
        ).global_visualize_deprecated(),
        AttributeError,
        "bin_stats",
    ),
}


@pytest.mark.parametrize("call, error, match", FAILING_CALLS.values(), ids=FAILING_CALLS.keys())
def test_a_call_that_fails_part_way_closes_its_figure_and_no_other(rng, call, error, match):
    check_failure_closes_its_figure(lambda: call(rng), error, match)
