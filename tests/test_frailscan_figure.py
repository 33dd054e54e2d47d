"""The weak-region figure: BaseSlicing.global_visualize and WeakspotGraph.plot_weakspot.

The figure is drawn from hand-built inputs (a slicer's attributes or a record), so these tests do
not depend on any search. Expected curves and images come from a straightforward numpy
implementation of the same steps (masks per rule and per region).
"""

import warnings

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pytest
from conftest import check_failure_closes_its_figure
from regions_reference import exact
from sklearn.exceptions import NotFittedError
from sklearn.tree import DecisionTreeRegressor

from velto.diagnoser import frailscan as fs

INF = float("inf")
INPUTS = (
    "weak_region_stats",
    "fidx",
    "rule_list",
    "x",
    "y",
    "threshold",
    "score_name",
    "_sign",
    "n_bins",
    "scores",
    "feature_names",
)


# ---------------------------------------------------------------- fixtures and references


def make_inputs(rng, n=400, two=False):
    x = np.round(rng.normal(size=(n, 3)), 3)
    scores = x[:, 0] ** 2 + 0.3 * np.abs(x[:, 1])
    edges = np.linspace(x[:, 0].min(), x[:, 0].max(), 9)
    rules = []
    for lb, ub in zip(edges[:-1], edges[1:]):
        sel = (x[:, 0] >= lb) & (x[:, 0] < ub)
        rules.append(
            {
                "splits": {"f0": {"lb": lb, "ub": ub}},
                "values": scores[sel].mean() if sel.any() else 0,
                "counts": int(sel.sum()),
            }
        )
    if two:
        regions = [
            {"lb1": -1.0, "ub1": 0.5, "lb2": -0.5, "ub2": 1.0, "test_MSE": 2.0},
            {"lb1": 0.0, "ub1": float(x[:, 0].max()), "lb2": -2.0, "ub2": 0.0, "test_MSE": 1.5},
            {"lb1": -2.0, "ub1": -1.0, "lb2": 0.5, "ub2": 2.5, "test_MSE": 1.0},
        ]
        fidx = [0, 1]
    else:
        regions = [
            {"lb1": edges[0], "ub1": edges[2], "test_MSE": 4.0},
            {"lb1": edges[6], "ub1": edges[8], "test_MSE": 3.0},
        ]
        fidx = [0]
    return {
        "weak_region_stats": regions,
        "fidx": fidx,
        "rule_list": rules,
        "x": x,
        "y": 2 * x[:, 0] + rng.normal(size=n),
        "threshold": 1.2 * float(scores.mean()),
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 10,
        "scores": scores,
        "feature_names": ["a", "b", "c"],
    }


def slicer_from(inputs, cls=fs.BaseSlicing):
    s = cls.__new__(cls)
    for k, v in inputs.items():
        setattr(s, k, v)
    return s


def draw(inputs, source, **kw):
    if source == "slicer":
        out = slicer_from(inputs).global_visualize(**kw)
    else:
        out = fs.WeakspotGraph.plot_weakspot(dict(inputs, key="weakspot_plot"), **kw)
    return out, (plt.gcf() if plt.get_fignums() else None)


def reference_curve(col, rules, grid):
    # The grid is spaced in the column's own type; its points and the maximum meet the bounds
    # exactly (float32 and float16 values as float64).
    xgrid = exact(np.linspace(np.min(col), np.max(col), grid))
    top = np.max(exact(col))
    ygrid = np.zeros(grid)
    for rule in rules or []:
        f0 = rule["splits"].get("f0", {"lb": -INF, "ub": INF})
        lb, ub = f0["lb"], f0["ub"]
        if ub == top:
            loc = np.where((xgrid >= lb) & (xgrid <= ub))[0]
        else:
            loc = np.where((xgrid >= lb) & (xgrid < ub))[0]
        ygrid[loc] = rule["values"]
    return xgrid, ygrid


def reference_map(x, fidx, regions, grid):
    c1, c2 = x[:, fidx[0]], x[:, fidx[1]]
    img = -1 + np.zeros((grid, grid))
    x1 = exact(np.linspace(c1.min(), c1.max(), grid))
    x2 = exact(np.linspace(c2.min(), c2.max(), grid))
    c1, c2 = exact(c1), exact(c2)
    labels = []
    for idx, item in enumerate(regions):
        if item["ub1"] == c1.max():
            loc1 = np.where((x1 >= item["lb1"]) & (x1 <= item["ub1"]))[0]
            loc11 = np.where((c1 >= item["lb1"]) & (c1 <= item["ub1"]))[0]
        else:
            loc1 = np.where((x1 >= item["lb1"]) & (x1 < item["ub1"]))[0]
            loc11 = np.where((c1 >= item["lb1"]) & (c1 < item["ub1"]))[0]
        top = c2[loc11].max() if loc11.size else c2.max()
        if item["ub2"] == top:
            loc2 = np.where((x2 >= item["lb2"]) & (x2 <= item["ub2"]))[0]
        else:
            loc2 = np.where((x2 >= item["lb2"]) & (x2 < item["ub2"]))[0]
        img[np.ix_(loc1, loc2)] = idx % 5 + 1
        with np.errstate(invalid="ignore"):
            m1 = loc1.mean() if loc1.size else np.nan
            m2 = loc2.mean() if loc2.size else np.nan
        labels.append(((m1 - 0.010 * grid) / grid, (m2 - 0.015 * grid) / grid))
    return img.T[::-1], labels


def axes_of(fig):
    """The figure's axes by role: main panel first, then the panels, then twin axes."""
    return fig.axes


def label_positions(regions, col, ygrid):
    """Where numpy's arithmetic puts each region's label over the curve."""
    return [
        (
            item["lb1"] + 0.55 * (item["ub1"] - item["lb1"]) - 0.01 * (np.max(col) - np.min(col)),
            item["test_MSE"] + 0.02 * (np.max(ygrid) - np.min(ygrid)),
        )
        for item in regions
    ]


# ---------------------------------------------------------------- entry


def slicer_without_regions():
    s = fs.BaseSlicing.__new__(fs.BaseSlicing)
    s.weak_region_stats = []
    return s.global_visualize()


@pytest.mark.parametrize(
    "render",
    [slicer_without_regions, lambda: fs.WeakspotGraph.plot_weakspot({"weak_region_stats": []})],
    ids=["slicer", "record"],
)
def test_no_weak_region_returns_text_without_figure_or_other_reads(render):
    out = render()
    assert out == "No weak regions detected."
    assert plt.get_fignums() == []


@pytest.mark.parametrize("source,error", [("slicer", AttributeError), ("record", KeyError)])
@pytest.mark.parametrize("missing", ["x", "threshold", "scores", "feature_names", "fidx"])
def test_missing_input_raises_the_sources_own_error(rng, source, error, missing):
    inputs = make_inputs(rng)
    del inputs[missing]
    with pytest.raises(error, match=missing):
        draw(inputs, source)


def test_record_of_another_view_fails_at_once():
    with pytest.raises(KeyError, match="weak_region_stats"):
        fs.WeakspotGraph.plot_weakspot({"key": "overfit_plot", "detected_region_stats": [1]})


def test_slicer_without_rules_draws_a_flat_curve(rng):
    inputs = make_inputs(rng)
    s = slicer_from(inputs)
    del s.rule_list
    assert s.global_visualize(grid=50) is None
    np.testing.assert_array_equal(plt.gcf().axes[0].lines[0].get_ydata(), np.zeros(50))


@pytest.mark.parametrize("source", ["slicer", "record"])
def test_defaults_and_figsize(rng, source):
    out, fig = draw(make_inputs(rng), source)
    assert out is None
    assert tuple(fig.get_size_inches()) == (6, 6)
    assert len(fig.axes[0].lines[0].get_xdata()) == 1000
    plt.close("all")
    _, fig = draw(make_inputs(rng), source, figsize=(4, 3), grid=20)
    assert tuple(fig.get_size_inches()) == (4, 3)


def test_show_is_called_through_the_modules_plt(rng, monkeypatch):
    calls = []
    monkeypatch.setattr(fs.plt, "show", lambda: calls.append(len(plt.get_fignums())))
    slicer_from(make_inputs(rng)).global_visualize(grid=10)
    assert calls == [1]


# ---------------------------------------------------------------- one-feature view


def rule(lb, ub, v):
    return {"splits": {"f0": {"lb": lb, "ub": ub}}, "values": v, "counts": 1}


COL = np.array([0.0, 1.0, 2.0, 3.0, 4.0, 2.5])
CURVE_CASES = {
    "half-open then closed at the column maximum": [rule(0.0, 2.0, 5.0), rule(2.0, 4.0, 7.0)],
    "open top leaves the last point": [rule(0.0, 3.99, 1.0)],
    "later rule overwrites": [rule(0.0, 4.0, 1.0), rule(1.0, 3.0, 2.0)],
    "infinite bounds": [rule(-INF, 1.0, 3.0), rule(3.0, INF, 6.0)],
    "rule split on another feature only": [
        {"splits": {"f1": {"lb": 0, "ub": 1}}, "values": 2.5, "counts": 3}
    ],
    "numpy scalar bounds and int values": [
        rule(np.float64(1.0), np.float64(4.0), 0),
        rule(np.float32(0.5), np.float32(2.0), np.int64(3)),
    ],
    "no rules": None,
}


def curve_inputs(col, rules, threshold=1.0):
    """The record of a one-feature curve over `col` (one weak region on [0, 1])."""
    return {
        "weak_region_stats": [{"lb1": 0.0, "ub1": 1.0, "test_MSE": 1.0}],
        "fidx": [0],
        "rule_list": rules,
        "x": col[:, None],
        "y": col,
        "threshold": threshold,
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 3,
        "scores": col,
        "feature_names": ["f"],
    }


@pytest.mark.parametrize("rules", CURVE_CASES.values(), ids=CURVE_CASES.keys())
@pytest.mark.parametrize("grid", [1, 2, 17, 1000])
def test_step_curve_matches_numpy_masks(rules, grid):
    inputs = curve_inputs(COL, rules)
    _, fig = draw(inputs, "record", grid=grid)
    line = fig.axes[0].lines[0]
    xgrid, ygrid = reference_curve(COL, rules, grid)
    np.testing.assert_array_equal(line.get_xdata(), xgrid)
    np.testing.assert_array_equal(line.get_ydata(), ygrid)


def limits(curve_values, threshold):
    lo = threshold if threshold < np.min(curve_values) else np.min(curve_values)
    hi = threshold if threshold > np.max(curve_values) else np.max(curve_values)
    return lo - 0.15 * (hi - lo) - 1e-4, hi + 0.15 * (hi - lo) + 1e-4


@pytest.mark.parametrize(
    "values,threshold,expected",
    [
        ([2.0, 2.0], 2.0, (2.0 - 1e-4, 2.0 + 1e-4)),
        ([1.0, 3.0], 10.0, limits(np.array([1.0, 3.0]), 10.0)),
        ([1.0, 3.0], -5.0, limits(np.array([1.0, 3.0]), -5.0)),
        ([1.0, np.nan], 2.0, limits(np.array([1.0]), 2.0)),
        ([np.nan, np.nan], 2.0, (2.0 - 1e-4, 2.0 + 1e-4)),
    ],
    ids=[
        "flat at threshold",
        "threshold above",
        "threshold below",
        "NaN step skipped",
        "no finite step",
    ],
)
def test_y_limits(values, threshold, expected):
    col = np.array([0.0, 1.0, 2.0, 3.0])
    rules = [rule(0.0, 2.0, values[0]), rule(2.0, 3.0, values[1])]
    inputs = curve_inputs(col, rules, threshold)
    _, fig = draw(inputs, "slicer", grid=4)
    assert fig.axes[0].get_ylim() == pytest.approx(expected, abs=0, rel=1e-15)


def test_upper_panel_texts_and_region_labels(rng):
    inputs = make_inputs(rng)
    _, fig = draw(inputs, "slicer", grid=200)
    ax_main = fig.axes[0]
    assert ax_main.get_title() == "Weak Regions"
    assert ax_main.title.get_fontsize() == 15
    assert ax_main.get_ylabel() == "MSE"
    assert matplotlib.colors.same_color(ax_main.yaxis.label.get_color(), "black")
    threshold_line = ax_main.lines[1]
    assert threshold_line.get_ydata()[0] == inputs["threshold"]
    assert threshold_line.get_linestyle() == "--"
    col = inputs["x"][:, 0]
    _, ygrid = reference_curve(col, inputs["rule_list"], 200)
    texts = ax_main.texts
    assert [t.get_text() for t in texts] == ["0", "1"]
    assert [t.xy for t in texts] == label_positions(inputs["weak_region_stats"], col, ygrid)
    assert all(matplotlib.colors.same_color(t.get_color(), "red") for t in texts)


def test_region_without_test_rows_gets_an_undrawn_label(rng, tmp_path):
    inputs = make_inputs(rng)
    inputs["weak_region_stats"].append({"lb1": 0.1, "ub1": 0.1, "test_MSE": float("nan")})
    _, fig = draw(inputs, "slicer", grid=50)
    assert np.isnan(fig.axes[0].texts[-1].xy[1])
    fig.savefig(tmp_path / "f.png")


def test_main_panel_shares_x_with_the_density_panel_and_keeps_its_ticks_hidden(rng, tmp_path):
    _, fig = draw(make_inputs(rng), "slicer", grid=50)
    ax_main, ax_bottom = fig.axes[:2]
    assert ax_main.get_shared_x_axes().joined(ax_main, ax_bottom)
    assert ax_main.get_xlim() == ax_bottom.get_xlim()
    fig.savefig(tmp_path / "f.png")
    assert all(not t.get_visible() or not t.get_text() for t in ax_main.get_xticklabels())
    assert any(t.get_text() for t in ax_bottom.get_xticklabels())
    assert ax_bottom.get_xlabel() == "a"


def test_no_response_curve_unless_requested(rng):
    _, fig = draw(make_inputs(rng), "slicer", grid=50, plot_response=False)
    assert len(fig.axes) == 2


def test_response_curve_on_request(rng):
    inputs = make_inputs(rng)
    _, fig = draw(inputs, "slicer", grid=50, plot_response=True)
    assert len(fig.axes) == 3
    ax2 = fig.axes[2]
    assert ax2.get_ylabel() == "Response Value"
    assert matplotlib.colors.same_color(ax2.yaxis.label.get_color(), "blue")
    xy = fs.lowess(np.ravel(inputs["y"]), inputs["x"][:, 0], frac=0.1)
    np.testing.assert_array_equal(ax2.lines[0].get_ydata(), xy[:, 1])


# Test labels of each kind and the curve drawn of them, from a 0/1 draw `b` and a 0..2 draw `k`:
# (labels, the response lowess smooths, lowess's keywords beside frac=0.1), or None for no curve.
# Two values are the share of the second in sorted order, smoothed without robustness iterations;
# numbers of one or of more than two values are smoothed as they are, with lowess's defaults.
LABEL_CURVES = {
    "two texts": (lambda b, k: np.where(b, "yes", "no"), lambda b, k: b, {"it": 0}),
    "two texts, the second in sorted order": (
        lambda b, k: np.where(b, "a", "b"),
        lambda b, k: ~b,
        {"it": 0},
    ),
    "texts as objects": (
        lambda b, k: np.where(b, "yes", "no").astype(object),
        lambda b, k: b,
        {"it": 0},
    ),
    "bools": (lambda b, k: b, lambda b, k: b, {"it": 0}),
    "two numbers, the larger second": (
        lambda b, k: np.where(b, -3, 25),
        lambda b, k: ~b,
        {"it": 0},
    ),
    "two floats": (lambda b, k: np.where(b, 2.5, 0.5), lambda b, k: b, {"it": 0}),
    "three numbers": (lambda b, k: k, lambda b, k: k, {}),
    "numbers as objects": (
        lambda b, k: (1.5 * k + b).astype(object),
        lambda b, k: 1.5 * k + b,
        {},
    ),
    "one text class": (lambda b, k: np.full(len(b), "yes"), lambda b, k: 0 * k, {}),
    "three texts": (lambda b, k: np.array(["x", "y", "z"])[k], None, None),
}


@pytest.mark.parametrize("source", ["slicer", "record"])
@pytest.mark.parametrize(
    "make_labels, response, keywords", LABEL_CURVES.values(), ids=LABEL_CURVES.keys()
)
def test_response_curve_of_each_kind_of_label(rng, source, make_labels, response, keywords):
    inputs = make_inputs(rng)
    column = inputs["x"][:, 0]
    # A share that rises along the feature from about 0.1 to 0.4: the default robustness
    # iterations would flatten its curve to 0 as they down-weight every row of the smaller class.
    b = rng.random(len(column)) < 0.1 + 0.3 * (column > 0)
    k = rng.integers(0, 3, len(column))
    inputs["y"] = make_labels(b, k)
    if response is None:
        with pytest.warns(UserWarning) as caught:
            _, fig = draw(inputs, source, grid=50, plot_response=True)
        assert [str(w.message) for w in caught] == [
            "the response curve along 'a' is not drawn: the test labels hold 3 classes that are "
            "not numbers, which have no mean to smooth (labels of two classes get the share of "
            "the second)"
        ]
        assert len(fig.axes) == 2
    else:
        xy = fs.lowess(response(b, k).astype(float), column, frac=0.1, **keywords)
        _, fig = draw(inputs, source, grid=50, plot_response=True)
        np.testing.assert_array_equal(fig.axes[2].lines[0].get_xydata(), xy)


def tied(n, ties, value=0.0):
    """`ties` rows of `value`, then n - ties distinct values away from it."""
    return np.concatenate([np.full(ties, value), 1.0 + np.arange(n - ties) / n])


def without_finite_labels(y):
    """`y` as floats with ten rows of no finite label (NaN, then infinite) at rows 100 to 109."""
    y = np.array(y, dtype=float)
    y[100:105] = np.nan
    y[105:110] = np.inf
    return y


# What the figure says where lowess cannot smooth: one value's rows fill a whole window
# (int(0.1 * n) of the n rows whose value and label are finite, at least 2), or every window holds
# three rows or fewer (fewer than 40 such rows), whose farthest has no weight.
TIE = "so a window holds that value alone and lowess would give a single row's label there"
SMALL = "so each point's line runs through its own row and the curve would be the labels themselves"

# (column, labels, what the warning says; None where lowess smooths)
RESPONSE_COLUMNS = {
    "two values": (np.arange(400) % 2, np.arange(400.0), TIE),
    "three values": (np.arange(400) % 3, np.arange(400.0), TIE),
    "a tie one row short of the window": (tied(400, 39), np.arange(400.0), None),
    "a tie that fills the window": (tied(400, 40), np.arange(400.0), TIE),
    "rows without a finite label shrink the window": (
        tied(400, 39),
        without_finite_labels(np.arange(400.0)),
        TIE,
    ),
    "signed zeros are one value": (
        np.concatenate([np.full(20, -0.0), tied(380, 20)]),
        np.arange(400.0),
        TIE,
    ),
    "many repeated values": (np.arange(400) % 50, np.arange(400.0), None),
    "a small test set of distinct values": (np.arange(15.0) ** 2, np.arange(15.0), SMALL),
    "a small test set with one tie": (tied(15, 2, 3.0), np.arange(15.0), SMALL),
    "39 rows": (np.arange(39.0) ** 2, np.sin(np.arange(39.0)), SMALL),
    "40 rows": (np.arange(40.0) ** 2, np.sin(np.arange(40.0)), None),
    "39 of 41 rows with a finite label": (
        np.arange(41.0),
        np.concatenate([[np.nan, np.inf], np.sin(np.arange(39.0))]),
        SMALL,
    ),
    "two text labels along two values": (
        np.arange(400) % 2,
        np.where(np.arange(400) % 3 == 0, "yes", "no"),
        TIE,
    ),
}


@pytest.mark.parametrize("source", ["slicer", "record"])
@pytest.mark.parametrize(
    "column, labels, why", RESPONSE_COLUMNS.values(), ids=RESPONSE_COLUMNS.keys()
)
def test_response_curve_only_where_lowess_smooths(source, column, labels, why):
    inputs = make_inputs(np.random.default_rng(0), n=len(column))
    inputs["x"][:, 0] = column
    inputs["y"] = labels
    numbers = labels if labels.dtype.kind == "f" else np.unique(labels, return_inverse=True)[1]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        xy = fs.lowess(numbers, inputs["x"][:, 0], frac=0.1)
    # What lowess itself does: divide by a window of no width where a tie fills it (what it does
    # with a small set is shown below).
    if why is not SMALL:
        assert {w.category for w in caught} == ({RuntimeWarning} if why is TIE else set())
    if why is None:
        _, fig = draw(inputs, source, grid=50, plot_response=True)
        np.testing.assert_array_equal(fig.axes[2].lines[0].get_xydata(), xy)
    else:
        with pytest.warns(UserWarning, match="^the response curve along 'a' is not drawn") as w:
            _, fig = draw(inputs, source, grid=50, plot_response=True)
        assert len(w) == 1 and why in str(w[0].message) and len(fig.axes) == 2


@pytest.mark.parametrize("rows", [15, 39])
def test_lowess_gives_back_the_labels_of_fewer_than_40_rows(rng, rows):
    """Why a test set this small gets no curve: each point's fit is its own label."""
    column = rng.permutation(rows) ** 2.0
    labels = rng.normal(size=rows)
    xy = fs.lowess(labels, column, frac=0.1)
    np.testing.assert_allclose(xy[:, 1], labels[np.argsort(column)], rtol=1e-12, atol=1e-12)
    inputs = make_inputs(rng, n=rows)
    inputs["x"][:, 0], inputs["y"] = column, labels
    with pytest.warns(UserWarning) as w:
        _, fig = draw(inputs, "slicer", grid=50, plot_response=True)
    assert [str(m.message) for m in w] == [
        "the response curve along 'a' is not drawn: lowess smooths each of its points over the "
        "%d nearest of the %d test rows (frac=0.1), %s; smoothing takes 40 test rows"
        % (2 if rows < 20 else 3, rows, SMALL)
    ]
    assert len(fig.axes) == 2


# ---------------------------------------------------------------- density panels


def bar_heights(ax, horizontal=False):
    return np.array([p.get_width() if horizontal else p.get_height() for p in ax.patches])


@pytest.mark.parametrize("sign", [-1, 1])
def test_panel_bars_are_density_and_weak_density(rng, sign):
    inputs = make_inputs(rng)
    inputs["_sign"] = sign
    # A row exactly at the threshold counts as weak on either side.
    inputs["scores"] = inputs["scores"].copy()
    inputs["scores"][0] = inputs["threshold"]
    _, fig = draw(inputs, "slicer", grid=50)
    ax_bottom = fig.axes[1]
    col = inputs["x"][:, 0]
    density, bins = np.histogram(col, bins=10, density=True)
    weak = sign * inputs["scores"] <= sign * inputs["threshold"]
    share = np.array(
        [
            weak[(col >= a) & ((col < b) if i < 9 else (col <= b))].mean()
            if ((col >= a) & (col <= b)).any()
            else np.nan
            for i, (a, b) in enumerate(zip(bins[:-1], bins[1:]))
        ]
    )
    heights = bar_heights(ax_bottom)
    np.testing.assert_allclose(heights[:10], density, rtol=0, atol=0)
    np.testing.assert_allclose(heights[10:], density * share, rtol=1e-15)
    legend = [t.get_text() for t in ax_bottom.get_legend().get_texts()]
    weak_side = "Above threshold" if sign == -1 else "Below threshold"
    assert legend[1] == weak_side and legend[0] != weak_side
    assert ax_bottom.get_ylabel() == "Density"


@pytest.mark.parametrize(
    "values,n_bins,bars,width",
    [
        ([1.0, 2.0, 2.0, 3.0], 10, 3, 2 / 3),
        ([1.0, 2.0, 3.0, 4.0], 4, 4, 0.75),
        ([5.0, 5.0, 5.0], 10, 1, 1.0),
        ([1.0, 2.0, 3.0], 1, 1, 2.0),
    ],
    ids=[
        "fewer distinct values than bins",
        "as many distinct values as bins",
        "constant column",
        "one bin",
    ],
)
def test_bin_count_and_bar_width(values, n_bins, bars, width):
    col = np.array(values)
    inputs = {
        "weak_region_stats": [{"lb1": col.min(), "ub1": col.max(), "test_MSE": 1.0}],
        "fidx": [0],
        "rule_list": [rule(col.min(), col.max(), 1.0)],
        "x": col[:, None],
        "y": col,
        "threshold": 1.0,
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": n_bins,
        "scores": col,
        "feature_names": ["f"],
    }
    _, fig = draw(inputs, "record", grid=10)
    patches = fig.axes[1].patches
    assert len(patches) == 2 * bars
    assert patches[0].get_width() == pytest.approx(width)


@pytest.mark.parametrize(
    "record, settings, error",
    [({"n_bins": 0}, {}, ValueError), ({}, {"grid": -1}, ValueError)],
    ids=["n_bins", "grid"],
)
def test_invalid_sizes_raise_numpys_errors(rng, record, settings, error):
    inputs = {**make_inputs(rng), **record}
    with pytest.raises(error):
        draw(inputs, "slicer", **settings)


# ---------------------------------------------------------------- two-feature view


def region_map_case(rng, grid):
    """Regions whose closure the map must follow: degenerate, empty in the first interval, and
    two reaching the second column's top. Returns the inputs, the colours of the closed and the
    open top region and numpy's map."""
    inputs = make_inputs(rng, two=True)
    x = inputs["x"]
    # A degenerate region whose second interval closes on its rows' own maximum.
    inside = (x[:, 0] >= -0.5) & (x[:, 0] < 0.0)
    inputs["weak_region_stats"].append(
        {"lb1": -0.5, "ub1": 0.0, "lb2": 0.2, "ub2": float(x[inside, 1].max()), "test_MSE": 1.0}
    )
    # A region whose first interval holds no test row: closure falls back to the column maximum.
    inputs["weak_region_stats"].append(
        {"lb1": 50.0, "ub1": 60.0, "lb2": 0.0, "ub2": float(x[:, 1].max()), "test_MSE": 1.0}
    )
    inputs["weak_region_stats"] += [
        {"lb1": -3 + 0.5 * i, "ub1": -2.8 + 0.5 * i, "lb2": 1.5, "ub2": 2.0} for i in range(4)
    ]
    # Both reach the column's top: closed only where the first interval holds the top row.
    top_row = np.argmax(x[:, 1])
    v = x[top_row, 0]
    n_before = len(inputs["weak_region_stats"])
    inputs["weak_region_stats"] += [
        {"lb1": v, "ub1": v + 0.5, "lb2": 1.0, "ub2": x[top_row, 1]},
        {"lb1": v - 1.0, "ub1": v - 0.2, "lb2": 1.0, "ub2": x[top_row, 1]},
    ]
    closed_colour, open_colour = n_before % 5 + 1, (n_before + 1) % 5 + 1
    return (
        inputs,
        closed_colour,
        open_colour,
        reference_map(x, [0, 1], inputs["weak_region_stats"], grid),
    )


def test_region_map_case_holds_a_closed_and_an_open_top_region(rng):
    _, closed_colour, open_colour, (expected, _) = region_map_case(rng, 300)
    assert closed_colour in expected[0] and open_colour not in expected[0]
    assert open_colour in expected[1]


@pytest.mark.parametrize("grid", [7, 300])
def test_region_map_image_labels_and_extent_match_numpy(rng, grid):
    inputs, _, _, (expected, labels) = region_map_case(rng, grid)
    x = inputs["x"]
    _, fig = draw(inputs, "slicer", grid=grid)
    ax_main = fig.axes[0]
    image = ax_main.images[0]
    np.testing.assert_array_equal(np.asarray(image.get_array()), expected)
    assert image.get_extent() == [x[:, 0].min(), x[:, 0].max(), x[:, 1].min(), x[:, 1].max()]
    assert image.get_cmap().name == "Dark2withWhite"
    assert image.get_clim() == (-1, 6)
    assert [t.get_text() for t in ax_main.texts] == [str(i) for i in range(len(labels))]
    np.testing.assert_array_equal([t.xy for t in ax_main.texts], labels)
    assert {t.xycoords for t in ax_main.texts} == {"axes fraction"}
    assert ax_main.get_title() == "Weak Regions"


def test_region_map_colours_are_white_then_dark2():
    col = np.array([[0.0, 0.0], [1.0, 1.0], [2.0, 2.0]])
    inputs = {
        "weak_region_stats": [{"lb1": 0.0, "ub1": 1.0, "lb2": 0.0, "ub2": 1.0}],
        "fidx": [0, 1],
        "rule_list": None,
        "x": col,
        "y": col[:, 0],
        "threshold": 1.0,
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 10,
        "scores": col[:, 0],
        "feature_names": ["p", "q"],
    }
    _, fig = draw(inputs, "record", grid=5)
    cmap = fig.axes[0].images[0].get_cmap()
    dark2 = list(matplotlib.colormaps["Dark2"].colors)[:5]
    norm = matplotlib.colors.Normalize(-1, 6)
    np.testing.assert_allclose(cmap(norm(-1))[:3], (1, 1, 1), atol=1e-12)
    np.testing.assert_allclose([cmap(norm(k))[:3] for k in range(1, 6)], dark2, atol=1e-12)


def test_two_feature_panels_share_axes_and_show_no_density_texts(rng, tmp_path):
    inputs = make_inputs(rng, two=True)
    _, fig = draw(inputs, "record", grid=40, plot_response=True)
    ax_main, ax_bottom, ax_left = fig.axes
    assert ax_main.get_shared_x_axes().joined(ax_main, ax_bottom)
    assert ax_main.get_shared_y_axes().joined(ax_main, ax_left)
    assert ax_bottom.get_xlabel() == "a" and ax_left.get_ylabel() == "b"
    assert ax_bottom.get_ylabel() == "" and ax_left.get_xlabel() == ""
    assert ax_bottom.get_legend() is None and ax_left.get_legend() is None
    fig.savefig(tmp_path / "f.png")
    assert not any(t.get_text() for t in ax_bottom.get_yticklabels())
    assert not any(t.get_text() for t in ax_left.get_xticklabels())
    assert any(t.get_text() for t in ax_bottom.get_xticklabels())
    assert any(t.get_text() for t in ax_left.get_yticklabels())
    col2 = inputs["x"][:, 1]
    density, _ = np.histogram(col2, bins=10, density=True)
    np.testing.assert_array_equal(bar_heights(ax_left, horizontal=True)[:10], density)


@pytest.mark.parametrize("fidx", [[0, 2, 1], [2, 0]])
def test_any_other_fidx_length_maps_its_first_two_features(rng, fidx):
    inputs = make_inputs(rng, two=True)
    inputs["fidx"] = fidx
    _, fig = draw(inputs, "slicer", grid=30)
    expected, _ = reference_map(inputs["x"], fidx, inputs["weak_region_stats"], 30)
    np.testing.assert_array_equal(np.asarray(fig.axes[0].images[0].get_array()), expected)
    assert fig.axes[1].get_xlabel() == inputs["feature_names"][fidx[0]]


# ---------------------------------------------------------------- one routine for both entries


def figure_content(fig):
    """Per axis: the texts, the lines' points, the images' arrays, the bar heights and limits."""
    return [
        (
            [t.get_text() for t in a.texts],
            [line.get_xydata() for line in a.lines],
            [np.asarray(image.get_array()) for image in a.images],
            bar_heights(a),
            (a.get_xlim(), a.get_ylim()),
        )
        for a in fig.axes
    ]


@pytest.mark.parametrize("two", [False, True], ids=["one feature", "two features"])
def test_record_and_slicer_draw_the_same_figure(rng, two):
    inputs = make_inputs(rng, two=two)
    _, fig_a = draw(inputs, "slicer", grid=64, plot_response=True)
    _, fig_b = draw(inputs, "record", grid=64, plot_response=True)
    assert fig_a is not fig_b
    assert len(fig_a.axes) == len(fig_b.axes)
    np.testing.assert_equal(figure_content(fig_a), figure_content(fig_b))


@pytest.mark.parametrize("dtype", [np.int64, np.float32, np.int32], ids=lambda d: d.__name__)
def test_other_column_dtypes_draw_the_same_curve_and_map(rng, dtype):
    x = rng.integers(0, 8, size=(120, 2)).astype(dtype)
    scores = (x[:, 0] == 3).astype(np.float32) * 2
    regions = [
        {"lb1": 2, "ub1": 4, "lb2": 0.5, "ub2": 7, "test_MSE": 2.0},
        {"lb1": 6.5, "ub1": 7, "lb2": 0, "ub2": 3, "test_MSE": 1.0},
    ]
    rules = [
        rule(k, k + 1, float(scores[x[:, 0] == k].mean()) if (x[:, 0] == k).any() else 0)
        for k in range(8)
    ]
    inputs = {
        "weak_region_stats": regions,
        "fidx": [0, 1],
        "rule_list": rules,
        "x": x,
        "y": x[:, 0],
        "threshold": np.float32(0.5),
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 10,
        "scores": scores,
        "feature_names": ["p", "q"],
    }
    _, fig = draw(inputs, "record", grid=29)
    expected, _ = reference_map(x, [0, 1], regions, 29)
    np.testing.assert_array_equal(np.asarray(fig.axes[0].images[0].get_array()), expected)
    inputs["fidx"] = [0]
    _, fig = draw(inputs, "slicer", grid=29)
    _, ygrid = reference_curve(x[:, 0], rules, 29)
    np.testing.assert_array_equal(fig.axes[0].lines[0].get_ydata(), ygrid)
    # 8 distinct values below n_bins: 8 bins.
    assert len(fig.axes[1].patches) == 16


# ---------------------------------------------------------------- float32 and float16 columns


def narrow_case(dtype):
    """A float32 or float16 column with bounds a hair off its grid points or its maximum.

    numpy would round a Python float bound onto the grid point before comparing; the figure
    compares each bound with the points exactly, as the regions' rows are compared.
    """
    col = np.array([0.0, 0.1, 0.3, 0.65, 1.0], dtype=dtype)
    xgrid = np.linspace(col.min(), col.max(), 11)
    assert xgrid.dtype == dtype
    above = [np.nextafter(float(v), 2.0) for v in xgrid]  # just above the grid point
    below = [np.nextafter(float(v), -1.0) for v in xgrid]  # just below it
    return col, above, below


def narrow_curve_rules(dtype, kind):
    col, above, below = narrow_case(dtype)
    return col, [
        rule(kind(above[3]), kind(below[6]), 1.0),
        rule(kind(above[8]), kind(below[10]), 2.0),
        rule(kind(below[10]), kind(float(col.max())), 3.0),
    ]


# float16 columns are left out here: the density panel's binned_statistic (scipy's) warns of an
# overflow when it rounds them.
NARROW = pytest.mark.parametrize("dtype", [np.float32], ids=["float32"])
KINDS = pytest.mark.parametrize("kind", [float, np.float64], ids=["python float", "numpy float64"])


@NARROW
@KINDS
def test_narrow_curve_compares_bounds_exactly(dtype, kind):
    col, rules = narrow_curve_rules(dtype, kind)
    _, fig = draw(curve_inputs(col, rules), "record", grid=11)
    # Points 3 and 8 lie below their rules' lower bounds; the second rule's upper bound lies just
    # below the maximum, so it stays open and leaves point 10 to the third rule, which closes at
    # the maximum itself.
    expected = [0, 0, 0, 0, 1, 1, 0, 0, 0, 2, 3]
    np.testing.assert_array_equal(reference_curve(col, rules, 11)[1], expected)
    np.testing.assert_array_equal(fig.axes[0].lines[0].get_ydata(), expected)


@NARROW
@KINDS
def test_narrow_map_compares_bounds_exactly(dtype, kind):
    col, above, below = narrow_case(dtype)
    x = np.column_stack([col, col[::-1]])
    regions = [
        {
            "lb1": kind(above[3]),
            "ub1": kind(below[6]),
            "lb2": kind(above[2]),
            "ub2": kind(above[10]),
        },
        # The rows inside the first interval top out at 0.65 in the second column; a bound just
        # above that value does not close on it.
        {
            "lb1": kind(above[9]),
            "ub1": kind(above[10]),
            "lb2": kind(above[0]),
            "ub2": kind(np.nextafter(float(dtype(0.65)), 1.0)),
        },
    ]
    inputs = {
        "weak_region_stats": regions,
        "fidx": [0, 1],
        "rule_list": None,
        "x": x,
        "y": col,
        "threshold": 1.0,
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 3,
        "scores": col,
        "feature_names": ["p", "q"],
    }
    _, fig = draw(inputs, "slicer", grid=11)
    expected, labels = reference_map(x, [0, 1], regions, 11)
    image = np.asarray(fig.axes[0].images[0].get_array())
    np.testing.assert_array_equal(image, expected)
    np.testing.assert_array_equal([t.xy for t in fig.axes[0].texts], labels)
    # First region: grid columns 4 and 5, rows 3 to 10 of the second grid (painted bottom up).
    np.testing.assert_array_equal(np.flatnonzero((image == 1).any(axis=0)), [4, 5])
    np.testing.assert_array_equal(np.flatnonzero((image == 1).any(axis=1)), np.arange(0, 8))


def test_float32_region_labels_follow_numpys_arithmetic(rng):
    col = np.round(rng.normal(size=200), 3).astype(np.float32)
    edges = np.linspace(col.min(), col.max(), 5)
    rules = [rule(a, b, float(k)) for k, (a, b) in enumerate(zip(edges[:-1], edges[1:]))]
    regions = [
        {"lb1": edges[1], "ub1": edges[2], "test_MSE": np.float32(1.1)},
        {"lb1": np.float32(0.1), "ub1": np.float32(0.7), "test_MSE": np.float32(2.3)},
    ]
    inputs = {
        "weak_region_stats": regions,
        "fidx": [0],
        "rule_list": rules,
        "x": col[:, None],
        "y": col,
        "threshold": 1.0,
        "score_name": "MSE",
        "_sign": -1,
        "n_bins": 10,
        "scores": np.abs(col),
        "feature_names": ["f"],
    }
    _, fig = draw(inputs, "slicer", grid=50)
    _, ygrid = reference_curve(col, rules, 50)
    assert [t.xy for t in fig.axes[0].texts] == label_positions(regions, col, ygrid)


# ---------------------------------------------------------------- a call that fails part-way


def changed(inputs, cls=fs.BaseSlicing, **changes):
    """A searcher of class `cls` holding the inputs with `changes`."""
    return slicer_from({**inputs, **changes}, cls)


def without(inputs, key):
    """The regions of `inputs` without their entry `key`."""
    return [{k: v for k, v in item.items() if k != key} for item in inputs["weak_region_stats"]]


def unfitted_tree(rng):
    return changed(make_inputs(rng), fs.TreeSlicing, tree_estimator=DecisionTreeRegressor())


def map_without_ub2(rng):
    inputs = make_inputs(rng, two=True)
    record = dict(inputs, key="weakspot_plot", weak_region_stats=without(inputs, "ub2"))
    return fs.WeakspotGraph.plot_weakspot(record, grid=20)


def density_without_ub1(rng):
    inputs = make_inputs(rng)
    slicer = changed(inputs, fs.HDRSlicing, weak_region_stats=without(inputs, "ub1"))
    return slicer.global_visualize_deprecated(grid=20)


# Each call fails once its figure is open: on an input read while drawing, or in numpy, the
# smoother or the tree painter.
FAILING_CALLS = {
    "density-panel-of-no-bins": (
        lambda rng: changed(make_inputs(rng), n_bins=0).global_visualize(grid=20),
        ValueError,
        "bins",
    ),
    "response-of-other-rows": (
        lambda rng: changed(make_inputs(rng), y=np.zeros(3)).global_visualize(
            grid=20, plot_response=True
        ),
        ValueError,
        "same length",
    ),
    "map-region-without-ub2": (map_without_ub2, KeyError, "ub2"),
    "histogram-without-edges": (
        lambda rng: changed(make_inputs(rng), fs.HistogramSlicing).global_visualize_deprecated(),
        AttributeError,
        "bins1d",
    ),
    "histogram-pair-without-bin-records": (
        lambda rng: changed(
            make_inputs(rng, two=True), fs.HistogramSlicing, bins1d=np.linspace(-3, 3, 5)
        ).global_visualize_deprecated(),
        AttributeError,
        "bin_stats",
    ),
    "density-region-without-ub1": (density_without_ub1, KeyError, "ub1"),
    "boxes-without-scores": (
        lambda rng: changed(make_inputs(rng), weak_region=[[0.0, 1.0]]).local_visualize(0),
        KeyError,
        "train_MSE All",
    ),
    "tree-not-fitted": (lambda rng: unfitted_tree(rng).visualize_tree(), NotFittedError, "fit"),
}


@pytest.mark.parametrize("call, error, match", FAILING_CALLS.values(), ids=FAILING_CALLS.keys())
def test_a_call_that_fails_part_way_closes_its_figure_and_no_other(rng, call, error, match):
    check_failure_closes_its_figure(lambda: call(rng), error, match)
