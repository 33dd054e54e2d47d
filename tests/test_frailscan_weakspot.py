"""WeakSpot, the front end, and WeakspotGraph.plot_result.

The front-end methods WeakSpot shares with the other front ends (settings, worker table, feature
resolution, query steps, records, notices, the refusal of an unknown method) are checked for every
front end in test_common.py. Here: WeakSpot's renderer, and end-to-end runs of the real slicers.
"""

import matplotlib.pyplot as plt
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

from velto.diagnoser import frailscan as fs

WORKERS = {
    "tree": "TreeSlicing",
    "hdr": "HDRSlicing",
    "xgb": "EnsembleTreeSlicing",
    "histogram": "HistogramSlicing",
}


@pytest.fixture
def data(rng):
    x = rng.normal(size=(30, 3))
    return x[:20], x[:20, 0], x[20:], x[20:, 0]


@pytest.fixture
def displayed(monkeypatch):
    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    return shown


# ---------------------------------------------------------------- plot_result


@pytest.mark.parametrize(
    "threshold,line",
    [
        (0.1234567, "Weak Regions cut-off at test MSE: 0.12346"),
        (np.float64(2.5), "Weak Regions cut-off at test MSE: 2.50000"),
        (np.float32(0.25), "Weak Regions cut-off at test MSE: 0.25000"),
        (3, "Weak Regions cut-off at test MSE: 3.00000"),
        (float("nan"), "Weak Regions cut-off at test MSE: nan"),
    ],
)
def test_plot_result_prints_the_cutoff_then_shows_the_table(capsys, displayed, threshold, line):
    table = pd.DataFrame({"a": [1]})
    record = {
        "key": "weakspot_result",
        "params": {},
        "score_name": "MSE",
        "threshold": threshold,
        "data": table,
    }
    assert fs.WeakspotGraph.plot_result(record) is None
    assert capsys.readouterr().out == line + "\n"
    assert displayed == [table]


def test_plot_result_shows_an_empty_widget_for_a_text(capsys, displayed):
    record = {
        "type": "Overfit",
        "score_name": "ACC",
        "threshold": 0.5,
        "data": "No weak regions detected.",
    }
    fs.WeakspotGraph.plot_result(record)
    assert capsys.readouterr().out == "Weak Regions cut-off at test ACC: 0.50000\n"
    (widget,) = displayed
    assert isinstance(widget, fs.widgets.HTML) and widget.value == ""


@pytest.mark.parametrize(
    "record,error",
    [
        ({"score_name": "MSE", "threshold": None, "data": "x"}, TypeError),
        ({"threshold": 1.0, "data": "x"}, KeyError),
        ({"score_name": "MSE", "threshold": 1.0}, KeyError),
    ],
    ids=["unformattable threshold", "no score name", "no data"],
)
def test_plot_result_errors(capsys, displayed, record, error):
    with pytest.raises(error):
        fs.WeakspotGraph.plot_result(record)
    printed = capsys.readouterr().out
    assert printed == ("" if "data" in record else "Weak Regions cut-off at test MSE: 1.00000\n")
    assert displayed == []


# ---------------------------------------------------------------- end to end, real slicers


@pytest.fixture(scope="module")
def planted():
    """A regressor that is exact except for x0 in [0.5, 1.0), where it is off by 3."""
    from sklearn.base import BaseEstimator, RegressorMixin

    rng = np.random.default_rng(3)
    x = rng.uniform(0, 1, size=(600, 3))
    y = x[:, 0] + x[:, 1]

    class Model(RegressorMixin, BaseEstimator):
        def predict(self, X):
            X = np.asarray(X)
            return X[:, 0] + X[:, 1] + np.where(X[:, 0] >= 0.5, 3.0, 0.0) * (X[:, 0] < 1.0)

    return Model(), (x[:300], y[:300], x[300:], y[300:])


@pytest.mark.parametrize("method", list(WORKERS))
def test_every_method_finds_the_planted_region_and_draws_it(planted, method):
    model, data = planted
    ws = fs.WeakSpot(model, method=method)
    ws.fit(*data)
    assert type(ws.diag).__name__ == WORKERS[method]
    result = ws.diagnose_result("X0")
    table = result["data"]
    assert isinstance(table, pd.DataFrame) and len(table) >= 1
    # The worst region overlaps the planted interval and is weak.
    assert table["[X0"].iloc[0] < 1.0 and table["X0)"].iloc[0] > 0.5
    assert table["test_MSE"].iloc[0] >= result["threshold"]
    record = ws.diagnose_plot("X0")
    assert record["key"] == "weakspot_plot" and record["fidx"] == [0]
    ws.show("X0")
    shown = plt.gcf()
    assert tuple(shown.get_size_inches()) == (6, 5)
    assert fs.WeakspotGraph.plot_weakspot(record) is None
    drawn = plt.gcf()
    assert tuple(drawn.get_size_inches()) == (6, 6)
    np.testing.assert_array_equal(
        shown.axes[0].lines[0].get_xydata(), drawn.axes[0].lines[0].get_xydata()
    )
    assert [t.get_text() for t in drawn.axes[0].texts] == [str(i) for i in range(len(table))]


@pytest.mark.parametrize("method", list(WORKERS))
def test_pair_query_draws_the_region_map(planted, method):
    model, data = planted
    ws = fs.WeakSpot(model, method=method)
    ws.fit(*data)
    record = ws.diagnose_plot("X0", "X1")
    assert record["weak_region_stats"]  # the planted region lies in X0
    assert fs.WeakspotGraph.plot_weakspot(record, grid=100) is None
    image = np.asarray(plt.gcf().axes[0].images[0].get_array())
    assert image.shape == (100, 100) and (image > 0).any()


@pytest.mark.parametrize("method, expected", [("tree", 10), ("histogram", 20)])
def test_front_end_n_bins_reaches_only_the_histogram_worker(planted, method, expected):
    model, data = planted
    ws = fs.WeakSpot(model, method=method, n_bins=20)
    ws.fit(*data)
    assert ws.diagnose_plot("X0")["n_bins"] == expected


def test_threshold_is_fixed_by_the_first_query(planted):
    model, data = planted
    ws = fs.WeakSpot(model, method="histogram")
    ws.fit(*data)
    first = ws.diagnose_result("X0")["threshold"]
    assert ws.diagnose_result("X1", "X2")["threshold"] == first


def test_show_without_weak_regions_shows_only_the_notice(planted, displayed):
    model, data = planted
    ws = fs.WeakSpot(model, method="histogram", threshold_ratio=1000)
    ws.fit(*data)
    assert ws.show("X0") is None
    assert plt.get_fignums() == []
    (notice,) = displayed
    assert notice.value == "<p class='notification info'>No weak regions detected.</p>"


# ---------------------------------------------------------------- names that are not texts


def query_front_end(method):
    """Every query and figure of WeakSpot with `method`; the region table and the plot record."""

    def run(model, data, names, fnames):
        ws = fs.WeakSpot(model, feature_names=names, method=method, n_estimators=3)
        ws.fit(*data)
        result = ws.diagnose_result(*fnames)
        assert result["params"]["feature0"] is fnames[0]
        record = ws.diagnose_plot(*fnames)
        ws.show(*fnames, plot_response=True)
        fs.WeakspotGraph.plot_result(result)
        fs.WeakspotGraph.plot_weakspot(record, plot_response=True)
        return result["data"], record

    return run


def query_slicer(name, figure, **settings):
    """A slicer's fit, its record and its figures: the global and the first region's views, and
    `figure`, the slicer's own."""

    def run(model, data, names, fnames):
        slicer = getattr(fs, name)(model, feature_names=names, **settings)
        table = slicer.fit(*data, fnames=fnames)
        slicer.global_visualize(plot_response=True)
        slicer.local_visualize(0)
        getattr(slicer, figure)()
        return table, slicer.diagnose_weakspot()

    return run


# Every query and figure entry point of the module.
FIGURE_RUNS = [pytest.param(query_front_end(m), id="WeakSpot-" + m) for m in WORKERS] + [
    pytest.param(query_slicer("HistogramSlicing", "global_visualize_deprecated"), id="histogram"),
    pytest.param(query_slicer("HDRSlicing", "global_visualize_deprecated"), id="hdr"),
    pytest.param(query_slicer("TreeSlicing", "visualize_tree"), id="tree"),
    pytest.param(query_slicer("EnsembleTreeSlicing", "global_visualize", n_estimators=3), id="xgb"),
]


@pytest.mark.parametrize("names, fnames", INTEGER_NAMES)
@pytest.mark.parametrize("run", FIGURE_RUNS)
def test_integer_names_give_what_the_same_names_as_texts_give(
    planted, displayed, run, names, fnames
):
    model, data = planted
    check_names_as_texts(run, model, data, names, fnames)


# ---------------------------------------------------------------- columns read as numbers


@SMOOTHING_TWO_VALUES
@pytest.mark.parametrize("fnames", NUMBER_QUERIES)
@pytest.mark.parametrize("columns", NUMBER_COLUMNS)
@pytest.mark.parametrize("run", FIGURE_RUNS)
def test_bool_and_nullable_columns_give_what_their_float_copies_give(
    displayed, run, columns, fnames
):
    check_columns_as_floats(run, columns, fnames)


# ---------------------------------------------------------------- the response curve

# Every figure that draws the response curve, along one feature of a fitted WeakSpot: the front
# end's own, the record renderer's and the worker's, refitted on that feature by the query.
RESPONSE_FIGURES = {
    "show": lambda ws, f, response: ws.show(f, plot_response=response),
    "plot_weakspot": lambda ws, f, response: fs.WeakspotGraph.plot_weakspot(
        ws.diagnose_plot(f), plot_response=response
    ),
    "global_visualize": lambda ws, f, response: (
        ws.diagnose_result(f),
        ws.diag.global_visualize(plot_response=response),
    ),
}


@pytest.mark.parametrize("method", ["histogram", "tree"])
@pytest.mark.parametrize("figure", RESPONSE_FIGURES.values(), ids=RESPONSE_FIGURES.keys())
def test_no_response_curve_where_lowess_cannot_smooth(displayed, method, figure):
    model = DummyRegressor().fit(RESPONSE_X, RESPONSE_Y)
    ws = fs.WeakSpot(
        model, feature_names=["flag", "z"], method=method, threshold_ratio=0.5, min_support=5
    )
    ws.fit(RESPONSE_X, RESPONSE_Y, RESPONSE_X, RESPONSE_Y)
    check_response_curves(lambda f, response: figure(ws, f, response))


@pytest.mark.parametrize("figure", RESPONSE_FIGURES.values(), ids=RESPONSE_FIGURES.keys())
def test_response_curve_of_two_classes_is_the_share_of_the_second(displayed, figure):
    model = DummyClassifier(strategy="most_frequent").fit(RESPONSE_X, SHARE_Y)
    ws = fs.WeakSpot(model, feature_names=["flag", "z"], method="histogram", min_support=5)
    ws.fit(RESPONSE_X, SHARE_Y, RESPONSE_X, SHARE_Y)
    check_share_curve(lambda f, response: figure(ws, f, response))
