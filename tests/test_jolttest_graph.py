"""RobustnessGraph on the Agg backend: what each renderer draws from a record, and that it
leaves the record alone."""

import copy
import warnings

import matplotlib.colors as mcolors
import matplotlib.pyplot as plt
from matplotlib.patches import PathPatch
import numpy as np
import pandas as pd
import pytest
import seaborn as sns
from conftest import check_failure_closes_its_figure
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.tree import DecisionTreeRegressor

from velto.diagnoser import jolttest
from velto.diagnoser.jolttest import Robustness, RobustnessComp, RobustnessGraph
from model_stubs import Probabilities


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(4)
    x = rng.normal(size=(80, 3))
    y = x @ [1.0, -1.0, 2.0] + rng.normal(scale=0.5, size=80)
    return x, y


@pytest.fixture(scope="module")
def runner(data):
    x, y = data
    r = Robustness(LinearRegression().fit(x, y), round_size=4, std_step=0.2, change_col=["x0"])
    r.fit(x, y)
    return r


@pytest.fixture(autouse=True)
def shows(monkeypatch):
    calls = []
    monkeypatch.setattr(jolttest.plt, "show", lambda: calls.append(plt.gcf()))
    return calls


def boxes(ax):
    """(centre, width, face colour) of every box, left to right."""
    out = []
    for patch in ax.patches:
        if not isinstance(patch, PathPatch):  # legend handles
            continue
        xs = patch.get_path().vertices[:, 0]
        out.append(((xs.min() + xs.max()) / 2, xs.max() - xs.min(), tuple(patch.get_facecolor())))
    return sorted(out)


def literal_boxes(**kwargs):
    """The box plot as the palette-without-hue call draws it (a FutureWarning in seaborn 0.13)."""
    plt.figure()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        sns.boxplot(**kwargs)
    ax = plt.gca()
    return boxes(ax)


def test_single_score_chart(runner, shows):
    record = runner.diagnose_perf()
    before = copy.deepcopy(record)
    assert RobustnessGraph.plot_perf(record) is None
    fig = shows[-1]
    ax = fig.axes[0]
    drawn = boxes(ax)
    assert drawn == literal_boxes(x="std", y="mse", data=record["data"], palette="Blues")
    assert len(drawn) == 5 and ax.get_legend() is None
    assert ax.get_title() == record["title"] and ax.title.get_fontsize() == 15
    assert ax.get_xlabel() == "Perturbation Size (X St. Dev)" and ax.get_ylabel() == "MSE"
    assert ax.xaxis.label.get_fontsize() == 12
    assert tuple(fig.get_size_inches()) == (8, 6)
    pd.testing.assert_frame_equal(record["data"], before["data"])


@pytest.mark.parametrize(
    "xaxis, column, label",
    [
        ("noise_level", "noise_level", "Perturbation Size (X St. Dev)"),
        ("worst_ratio", "Alpha", "Worst Sample Ratio"),
    ],
)
def test_single_worst_sample_chart(runner, shows, xaxis, column, label):
    record = runner.diagnose_perf_worst(std_=0.4, xaxis=xaxis)
    RobustnessGraph.plot_perf_worst(record, (5, 4))
    fig = shows[-1]
    ax = fig.axes[0]
    assert boxes(ax) == literal_boxes(
        x=column, y="MSE", data=record["data"], width=0.5, palette="Blues"
    )
    assert ax.get_xlabel() == label and ax.get_ylabel() == "MSE"
    assert tuple(fig.get_size_inches()) == (5, 4)


def comparison_records(data, count):
    x, y = data
    models = {
        "linear": LinearRegression().fit(x, y),
        "ridge": Ridge(alpha=30.0).fit(x, y),
        "tree": DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, y),
        "mean": DummyRegressor().fit(x, y),
    }
    comp = RobustnessComp(dict(list(models.items())[:count][::-1]), round_size=3, std_step=0.2)
    comp.fit(x, y)
    return comp.diagnose_perf(), comp.diagnose_perf_worst(worst_ratio=0.2)


def median_lines(ax, points):
    return [line for line in ax.lines if len(line.get_xdata()) == points]


@pytest.mark.parametrize(
    "which, draw",
    [(0, RobustnessGraph.plot_perf), (1, RobustnessGraph.plot_perf_worst)],
    ids=["perf", "perf_worst"],
)
@pytest.mark.parametrize("count", [1, 2, 3, 4])
def test_median_markers_stand_at_their_box_centres(data, shows, count, which, draw):
    record = comparison_records(data, count)[which]
    before = copy.deepcopy(record)
    draw(record)
    ax = shows[-1].axes[0]
    order = list(record["order"])
    n = len(order)
    centres = {
        name: [c - 0.25 + 0.5 * (k + 0.5) / n for c in range(5)] for k, name in enumerate(order)
    }
    drawn = [b[0] for b in boxes(ax)]
    np.testing.assert_allclose(drawn, sorted(sum(centres.values(), [])), atol=1e-12)
    lines = median_lines(ax, 5)
    assert len(lines) == n
    np.testing.assert_allclose(
        [line.get_xdata() for line in lines], [centres[name] for name in order], atol=1e-12
    )
    np.testing.assert_equal(
        [line.get_ydata() for line in lines],
        [record["line"][record["line"]["Model Name"] == name]["mse"].to_numpy() for name in order],
    )
    assert [mcolors.to_rgb(line.get_color()) for line in lines] == pytest.approx(
        list(sns.color_palette(n_colors=n))
    )
    legend = ax.get_legend()
    assert legend.get_title().get_text() == "Model Name"
    assert [t.get_text() for t in legend.get_texts()] == order
    pd.testing.assert_frame_equal(record["line"], before["line"])
    pd.testing.assert_frame_equal(record["data"], before["data"])


def test_comparison_filter_keeps_the_chosen_ratio_only(data, shows):
    _, record = comparison_records(data, 2)
    other = record["data"].assign(Alpha=0.3)
    record = dict(record, data=pd.concat([record["data"], other]))
    RobustnessGraph.plot_perf_worst(record)
    assert len(boxes(shows[-1].axes[0])) == 10


# Two classifiers whose probability of class 1 is a feature (the noise, at most 0.04 standard
# deviations, never reorders their losses). Through the first feature the two worst rows are both
# of class 1, so every 10%-worst sample holds one class and has no AUC; through the second they
# are one of each class.
ONE_CLASS_WORST = Probabilities(lambda x: np.column_stack([1 - x[:, 0], x[:, 0]]).clip(0, 1))
BOTH_CLASSES_WORST = Probabilities(lambda x: np.column_stack([1 - x[:, 1], x[:, 1]]).clip(0, 1))
WORST_X = np.column_stack(
    [
        [0.0, 0.0, 0.5, 0.5] + [0.1] * 6 + [0.9] * 10,
        [0.0, 0.8, 1.0, 0.2] + [0.2] * 6 + [0.8] * 10,
    ]
)
WORST_Y = np.array([1, 1, 0, 0] + [0] * 6 + [1] * 10)


def worst_sample_record(models, **query):
    """The worst-sample record of one model (a Robustness) or several (a RobustnessComp)."""
    runner = (
        Robustness(models[0], round_size=2)
        if len(models) == 1
        else RobustnessComp(dict(zip(["first", "second"], models)), round_size=2)
    )
    runner.fit(WORST_X, WORST_Y)
    return runner.diagnose_perf_worst(**query)


def nan_scores(record):
    return dict(record, data=record["data"].assign(**{record["y_label"]: np.nan}))


# (id, record maker, the scores the message names): every score the chart would draw is NaN.
NO_DEFINED_SCORE = [
    (
        "single",
        lambda: worst_sample_record([ONE_CLASS_WORST]),
        "AUC of the worst_ratio=0.1 worst samples is NaN at every noise size. ",
    ),
    (
        "comparison",
        lambda: worst_sample_record([ONE_CLASS_WORST, ONE_CLASS_WORST]),
        "AUC of the worst_ratio=0.1 worst samples is NaN at every noise size and for every model",
    ),
    (
        "by ratio, by hand",
        lambda: nan_scores(worst_sample_record([BOTH_CLASSES_WORST], xaxis="worst_ratio", std_=0)),
        "AUC at noise size std_=0.0 is NaN for every worst-sample ratio",
    ),
]


@pytest.mark.parametrize("make, scores", [pytest.param(*c[1:], id=c[0]) for c in NO_DEFINED_SCORE])
def test_worst_sample_chart_without_a_defined_score_is_refused_before_a_figure(shows, make, scores):
    record = make()
    figures = plt.get_fignums()
    with pytest.raises(ValueError, match="no AUC to draw") as refused:
        RobustnessGraph.plot_perf_worst(record)
    assert scores in str(refused.value)
    assert "the worst rows of a sample hold a single class" in str(refused.value)
    assert plt.get_fignums() == figures and shows == []


# (id, record maker, expected box centres): the slots without a defined score stay empty.
SOME_DEFINED_SCORES = [
    (
        "single, by ratio",
        lambda: worst_sample_record([ONE_CLASS_WORST], xaxis="worst_ratio", std_=0),
        list(range(1, 10)),  # every ratio but the first, 0.1
    ),
    (
        "comparison",
        lambda: worst_sample_record([ONE_CLASS_WORST, BOTH_CLASSES_WORST]),
        [c + 0.125 for c in range(5)],  # the second model's boxes only
    ),
]


@pytest.mark.parametrize(
    "make, centres", [pytest.param(*c[1:], id=c[0]) for c in SOME_DEFINED_SCORES]
)
def test_worst_sample_chart_draws_the_defined_scores(shows, make, centres):
    record = make()
    assert record["data"]["AUC"].isna().any()
    RobustnessGraph.plot_perf_worst(record)
    np.testing.assert_allclose([b[0] for b in boxes(shows[-1].axes[0])], centres, atol=1e-12)


def test_unknown_plot_type_leaves_an_empty_unshown_figure(runner, shows):
    record = dict(runner.diagnose_perf_worst(), params={"plot_type": "ratio"})
    figures = plt.get_fignums()
    assert RobustnessGraph.plot_perf_worst(record) is None
    assert len(plt.get_fignums()) == len(figures) + 1
    assert plt.gcf().axes == [] and shows == []


def test_unknown_purpose_draws_labels_on_empty_axes(runner, shows):
    record = dict(runner.diagnose_perf_worst(), purpose="other")
    RobustnessGraph.plot_perf_worst(record)
    ax = shows[-1].axes[0]
    assert len(ax.patches) == 0 and ax.get_title() == "10%-Worst Sample Performance"


@pytest.mark.parametrize(
    "draw",
    [
        RobustnessGraph.plot_perf,
        RobustnessGraph.plot_perf_worst,
        RobustnessGraph.plot_shift_histogram,
    ],
    ids=["perf", "perf_worst", "shift_histogram"],
)
def test_figure_opens_before_the_record_is_read(shows, draw):
    # The figure the failed read leaves is closed again.
    check_failure_closes_its_figure(lambda: draw({}), KeyError, None)
    assert shows == []


def test_shift_histogram(shows):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(
        {
            "age": rng.normal(size=200),
            "resi_type_": np.where(np.arange(200) < 20, "Worst", "Remaining"),
        }
    )
    record = {"data": frame, "x_feature_name": "age", "result": "Distribution shift of age"}
    RobustnessGraph.plot_shift_histogram(diagnose_result=record, figsize=(6, 4))
    fig = shows[-1]
    ax = fig.axes[0]
    assert ax.get_legend().get_title().get_text() == "Population"
    assert ax.get_ylabel() == "Percent" and ax.get_xlabel() == "age"
    assert ax.get_title() == "Distribution shift of age"
    # Two populations, ten shared bins, each normalised by itself.
    assert len(ax.patches) == 20
    # Dodged bars share a bin: each is 0.8 / 2 of the bin wide; each population sums to one.
    colours = {p.get_facecolor() for p in ax.patches}
    totals = [
        sum(p.get_height() * p.get_width() * 2 / 0.8 for p in ax.patches if p.get_facecolor() == c)
        for c in colours
    ]
    assert totals == pytest.approx([1.0] * len(colours))
    assert tuple(fig.get_size_inches()) == (6, 4)
