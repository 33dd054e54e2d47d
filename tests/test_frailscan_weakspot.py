"""WeakSpot, the front end, and WeakspotGraph.plot_result.

The front end's own behaviour (settings, worker table, feature resolution, query steps, records,
notices) is checked against a recording worker put in place of the module's slicer classes; the
end-to-end tests at the bottom run the real slicers.
"""
import inspect

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from velto.diagnoser import frailscan as fs

WORKERS = {"tree": "TreeSlicing", "hdr": "HDRSlicing", "xgb": "EnsembleTreeSlicing",
           "histogram": "HistogramSlicing"}


class RecordingWorker:
    """Stands in for a slicer: records how it was built and called."""

    outcome = "No weak regions detected."
    built = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.score_name = "MSE"
        self.threshold = None
        self.fits = []
        self.figures = []
        RecordingWorker.built.append(self)

    def fit(self, train_x, train_y, test_x, test_y, fnames):
        if fnames == ["boom"]:
            raise ValueError("'boom' is not in list")
        self.fits.append((train_x, train_y, test_x, test_y, fnames))
        if self.threshold is None:
            self.threshold = 0.1234567
        return self.outcome

    def global_visualize(self, figsize=(6, 6), grid=1000, plot_response=False):
        self.figures.append((figsize, grid, plot_response))
        if isinstance(self.outcome, str):
            return self.outcome

    def diagnose_weakspot(self):
        return {"key": "weakspot_plot", "worker": self}


@pytest.fixture
def recording(monkeypatch):
    RecordingWorker.built = []
    RecordingWorker.outcome = "No weak regions detected."
    for cls in WORKERS.values():
        monkeypatch.setattr(fs, cls, RecordingWorker)
    return RecordingWorker


@pytest.fixture
def data(rng):
    x = rng.normal(size=(30, 3))
    return x[:20], x[:20, 0], x[20:], x[20:, 0]


@pytest.fixture
def displayed(monkeypatch):
    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    return shown


# ---------------------------------------------------------------- construction and fit


def test_signatures_and_defaults():
    sig = inspect.signature(fs.WeakSpot.__init__)
    assert str(sig) == ("(self, estimator, feature_names=None, threshold_ratio=1.2, method='tree', "
                        "n_bins=10, max_depth=3, n_estimators=30, min_support=20)")
    assert inspect.signature(fs.WeakSpot.show).parameters["figsize"].default == (6, 5)
    graph = inspect.signature(fs.WeakspotGraph.plot_weakspot)
    assert list(graph.parameters) == ["diagnose_result", "figsize", "grid", "plot_response"]
    assert graph.parameters["figsize"].default == (6, 6)
    assert isinstance(inspect.getattr_static(fs.WeakspotGraph, "plot_result"), staticmethod)


def test_constructor_only_stores_settings_in_order():
    est = object()
    ws = fs.WeakSpot(est, ("a",), 2, "xgb", 5, 4, 7, 9)
    assert list(vars(ws)) == ["estimator", "feature_names", "threshold_ratio", "method", "n_bins",
                              "max_depth", "n_estimators", "min_support"]
    assert ws.estimator is est and ws.feature_names == ("a",) and ws.min_support == 9


@pytest.mark.parametrize("method,keywords", [
    ("tree", ["estimator", "threshold_ratio", "feature_names", "max_depth", "min_support"]),
    ("hdr", ["estimator", "threshold_ratio", "feature_names", "min_support"]),
    ("xgb", ["estimator", "threshold_ratio", "feature_names", "n_estimators", "min_support"]),
    ("histogram", ["estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"]),
])
def test_fit_builds_the_named_worker_by_keyword_without_fitting(recording, data, monkeypatch,
                                                                method, keywords):
    built = {}
    monkeypatch.setattr(fs, WORKERS[method],
                        lambda **kw: built.setdefault("kw", kw) and "worker")
    ws = fs.WeakSpot("model", method=method, n_bins=20)
    assert ws.fit(*data) is None
    assert ws.diag == "worker"
    assert list(built["kw"]) == keywords
    assert built["kw"]["feature_names"] is ws.feature_names
    assert [built["kw"][k] for k in ("estimator", "threshold_ratio", "min_support")] == [
        "model", 1.2, 20]
    assert ws.train_x is data[0] and ws.test_y is data[3]


def test_feature_names_are_filled_once_and_copied(recording, rng):
    ws = fs.WeakSpot("m")
    ws.fit(np.zeros((4, 3)), np.zeros(4), np.zeros((4, 3)), np.zeros(4))
    assert ws.feature_names == ["X0", "X1", "X2"]
    ws.fit(np.zeros((4, 5)), np.zeros(4), np.zeros((4, 5)), np.zeros(4))
    assert ws.feature_names == ["X0", "X1", "X2"]
    given = ("a", "b")
    ws = fs.WeakSpot("m", feature_names=given)
    ws.fit(np.zeros((4, 2)), np.zeros(4), np.zeros((4, 2)), np.zeros(4))
    assert ws.feature_names == ["a", "b"] and isinstance(ws.feature_names, list)


@pytest.mark.parametrize("method", ["Tree", "forest", None])
def test_unknown_method_raises_and_drops_the_earlier_worker(recording, data, method):
    ws = fs.WeakSpot("m")
    ws.fit(*data)
    assert hasattr(ws, "diag")
    ws.method = method
    other = tuple(np.ones(2) for _ in range(4))
    with pytest.raises(ValueError, match=r"Unknown method .*; expected one of 'tree', 'hdr', "
                                         r"'xgb', 'histogram'\."):
        ws.fit(*other)
    assert not hasattr(ws, "diag")
    assert ws.train_x is data[0]
    with pytest.raises(AttributeError, match="diag"):
        ws.diagnose("X0")


def test_unknown_method_message_names_the_text(recording, data):
    with pytest.raises(ValueError, match=r"^Unknown method 'Tree'; expected one of 'tree', 'hdr', "
                                         r"'xgb', 'histogram'\.$"):
        fs.WeakSpot("m", method="Tree").fit(*data)


# ---------------------------------------------------------------- parse_params


@pytest.mark.parametrize("args,expected", [
    (("a", None, 7, None), ["a"]),
    ((None, None, 0, 1), ["X0", "X1"]),
    ((None, None, -1, None), ["X2"]),
    (("a", "a", None, None), ["a", "a"]),
    (("", None, None, None), [""]),
    ((None, "b", 0, 2), ["X0", "b"]),
], ids=["name wins over position", "two positions", "negative position", "repeat kept",
        "empty name counts", "mixed"])
def test_parse_params(args, expected):
    ws = fs.WeakSpot("m", feature_names=["X0", "X1", "X2"])
    assert ws.parse_params(*args) == expected


@pytest.mark.parametrize("names,args,error,match", [
    (["X0"], (None, None, None, None), ValueError, "Please specify feature_name0 or feature_id0."),
    (["X0"], (None, "b", None, 1), ValueError, "Please specify feature_name0 or feature_id0."),
    (["X0"], (None, None, 3, None), IndexError, "list index out of range"),
    (None, (None, None, 0, None), TypeError, "not subscriptable"),
], ids=["nothing", "only the second", "bad position", "position before names"])
def test_parse_params_errors(names, args, error, match):
    with pytest.raises(error, match=match):
        fs.WeakSpot("m", feature_names=names).parse_params(*args)


# ---------------------------------------------------------------- queries


def test_queries_resolve_through_the_object_and_refit_on_all_data(recording, data):
    class Named(fs.WeakSpot):
        def parse_params(self, *args):
            return ["X1"]

    ws = Named("m")
    ws.fit(*data)
    worker = ws.diagnose("ignored")
    assert worker is ws.diag
    assert ws.diagnose(feature_id0=0) is worker
    train_x, train_y, test_x, test_y, fnames = worker.fits[-1]
    assert all(a is b for a, b in zip((train_x, train_y, test_x, test_y), data))
    assert fnames == ["X1"] and len(worker.fits) == 2


def test_output_is_stored_only_on_success(recording, data):
    ws = fs.WeakSpot("m")
    ws.fit(*data)
    ws.diagnose("X0")
    assert ws.output == "No weak regions detected."
    with pytest.raises(ValueError, match="boom"):
        ws.diagnose("boom")
    with pytest.raises(ValueError, match="Please specify"):
        ws.diagnose()
    assert ws.output == "No weak regions detected."


def test_query_before_fit(recording):
    ws = fs.WeakSpot("m", feature_names=["a"])
    with pytest.raises(ValueError, match="Please specify"):
        ws.diagnose_result()
    with pytest.raises(AttributeError, match="diag"):
        ws.diagnose_result("a")
    assert not hasattr(ws, "output")


def test_show_draws_with_its_size_and_notifies_a_text_outcome(recording, data, displayed):
    ws = fs.WeakSpot("m")
    ws.fit(*data)
    assert ws.show("X0") is None
    assert ws.diag.figures == [((6, 5), 1000, False)]
    (notice,) = displayed
    assert isinstance(notice, fs.widgets.HTML)
    assert notice.value == "<p class='notification info'>No weak regions detected.</p>"

    displayed.clear()
    recording.outcome = pd.DataFrame({"a": [1]})
    ws.show(feature_id0=1, figsize=(3, 2), plot_response=True)
    assert ws.diag.figures[-1] == ((3, 2), 1000, True)
    assert displayed == []


def test_diagnose_plot_returns_the_workers_record(recording, data):
    ws = fs.WeakSpot("m")
    ws.fit(*data)
    record = ws.diagnose_plot(feature_id0=2)
    assert record == {"key": "weakspot_plot", "worker": ws.diag}
    assert ws.diag.fits[-1][-1] == ["X2"]


def test_diagnose_result_record(recording, data):
    table = pd.DataFrame({"a": [1.0]})
    recording.outcome = table
    ws = fs.WeakSpot("m")
    ws.fit(*data)
    first = ws.diagnose_result("X0", None, None, 1)
    assert list(first) == ["key", "params", "score_name", "threshold", "data"]
    assert first["key"] == "weakspot_result"
    assert first["params"] == {"feature0": "X0", "feature1": None}
    assert first["score_name"] == "MSE" and first["threshold"] == 0.1234567
    assert first["data"] is ws.output is table
    second = ws.diagnose_result(feature_id0=2)
    assert second["params"] == {"feature0": None, "feature1": None}
    assert second is not first and second["threshold"] == first["threshold"]


# ---------------------------------------------------------------- plot_result


@pytest.mark.parametrize("threshold,line", [
    (0.1234567, "Weak Regions cut-off at test MSE: 0.12346"),
    (np.float64(2.5), "Weak Regions cut-off at test MSE: 2.50000"),
    (np.float32(0.25), "Weak Regions cut-off at test MSE: 0.25000"),
    (3, "Weak Regions cut-off at test MSE: 3.00000"),
    (float("nan"), "Weak Regions cut-off at test MSE: nan"),
])
def test_plot_result_prints_the_cutoff_then_shows_the_table(capsys, displayed, threshold, line):
    table = pd.DataFrame({"a": [1]})
    record = {"key": "weakspot_result", "params": {}, "score_name": "MSE",
              "threshold": threshold, "data": table}
    assert fs.WeakspotGraph.plot_result(record) is None
    assert capsys.readouterr().out == line + "\n"
    assert displayed == [table]


def test_plot_result_shows_an_empty_widget_for_a_text(capsys, displayed):
    record = {"type": "Overfit", "score_name": "ACC", "threshold": 0.5,
              "data": "No weak regions detected."}
    fs.WeakspotGraph.plot_result(record)
    assert capsys.readouterr().out == "Weak Regions cut-off at test ACC: 0.50000\n"
    (widget,) = displayed
    assert isinstance(widget, fs.widgets.HTML) and widget.value == ""


@pytest.mark.parametrize("record,error", [
    ({"score_name": "MSE", "threshold": None, "data": "x"}, TypeError),
    ({"threshold": 1.0, "data": "x"}, KeyError),
    ({"score_name": "MSE", "threshold": 1.0}, KeyError),
], ids=["unformattable threshold", "no score name", "no data"])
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
    np.testing.assert_array_equal(shown.axes[0].lines[0].get_xydata(),
                                  drawn.axes[0].lines[0].get_xydata())
    assert [t.get_text() for t in drawn.axes[0].texts] == [str(i) for i in range(len(table))]


@pytest.mark.parametrize("method", list(WORKERS))
def test_pair_query_draws_the_region_map(planted, method):
    model, data = planted
    ws = fs.WeakSpot(model, method=method)
    ws.fit(*data)
    record = ws.diagnose_plot("X0", "X1")
    out = fs.WeakspotGraph.plot_weakspot(record, grid=100)
    if record["weak_region_stats"]:
        assert out is None
        image = np.asarray(plt.gcf().axes[0].images[0].get_array())
        assert image.shape == (100, 100) and (image > 0).any()
    else:
        assert out == "No weak regions detected."


def test_front_end_n_bins_reaches_only_the_histogram_worker(planted):
    model, data = planted
    for method, expected in [("tree", 10), ("histogram", 20)]:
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


def test_worker_construction_error_keeps_the_earlier_worker(recording, data, monkeypatch):
    ws = fs.WeakSpot("m")
    ws.fit(*data)
    earlier = ws.diag

    def refuse(**kwargs):
        raise TypeError("bad setting")

    monkeypatch.setattr(fs, "TreeSlicing", refuse)
    other = (np.ones((2, 4)), np.ones(2), np.ones((2, 4)), np.ones(2))
    with pytest.raises(TypeError, match="bad setting"):
        ws.fit(*other)
    assert ws.diag is earlier
    assert ws.train_x is other[0] and ws.feature_names == ["X0", "X1", "X2"]
