"""ReliabilityGraph: what each renderer draws from its record."""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from conftest import check_failure_closes_its_figure
from matplotlib.colors import to_rgba

from velto.diagnoser import trustband

Graph = trustband.ReliabilityGraph


@pytest.fixture
def shown(monkeypatch):
    """The figures shown; renderers leave them open."""
    figures = []
    monkeypatch.setattr(trustband, "plt", plt)
    monkeypatch.setattr(plt, "show", lambda: figures.append(plt.gcf()))
    return figures


def psi_record(x=("a", "b"), y=(0.5, 0.25)):
    return {"key": "reliability_psi", "threshold": 1.0, "x": list(x), "y": np.array(y)}


def marginal_record():
    table = pd.DataFrame(
        {
            "data_": np.arange(10.0),
            "type_": pd.Series(["Inside coverage "] * 8 + ["Outside coverage"] * 2, dtype=object),
        }
    )
    return {
        "key": "reliability_marginal",
        "params": {"feature": "age", "bins": 3, "threshold_ratio": 1.1, "min_support": 30},
        "threshold": 6.05,
        "avg_x": [0, 3, 3, 6, 6, 9],
        "avg_width": [2.5, 2.5, 6, 6, 9, 9],
        "uncover_hist": table,
    }


def perf_record(hue=("{0}", "{0, 1}")):
    data = pd.DataFrame(
        {
            "True": [0, 0, 1],
            "Pred": pd.Series(["{0}", "{0, 1}", "{0, 1}"], dtype=object),
            "Count": [5, 1, 2],
        }
    )
    return {"key": "reliability_perf", "data": data, "hue_order": list(hue)}


def bar_heights(ax):
    return [p.get_height() for p in ax.patches]


def test_psi_bars(shown):
    assert Graph.plot_psi(psi_record(), figsize=(4, 3)) is None
    fig = shown[0]
    assert tuple(fig.get_size_inches()) == (4, 3)
    ax = fig.axes[0]
    assert bar_heights(ax) == [0.5, 0.25]
    assert ax.get_title() == "Distribution Shift: Reliable vs. Unreliable"
    assert ax.title.get_fontsize() == 15
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Feature Name", "PSI")
    assert ax.xaxis.label.get_fontsize() == 12
    assert all(t.get_rotation() == 45 for t in ax.get_xticklabels())


def test_psi_of_no_features_draws_an_empty_axes(shown):
    Graph.plot_psi(psi_record((), ()))
    assert bar_heights(shown[0].axes[0]) == []


def test_marginal_step_curve_threshold_and_stacked_histogram(shown):
    assert Graph.plot_marginal(marginal_record()) is None
    upper, lower = shown[0].axes
    line = upper.get_lines()[0]
    np.testing.assert_array_equal(line.get_xdata(), [0, 3, 3, 6, 6, 9])
    np.testing.assert_array_equal(line.get_ydata(), [2.5, 2.5, 6, 6, 9, 9])
    assert to_rgba(line.get_color()) == to_rgba("black")
    threshold = upper.get_lines()[1]
    assert threshold.get_ydata()[0] == 6.05 and threshold.get_linestyle() == "--"
    assert threshold.get_linewidth() == 0.5 and to_rgba(threshold.get_color()) == to_rgba("red")
    assert upper.get_ylabel() == "Avg Bandwidth"
    assert all(t.get_text() == "" for t in upper.get_xticklabels())
    legend = lower.get_legend()
    assert legend.get_title().get_text() == ""
    assert sorted(t.get_text() for t in legend.get_texts()) == [
        "Inside coverage ",
        "Outside coverage",
    ]
    assert (lower.get_xlabel(), lower.get_ylabel()) == ("age", "Count")
    # Three bins per label, stacked: the counts add up to the ten rows.
    assert sum(bar_heights(lower)) == 10 and len(lower.patches) == 6
    # The title stands above the lower panel.
    assert lower.get_title() == "Segmented Bandwidth" and upper.get_title() == ""


def test_perf_grouped_bars(shown):
    assert Graph.plot_perf(perf_record()) is None
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["{0}", "{0, 1}"]
    assert sorted(h for h in bar_heights(ax) if h > 0) == [1, 2, 5]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("True", "Count") and ax.get_title() == ""


def test_perf_draws_only_the_listed_sets(shown):
    Graph.plot_perf(perf_record(hue=("{0, 1}",)))
    ax = shown[0].axes[0]
    assert sorted(h for h in bar_heights(ax) if h > 0) == [1, 2]


def test_coverage_bars_and_nominal_line(shown):
    record = {
        "key": "reliability_coverage",
        "x": np.array(["m1", "m2"]),
        "coverage": [0.85, 0.93],
        "average": 1 - 0.1,
    }
    assert Graph.plot_coverage(comapre_result=record) is None
    ax = shown[0].axes[0]
    assert bar_heights(ax) == [0.85, 0.93]
    line = ax.get_lines()[0]
    assert line.get_ydata()[0] == 0.9 and line.get_linestyle() == "--"
    assert to_rgba(line.get_color()) == to_rgba("red")
    assert ax.get_title() == "Empirical Coverage" and ax.get_xlabel() == ""


def test_bandwidth_bars_for_classifiers(shown):
    record = {
        "key": "reliability_bandwidth",
        "task_type": "Classification",
        "x": np.array(["c1", "c2"]),
        "width": [0.2, 0.4],
    }
    Graph.plot_bandwidth(record)
    ax = shown[0].axes[0]
    assert bar_heights(ax) == [0.2, 0.4]
    assert ax.get_title() == "Bandwidth of Testing Data" and ax.get_xlabel() == ""


@pytest.mark.parametrize("task", ["Regression", "classification"])
def test_bandwidth_boxes_for_everything_else(shown, task):
    data = pd.DataFrame(
        {"Model Name": pd.Series(["a"] * 5 + ["b"] * 5, dtype=object), "Bandwidth": np.arange(10.0)}
    )
    Graph.plot_bandwidth({"task_type": task, "data": data})
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["a", "b"]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Model Name", "Bandwidth")
    assert ax.get_title() == "Bandwidth of Testing Data"


@pytest.mark.parametrize(
    "render, record, error",
    [
        (Graph.plot_psi, {"x": []}, KeyError),
        (Graph.plot_marginal, None, TypeError),
        (Graph.plot_bandwidth, {"task_type": "other"}, KeyError),
        (Graph.plot_coverage, {}, KeyError),
    ],
    ids=["psi-no-y", "marginal-none", "bandwidth-no-data", "coverage-empty"],
)
def test_records_without_their_entries_fail_after_the_figure_exists(shown, render, record, error):
    # The figure is opened, not shown, and closed again as the error reaches the caller.
    check_failure_closes_its_figure(lambda: render(record), error, None)
    assert shown == []


def test_renderers_are_static_and_take_no_other_arguments():
    with pytest.raises(TypeError, match="unexpected keyword argument 'ax'"):
        Graph.plot_psi(psi_record(), ax=None)
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        Graph.plot_coverage()
