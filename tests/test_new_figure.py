"""A figure that fails part-way closes what it opened and leaves the user's figures open: one table
over the renderers of trustband and jolttest, tune's pareto_plot, and the region figures' calls of
a library that opens a figure of its own (the region figures' other failures have their tables in
their own figure tests). Each call fails once its figure is open: on a record read while drawing,
in seaborn, in a drawing call, or in a plotting call that opens a figure of its own before it
fails."""

import matplotlib.pylab
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from conftest import check_failure_closes_its_figure

from sklearn.linear_model import LinearRegression

from velto.automl import tune
from velto.diagnoser import frailscan, gapscan, jolttest, trustband

Reliability = trustband.ReliabilityGraph
Robustness = jolttest.RobustnessGraph


def opens_and_fails(name):
    """A plotting call that opens a figure of its own, as a figure-level plot does, and fails."""

    def draw(*args, **kwargs):
        plt.subplots()
        raise RuntimeError(f"{name} failed")

    return draw


class OpensAndFails:
    """A plotting library (or function) whose every call opens a figure of its own and fails."""

    def __getattr__(self, name):
        return opens_and_fails(name)

    def __call__(self, *args, **kwargs):
        return opens_and_fails("call")(*args, **kwargs)


def perf_record(columns=("True", "Pred", "Count")):
    data = pd.DataFrame({"True": [0, 1], "Pred": ["{0}", "{1}"], "Count": [3, 2]})
    return {"key": "reliability_perf", "data": data[list(columns)], "hue_order": ["{0}", "{1}"]}


def shift_record(feature="age"):
    frame = pd.DataFrame({"age": np.arange(20.0), "resi_type_": ["Worst", "Remaining"] * 10})
    return {"data": frame, "x_feature_name": feature, "result": "Distribution shift"}


def with_library(module, library, call):
    """`call()` with the module's `library` replaced by one whose calls open a figure and fail."""

    def run(monkeypatch):
        monkeypatch.setattr(module, library, OpensAndFails())
        return call()

    return run


def with_pylab(name, replacement, call):
    """`call()` with pylab's `name` (which pareto_plot looks up at call time) replaced."""

    def run(monkeypatch):
        monkeypatch.setattr(matplotlib.pylab, name, replacement)
        return call()

    return run


def planted():
    """A linear model of a curved target: weak where the first feature is far from 0."""
    rng = np.random.default_rng(0)
    x = rng.normal(size=(200, 2))
    y = x[:, 0] ** 2 + rng.normal(scale=0.1, size=200)
    return LinearRegression().fit(x, y), x, y


def weak_spot_with_response():
    model, x, y = planted()
    front = frailscan.WeakSpot(model, method="tree", min_support=10)
    front.fit(x, y, x, y)
    return front.show("X0", plot_response=True)


def overfit_with_response():
    model, x, y = planted()
    front = gapscan.OverFit(model, method="tree", min_support=10, threshold_ratio=0.0)
    front.fit(x, y, x[::-1], y)
    return front.show("X0", plot_response=True)


def tree_figure():
    model, x, y = planted()
    slicer = frailscan.TreeSlicing(model, min_support=10)
    slicer.fit(x, y, x, y, ["X0"])
    return slicer.visualize_tree()


def failing_title(*args, **kwargs):
    raise RuntimeError("title failed")


def pareto():
    return tune.pareto_plot([0.9, 0.8, 0.95], [5, 2, 8], plot_arrow=True)


# fmt: off
FAILING_CALLS = {
    "psi-record-without-y":
        (lambda mp: Reliability.plot_psi({"x": []}), KeyError, "y"),
    "marginal-of-no-record":
        (lambda mp: Reliability.plot_marginal(None), TypeError, "subscriptable"),
    "perf-bars-without-counts":
        (lambda mp: Reliability.plot_perf(perf_record(columns=["True", "Pred"])), ValueError,
         "Count"),
    "perf-library-opens-its-own":
        (with_library(trustband, "sns", lambda: Reliability.plot_perf(perf_record())),
         RuntimeError, "barplot failed"),
    "coverage-record-empty":
        (lambda mp: Reliability.plot_coverage({}), KeyError, "x"),
    "bandwidth-boxes-without-data":
        (lambda mp: Reliability.plot_bandwidth({"task_type": "other"}), KeyError, "data"),
    "robustness-perf-record-empty":
        (lambda mp: Robustness.plot_perf({}), KeyError, "purpose"),
    "robustness-worst-without-params":
        (lambda mp: Robustness.plot_perf_worst({}), KeyError, "params"),
    "shift-histogram-of-an-unknown-feature":
        (lambda mp: Robustness.plot_shift_histogram(shift_record("height")), ValueError, "height"),
    "shift-histogram-library-opens-its-own":
        (with_library(jolttest, "sns", lambda: Robustness.plot_shift_histogram(shift_record())),
         RuntimeError, "histplot failed"),
    "pareto-title-fails":
        (with_pylab("title", failing_title, pareto), RuntimeError, "title failed"),
    "pareto-scatter-opens-its-own":
        (with_pylab("scatter", opens_and_fails("scatter"), pareto), RuntimeError, "scatter failed"),
    "weak-spot-smoother-opens-its-own":
        (with_library(frailscan, "lowess", weak_spot_with_response), RuntimeError, "failed"),
    "overfit-smoother-opens-its-own":
        (with_library(gapscan, "lowess", overfit_with_response), RuntimeError, "failed"),
    "tree-painter-opens-its-own":
        (with_library(frailscan, "plot_tree", tree_figure), RuntimeError, "failed"),
}
# fmt: on


@pytest.mark.parametrize("call, error, match", FAILING_CALLS.values(), ids=FAILING_CALLS.keys())
def test_a_call_that_fails_part_way_closes_its_figure_and_no_other(monkeypatch, call, error, match):
    check_failure_closes_its_figure(lambda: call(monkeypatch), error, match)
