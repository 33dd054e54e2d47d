"""OverFit and UnderFit, and OverfitGraph.plot_result: where they differ from WeakSpot."""

import os
import sys

import numpy as np
import pandas as pd
import pytest
from conftest import (
    INTEGER_NAMES,
    NUMBER_COLUMNS,
    NUMBER_QUERIES,
    RESPONSE_X,
    RESPONSE_Y,
    SHARE_Y,
    SMOOTHING_TWO_VALUES,
    check_columns_as_floats,
    check_names_as_texts,
    check_response_curves,
    check_share_curve,
)
from sklearn.dummy import DummyClassifier, DummyRegressor

from velto.diagnoser import gapscan

sys.path.insert(0, os.path.dirname(__file__))
from test_gapscan_tree import planted  # noqa: E402

FRONT_ENDS = [(gapscan.OverFit, "Overfit"), (gapscan.UnderFit, "Underfit")]
IDS = ["overfit", "underfit"]


@pytest.fixture
def data(rng):
    return planted(rng, n=400)


@pytest.fixture
def shown(monkeypatch):
    """What the module's display received."""
    out = []
    monkeypatch.setattr(gapscan, "display", out.append)
    return out


@pytest.mark.parametrize("cls, mode", FRONT_ENDS, ids=IDS)
@pytest.mark.parametrize(
    "method, detector, n_bins, max_depth",
    [("tree", "TreeDetector", 10, 2), ("histogram", "HistogramDetector", 5, None)],
)
def test_fit_builds_the_detector_with_the_mode(
    data, cls, mode, method, detector, n_bins, max_depth
):
    model, train_x, train_y, test_x, test_y = data
    f = cls(
        model,
        method=method,
        n_bins=5,
        max_depth=2,
        min_support=15,
        n_neighbors=2,
        threshold_ratio=1.5,
    )
    assert f.fit(train_x, train_y, test_x, test_y) is None
    d = f.diag
    assert type(d) is getattr(gapscan, detector)
    assert (d.mode, d.min_support, d.n_neighbors, d.n_bins) == (mode, 15, 2, n_bins)
    assert d.feature_names is f.feature_names == ["X0", "X1", "X2"]
    assert d.threshold is None and d.score_config is None
    assert vars(d).get("max_depth") == max_depth  # only the tree has a depth
    record = f.diagnose_plot(feature_id0=0)
    assert record["n_bins"] == n_bins and record["mode"] == mode


@pytest.mark.parametrize("cls, mode", FRONT_ENDS, ids=IDS)
def test_result_record(data, cls, mode):
    model, *xy = data
    f = cls(model, min_support=15)
    f.fit(*xy)
    record = f.diagnose_result(feature_name0="X0", feature_id0=2)
    assert list(record) == ["key", "params", "type", "score_name", "threshold", "data"]
    assert record["key"] == "weakspot_result" and record["type"] == mode
    assert record["params"] == {"feature0": "X0", "feature1": None}
    assert record["score_name"] == "MSE" and record["threshold"] is f.diag.threshold
    assert record["data"] is f.output
    assert f.diag.fidx == [0]


def test_nothing_flagged_gives_the_mode_text(data):
    model, *xy = data
    f = gapscan.UnderFit(model, threshold_ratio=100.0)
    f.fit(*xy)
    record = f.diagnose_result(feature_id0=1)
    assert record["data"] == "No Underfit regions detected." == f.output
    assert f.diagnose_plot(feature_id0=1)["detected_region_stats"] == []


def test_threshold_is_fixed_by_the_first_query(data):
    model, *xy = data
    f = gapscan.OverFit(model)
    f.fit(*xy)
    first = f.diagnose_result(feature_id0=0)["threshold"]
    assert f.diagnose_result(feature_id0=1, feature_id1=2)["threshold"] is first


def test_show_draws_the_detector_figure_and_the_notice(data, shown, monkeypatch):
    model, *xy = data
    calls = []
    f = gapscan.UnderFit(model, threshold_ratio=100.0)
    f.fit(*xy)
    assert f.show(feature_id0=0) is None
    (notice,) = shown
    assert notice.value == ("<p class='notification info'>No Underfit regions detected.</p>")
    g = gapscan.OverFit(model, method="histogram", min_support=15)
    g.fit(*xy)
    monkeypatch.setattr(type(g.diag), "global_visualize", lambda self, **kw: calls.append(kw))
    g.show(feature_id0=0, figsize=(3, 3))
    assert calls == [{"figsize": (3, 3), "plot_response": False}]
    assert len(shown) == 1  # a table needs no notice


def test_bad_data_is_rejected_before_anything_is_stored(data):
    model, train_x, train_y, test_x, test_y = data
    f = gapscan.OverFit(model)
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        f.fit(train_x, train_y, test_x[:1], test_y)
    with pytest.raises(TypeError, match="train_x must be a two-dimensional numeric array"):
        f.fit(train_x[:, 0], train_y, test_x, test_y)
    assert vars(f) == vars(gapscan.OverFit(model))


def test_names_of_the_first_fit_persist_and_lists_of_rows_work(data):
    model, train_x, train_y, test_x, test_y = data
    f = gapscan.OverFit(model, feature_names=("a", "b", "c"))
    f.fit(train_x.tolist(), train_y, test_x.tolist(), test_y)
    assert f.feature_names == ["a", "b", "c"]
    assert isinstance(f.diagnose_result(feature_name0="b")["data"], (str, pd.DataFrame))


def test_failed_query_keeps_the_previous_output(data):
    model, *xy = data
    f = gapscan.OverFit(model)
    f.fit(*xy)
    f.diagnose(feature_id0=0)
    before = f.output
    with pytest.raises(ValueError, match=r"^feature_name0: 'nope' is not in feature_names \["):
        f.diagnose(feature_name0="nope")
    assert f.output is before
    with pytest.raises(ValueError, match="Please specify feature_name0 or feature_id0."):
        f.diagnose()


def test_query_before_fit_has_no_detector():
    with pytest.raises(AttributeError, match="diag"):
        gapscan.OverFit("model").diagnose(feature_name0="X0")


# ---------------------------------------------------------------- names that are not texts


def query_front_end(cls, method):
    """Every query and figure of the front end with `method`; the region table and the plot
    record. A cut-off of 0 finds regions of either mode."""

    def run(model, data, names, fnames):
        f = cls(model, feature_names=names, method=method, threshold_ratio=1.0, min_support=15)
        f.fit(*data)
        result = f.diagnose_result(*fnames)
        assert result["params"]["feature0"] is fnames[0]
        record = f.diagnose_plot(*fnames)
        f.show(*fnames, plot_response=True)
        gapscan.OverfitGraph.plot_result(result)
        gapscan.OverfitGraph.plot_overfit(record, plot_response=True)
        return result["data"], record

    return run


def query_detector(name, figure):
    """A detector's fit, its record and its figures: the global view and `figure`."""

    def run(model, data, names, fnames):
        detector = getattr(gapscan, name)(model, feature_names=names, min_support=15)
        table = detector.fit(*data, fnames=fnames)
        detector.global_visualize(plot_response=True)
        getattr(detector, figure)()
        return table, detector.diagnose_overfit()

    return run


# Every query and figure entry point of the module.
FIGURE_RUNS = [
    pytest.param(query_front_end(cls, method), id="%s-%s" % (mode, method))
    for (cls, mode) in FRONT_ENDS
    for method in ["tree", "histogram"]
] + [
    pytest.param(
        query_detector("HistogramDetector", "global_visualize_deprecated"), id="histogram"
    ),
    pytest.param(query_detector("TreeDetector", "global_visualize"), id="tree"),
]


@pytest.mark.parametrize("names, fnames", INTEGER_NAMES)
@pytest.mark.parametrize("run", FIGURE_RUNS)
def test_integer_names_give_what_the_same_names_as_texts_give(data, shown, run, names, fnames):
    model, *xy = data
    check_names_as_texts(run, model, xy, names, fnames)


@SMOOTHING_TWO_VALUES
@pytest.mark.parametrize("fnames", NUMBER_QUERIES)
@pytest.mark.parametrize("columns", NUMBER_COLUMNS)
@pytest.mark.parametrize("run", FIGURE_RUNS)
def test_bool_and_nullable_columns_give_what_their_float_copies_give(shown, run, columns, fnames):
    check_columns_as_floats(run, columns, fnames)


# ---------------------------------------------------------------- the response curve

# Every figure that draws the response curve, along one feature of a fitted front end: its own,
# the record renderer's and the detector's, refitted on that feature by the query.
RESPONSE_FIGURES = {
    "show": lambda f, feature, response: f.show(feature, plot_response=response),
    "plot_overfit": lambda f, feature, response: gapscan.OverfitGraph.plot_overfit(
        f.diagnose_plot(feature), plot_response=response
    ),
    "global_visualize": lambda f, feature, response: (
        f.diagnose_result(feature),
        f.diag.global_visualize(plot_response=response),
    ),
}


@pytest.mark.parametrize("method", ["histogram", "tree"])
@pytest.mark.parametrize("figure", RESPONSE_FIGURES.values(), ids=RESPONSE_FIGURES.keys())
@pytest.mark.parametrize("cls", [gapscan.OverFit, gapscan.UnderFit], ids=IDS)
def test_no_response_curve_where_lowess_cannot_smooth(shown, cls, method, figure):
    # The model fits one side's labels exactly and misses the other's: a gap either way.
    model = DummyRegressor().fit(RESPONSE_X, RESPONSE_Y)
    fitted = model.predict(RESPONSE_X)
    train_y, test_y = (fitted, RESPONSE_Y) if cls is gapscan.OverFit else (RESPONSE_Y, fitted)
    f = cls(model, feature_names=["flag", "z"], method=method, threshold_ratio=0.5, min_support=5)
    f.fit(RESPONSE_X, train_y, RESPONSE_X, test_y)
    check_response_curves(lambda feature, response: figure(f, feature, response), test_y)


@pytest.mark.parametrize("figure", RESPONSE_FIGURES.values(), ids=RESPONSE_FIGURES.keys())
def test_response_curve_of_two_classes_is_the_share_of_the_second(shown, figure):
    # The model always answers "no": right on every training row, wrong on the test rows of "yes".
    model = DummyClassifier(strategy="most_frequent").fit(RESPONSE_X, SHARE_Y)
    f = gapscan.OverFit(model, feature_names=["flag", "z"], method="histogram", min_support=5)
    f.fit(RESPONSE_X, model.predict(RESPONSE_X), RESPONSE_X, SHARE_Y)
    check_share_curve(lambda feature, response: figure(f, feature, response))


# ---------------------------------------------------------------- plot_result


def test_plot_result_prints_the_cut_off_line_and_shows_the_table(capsys, shown):
    table = pd.DataFrame({"Gap": [1.0]})
    record = {
        "key": "weakspot_result",
        "type": "Overfit",
        "score_name": "MSE",
        "threshold": 0.123456,
        "data": table,
    }
    assert gapscan.OverfitGraph.plot_result(record) is None
    assert capsys.readouterr().out == "Overfit Regions cut-off at test - train MSE gap: 0.12346\n"
    assert shown == [table]


def test_plot_result_shows_an_empty_widget_for_a_text(capsys, shown):
    record = {
        "type": "Underfit",
        "score_name": "ACC",
        "threshold": np.float64(-0.5),
        "data": "No Underfit regions detected.",
    }
    gapscan.OverfitGraph.plot_result(record)
    assert capsys.readouterr().out.endswith("ACC gap: -0.50000\n")
    assert shown[0].value == ""


@pytest.mark.parametrize(
    "record, error",
    [
        ({"type": 5, "score_name": "MSE"}, KeyError),
        ({"type": 5, "score_name": "MSE", "threshold": 1.0}, TypeError),
        ({"type": "Overfit", "score_name": "MSE", "threshold": None}, TypeError),
        ({"score_name": "MSE", "threshold": 1.0}, KeyError),
    ],
    ids=["missing-threshold-first", "non-text-type", "none-threshold", "missing-type"],
)
def test_plot_result_reads_then_builds_before_printing(capsys, shown, record, error):
    with pytest.raises(error):
        gapscan.OverfitGraph.plot_result(dict(record, data="x"))
    assert capsys.readouterr().out == "" and shown == []
