"""Every public entry point of frailscan against bad input, as a new user would try it.

Each call either returns or raises an ordinary Python exception (the builtin kinds, or a library's
own error); where the result of an input is documented (same data in another layout gives the same
result, a mismatch is a ValueError naming both lengths, an unknown name is a ValueError naming the
argument, the name and the feature names), the case asserts it. Inputs that could crash the interpreter or trip a sanitizer run in
a child process.
"""

from dataclasses import dataclass
from typing import Callable

import numpy as np
import pandas as pd
import pytest
import xgboost
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

from velto.diagnoser import frailscan as fs
from child_process import run_child
from layouts import LAYOUTS, MISSING_CLASS_LABELS, TWO_MISSING, layout_params, layout_rows
from model_stubs import Counted, nan_at_row_3
from unchanged import leaves_unchanged

# Libraries' own errors that a bad input may surface as.
ORDINARY = (
    ValueError,
    TypeError,
    KeyError,
    IndexError,
    AttributeError,
    pd.errors.InvalidIndexError,
    xgboost.core.XGBoostError,
)
METHODS = ("tree", "hdr", "xgb", "histogram")
N = 120


class Planted(RegressorMixin, BaseEstimator):
    """A fitted regressor that reads any matrix by column position (arrays and frames alike, so
    the same data in another container must give the same result)."""

    def predict(self, X):
        return np.asarray(X, dtype=float)[:, 0]


@pytest.fixture(scope="module")
def env():
    rng = np.random.default_rng(21)
    x = rng.uniform(0, 1, size=(2 * N, 3))
    y = x[:, 0] + np.where(x[:, 0] > 0.6, 2.0, 0.0) * rng.normal(size=2 * N)
    model = Planted()
    return {"model": model, "train_x": x[:N], "train_y": y[:N], "test_x": x[N:], "test_y": y[N:]}


def outcome(call):
    """("returned", value) or ("raised", exception) for an ordinary exception; anything else
    (a SystemError, a RuntimeError from a C++ exception that was never translated) propagates."""
    try:
        return "returned", call()
    except ORDINARY as exc:
        return "raised", exc


# ---------------------------------------------------------------------------------- expectations


@dataclass(frozen=True)
class Expect:
    check: Callable

    def __call__(self, kind, value, env):
        self.check(kind, value, env)


ANY = Expect(lambda kind, value, env: None)


def raises(error, match=None):
    def check(kind, value, env):
        assert kind == "raised", value
        assert isinstance(value, error), repr(value)
        if match is not None:
            assert pytest.importorskip("re").search(match, str(value)), str(value)

    return Expect(check)


def same_as(reference):
    """Returns what `reference(env)` returns for the clean input (frames equal, texts equal)."""

    def check(kind, value, env):
        assert kind == "returned", repr(value)
        expected = reference(env)
        assert type(value) is type(expected)
        compare = {
            pd.DataFrame: pd.testing.assert_frame_equal,
            pd.Series: pd.testing.assert_series_equal,
        }.get(type(expected), np.testing.assert_equal)
        compare(value, expected)

    return Expect(check)


def returns(check_value):
    def check(kind, value, env):
        assert kind == "returned", repr(value)
        check_value(value)

    return Expect(check)


MISMATCH = raises(ValueError, r"\b1\b.*\b%d\b|\b%d\b.*\b1\b" % (N, N))


EMPTY_MEAN = pytest.mark.filterwarnings(
    "ignore:Mean of empty slice:RuntimeWarning", "ignore:invalid value encountered:RuntimeWarning"
)


# ---------------------------------------------------------------------------------- WeakSpot
#
# The front end with each search method: fit, then a one-feature query, on data whose layout,
# type or content is changed in one way.


def front(method, **settings):
    settings.setdefault("n_estimators", 3)  # a small ensemble keeps the table fast
    return lambda env: fs.WeakSpot(env["model"], method=method, **settings)


def clean_result(method, feature="X0"):
    def reference(env):
        # One search per method on the clean data serves every case that compares with it.
        key = ("clean", method, feature)
        if key not in env:
            ws = front(method)(env)
            ws.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"])
            env[key] = ws.diagnose_result(feature)["data"]
        table = env[key]
        assert isinstance(table, pd.DataFrame)  # weak regions to compare, not the empty text
        return table.copy()

    return reference


def query(method, change=lambda d: d, feature="X0", **settings):
    def call(env):
        data = change(dict(env))
        ws = front(method, **settings)(env)
        ws.fit(data["train_x"], data["train_y"], data["test_x"], data["test_y"])
        return ws.diagnose_result(feature)["data"]

    return call


def on_x(fn):
    return lambda d: dict(d, train_x=fn(d["train_x"]), test_x=fn(d["test_x"]))


def labelled(labels):
    """The matrix as a DataFrame whose columns carry these labels."""
    return lambda x: pd.DataFrame(x, columns=labels)


def renamed(reference, name):
    """The clean result of X0 with the region table's headings naming `name`."""
    return lambda env: reference(env).rename(columns=lambda c: c.replace("X0", name))


def on_y(fn):
    return lambda d: dict(d, train_y=fn(d["train_y"]), test_y=fn(d["test_y"]))


def with_value(value, row=3, col=0):
    def put(x):
        x = x.copy()
        x[row, col] = value
        return x

    return put


X_CHANGES = {
    # layouts of the same numbers: documented to give the same result
    **layout_rows(lambda layout: (on_x(layout), "same"), list(LAYOUTS)),
    # other types and contents: any ordinary outcome
    "float32": (on_x(lambda x: x.astype(np.float32)), "any"),
    "integers": (on_x(lambda x: np.round(10 * x).astype(np.int64)), "any"),
    "object-array": (on_x(lambda x: x.astype(object)), "any"),
    "text-array": (on_x(lambda x: x.astype(str)), "any"),
    "nan-value": (on_x(with_value(np.nan)), "any"),
    "inf-value": (on_x(with_value(np.inf)), "any"),
    "one-dimensional": (on_x(lambda x: x[:, 0]), "any"),
    "three-dimensional": (on_x(lambda x: x[:, :, None]), "any"),
    "no-rows": (
        lambda d: dict(
            d,
            train_x=d["train_x"][:0],
            train_y=d["train_y"][:0],
            test_x=d["test_x"][:0],
            test_y=d["test_y"][:0],
        ),
        "any",
    ),
    "one-row": (
        lambda d: dict(
            d,
            train_x=d["train_x"][:1],
            train_y=d["train_y"][:1],
            test_x=d["test_x"][:1],
            test_y=d["test_y"][:1],
        ),
        "any",
    ),
    # labels
    "label-column": (on_y(lambda y: y.reshape(-1, 1)), "same"),
    "label-series": (on_y(lambda y: pd.Series(y, index=np.arange(len(y))[::-1] + 7)), "same"),
    "nan-label": (on_y(with_value(np.nan, row=5, col=...)), "any"),
}


def x_cases():
    cases = []
    for name, (change, kind) in X_CHANGES.items():
        for method in METHODS:
            expected = same_as(clean_result(method)) if kind == "same" else ANY
            # The threshold of no test rows is numpy's mean of nothing: NaN, with its warning.
            marks = [EMPTY_MEAN] if name == "no-rows" else []
            cases.append(
                pytest.param(
                    query(method, change),
                    expected,
                    id="WeakSpot[%s]-%s" % (method, name),
                    marks=marks,
                )
            )
    return cases


def mismatched_rows(method):
    """x of one row with labels of N: a ValueError naming both, before anything is stored."""

    def call(env):
        ws = front(method)(env)
        with leaves_unchanged(ws, ValueError) as refused:
            ws.fit(env["test_x"][:1], env["test_y"], env["test_x"][:1], env["test_y"])
        raise refused.value

    return call


SETTINGS = {
    "n_bins-zero": {"n_bins": 0},
    "n_bins-negative": {"n_bins": -3},
    "n_bins-huge": {"n_bins": 10**9},
    "min_support-negative": {"min_support": -1},
    "min_support-huge": {"min_support": 10**9},
    "threshold_ratio-nan": {"threshold_ratio": float("nan")},
    "threshold_ratio-text": {"threshold_ratio": "1.2"},
    "max_depth-zero": {"max_depth": 0},
    "n_estimators-zero": {"n_estimators": 0},
}

WEAKSPOT_CASES = (
    x_cases()
    + [
        pytest.param(
            mismatched_rows(method), MISMATCH, id="WeakSpot[%s]-x-one-row-y-%d" % (method, N)
        )
        for method in METHODS
    ]
    + [
        pytest.param(query(method, **settings), ANY, id="WeakSpot[%s]-%s" % (method, name))
        for name, settings in SETTINGS.items()
        for method in METHODS
    ]
    + [
        pytest.param(
            query(method, feature="nope"),
            raises(
                ValueError, r"^feature_name0: 'nope' is not in feature_names \['X0', 'X1', 'X2'\]$"
            ),
            id="WeakSpot[%s]-unknown-feature" % method,
        )
        for method in METHODS
    ]
    # A frame's labels that are no feature names leave the names as display names of the columns
    # by position, repeated labels included.
    + [
        pytest.param(
            query(method, on_x(labelled(labels)), feature=names[0], feature_names=names),
            same_as(renamed(clean_result(method), names[0])),
            id="WeakSpot[%s]-%s" % (method, case),
        )
        for case, labels, names in [
            ("frame-labels-that-are-no-names", ["a", "b", "c"], ["x", "y", "z"]),
            ("repeated-frame-labels", ["v", "v", "w"], ["v", "v", "w"]),
        ]
        for method in METHODS
    ]
    + [
        pytest.param(
            lambda env: fs.HistogramSlicing(env["model"]).fit(
                env["train_x"], env["train_y"], env["test_x"], env["test_y"], ["X0", "nope"]
            ),
            raises(ValueError, r"^fnames: 'nope' is not in feature_names \['X0', 'X1', 'X2'\]$"),
            id="HistogramSlicing-unknown-feature",
        ),
    ]
    + [
        pytest.param(
            lambda env: fs.WeakSpot(env["model"], ["X0"]).parse_params(None, None, 7, None),
            raises(IndexError),
            id="WeakSpot-feature-position-out-of-range",
        ),
        pytest.param(
            lambda env: fs.WeakSpot(env["model"]).diagnose("X0"),
            raises(AttributeError),
            id="WeakSpot-query-before-fit",
        ),
        pytest.param(
            lambda env: fs.WeakSpot(env["model"], method="forest").fit(
                env["train_x"], env["train_y"], env["test_x"], env["test_y"]
            ),
            raises(ValueError, "Unknown method 'forest'"),
            id="WeakSpot-unknown-method",
        ),
    ]
)


# ---------------------------------------------------------------------------------- slicers


def slicer(cls=fs.BaseSlicing, fidx=(0,), threshold=1.0, **kwargs):
    def make(env):
        s = cls(env["model"], threshold=threshold, **kwargs)
        s.fidx = list(fidx)
        return s

    return make


def column_call(method, column, scores=None, bounds=(0.0, 1.0), **kwargs):
    def call(env):
        s = slicer()(env)
        args = (column,) if method == "get_index" else (column, scores)
        return getattr(s, method)(*args, *bounds, **kwargs)

    return call


def equal_to(expected):
    return returns(lambda got: np.testing.assert_array_equal(got, expected))


COL = np.linspace(0.0, 1.0, 11)
SCORES = np.arange(11.0)
BIG = np.array([2**53, 2**53 + 1, 2**53 + 2, 2**53 + 3])

SLICE_CASES = [
    pytest.param(column_call("get_index", COL.astype(str)), ANY, id="get_index-text-column"),
    pytest.param(column_call("get_index", COL.reshape(-1, 1)), ANY, id="get_index-2d-column"),
    pytest.param(column_call("get_index", COL.tolist()), ANY, id="get_index-list-column"),
    pytest.param(
        column_call("get_index", np.array([np.nan, 0.5, np.inf])),
        equal_to([1]),
        id="get_index-nan-and-inf-never-inside",
    ),
    pytest.param(
        column_call("get_index", COL, bounds=(np.nan, 1.0)), equal_to([]), id="get_index-nan-bound"
    ),
    pytest.param(column_call("get_index", COL, bounds=("a", "b")), ANY, id="get_index-text-bounds"),
    pytest.param(column_call("get_index", COL[:0]), equal_to([]), id="get_index-no-rows"),
    pytest.param(
        column_call("get_rule_list", COL, SCORES[:3]),
        raises(ValueError, "scores holds 3 values for 11 rows"),
        id="get_rule_list-short-scores",
    ),
    pytest.param(
        column_call("get_rule_list", COL, SCORES.astype(str)), ANY, id="get_rule_list-text-scores"
    ),
    pytest.param(column_call("get_rule_list", COL, None), ANY, id="get_rule_list-no-scores"),
    pytest.param(
        column_call("get_rule_list", COL, np.full(11, np.nan)),
        returns(lambda got: np.testing.assert_equal(got[0]["values"], np.nan)),
        id="get_rule_list-nan-scores",
    ),
    pytest.param(
        column_call("evaluate_slice", COL, SCORES, bounds=(0.0, 1.0, None, None)),
        ANY,
        id="evaluate_slice-none-second-bounds",
    ),
    pytest.param(
        column_call("get_index", BIG, bounds=(2**53 + 1, 2**53 + 3)),
        equal_to([1, 2]),
        id="get_index-int64-beyond-2^53",
    ),
    # numpy compares int64 with integer bounds exactly, with float bounds in float64.
    pytest.param(
        column_call(
            "get_rule_list", BIG, np.arange(4.0), bounds=(2**53 + 1, 2**53 + 3), right=True
        ),
        returns(
            lambda got: np.testing.assert_equal((got[0]["counts"], got[0]["values"]), (3, 2.0))
        ),
        id="get_rule_list-int64-beyond-2^53-closed",
    ),
    pytest.param(
        column_call("get_index", BIG, bounds=(float(2**53 + 1), float(2**53 + 3))),
        equal_to(np.where((float(2**53 + 1) <= BIG) & (BIG < float(2**53 + 3)))[0]),
        id="get_index-int64-float-bounds",
    ),
]


def manual(change=lambda d: d, config=None):
    def call(env):
        data = change(dict(env))
        s = fs.ManualSlicing(env["model"])
        cfg = {"X0": {"lb": 0.2, "ub": 0.8}} if config is None else config
        return s.fit(data["train_x"], data["train_y"], data["test_x"], data["test_y"], cfg)

    return call


def manual_big_column(env):
    x = np.zeros((4, 3), dtype=np.int64)
    x[:, 0] = BIG
    model = LinearRegression().fit(x.astype(float), np.zeros(4))
    return fs.ManualSlicing(model).evaluate(
        x, np.zeros(4), {"X0": {"lb": 2**53 + 1, "ub": 2**53 + 3}}
    )[1]


def clean_manual(env):
    return manual()(env)


MANUAL_CASES = [
    *layout_params(lambda layout: (manual(on_x(layout)), same_as(clean_manual)), prefix="Manual-"),
    pytest.param(
        manual(on_y(lambda y: y.reshape(-1, 1))), same_as(clean_manual), id="Manual-label-column"
    ),
    pytest.param(manual(on_x(lambda x: x.astype(str))), ANY, id="Manual-text-x"),
    pytest.param(manual(on_x(lambda x: x[:, 0])), ANY, id="Manual-one-dimensional-x"),
    pytest.param(manual(on_x(with_value(np.nan))), ANY, id="Manual-nan-value"),
    pytest.param(
        manual(config={"nope": {"lb": 0, "ub": 1}}),
        raises(ValueError, r"^slice_config: 'nope' is not in feature_names \['X0', 'X1', 'X2'\]$"),
        id="Manual-unknown-feature",
    ),
    pytest.param(manual(config={"X0": {"ub": 1}}), raises(KeyError, "lb"), id="Manual-no-lb"),
    pytest.param(manual(config={"X0": (0, 1)}), ANY, id="Manual-bounds-not-a-mapping"),
    pytest.param(manual(config=[("X0", 1)]), ANY, id="Manual-config-not-a-mapping"),
    pytest.param(
        manual(lambda d: dict(d, test_x=d["test_x"][:1])), MISMATCH, id="Manual-x-one-row-y-%d" % N
    ),
    pytest.param(
        manual_big_column,
        returns(lambda n: np.testing.assert_equal(n, 2)),
        id="Manual-int64-beyond-2^53",
    ),
]


def hdr_call(x, prob):
    return lambda env: fs.HDRSlicing(env["model"]).hdr(x, prob)


def fitted(method, fnames=("X0",)):
    def make(env):
        ws = front(method)(env)
        ws.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"])
        ws.diagnose(*fnames)
        return ws.diag

    return make


def predict_table(inputs):
    def call(env):
        s = fitted("xgb")(env)
        entry = s.main_effect["f0"]
        return entry["predict_func"](inputs)

    return call


OTHER_CASES = [
    pytest.param(hdr_call(COL, [0, 50, 100]), ANY, id="hdr-probability-zero-and-100"),
    pytest.param(hdr_call(COL, [-5, 150]), ANY, id="hdr-probability-out-of-range"),
    pytest.param(hdr_call(COL[:0], [50]), ANY, id="hdr-no-rows"),
    pytest.param(hdr_call(np.full(5, np.nan), [50]), ANY, id="hdr-nan-column"),
    pytest.param(predict_table(COL), ANY, id="predict_func-one-dimensional-inputs"),
    pytest.param(predict_table(np.zeros((3, 0))), ANY, id="predict_func-no-columns"),
    pytest.param(predict_table(np.full((3, 2), np.nan)), ANY, id="predict_func-nan-inputs"),
    pytest.param(
        lambda env: fitted("tree")(env).local_visualize("a"), ANY, id="local_visualize-text-id"
    ),
    pytest.param(
        lambda env: fitted("tree")(env).local_visualize(1.5),
        ANY,
        id="local_visualize-fractional-id",
    ),
    pytest.param(
        lambda env: fitted("tree")(env).global_visualize(grid=0),
        ANY,
        id="global_visualize-grid-zero",
    ),
    pytest.param(
        lambda env: fitted("tree")(env).global_visualize(grid=-5),
        ANY,
        id="global_visualize-negative-grid",
    ),
    pytest.param(
        lambda env: fitted("tree")(env).global_visualize(figsize="big"),
        ANY,
        id="global_visualize-text-figsize",
    ),
    pytest.param(
        lambda env: fs.TreeSlicing(env["model"]).visualize_tree(),
        raises(AttributeError),
        id="visualize_tree-before-fit",
    ),
    pytest.param(
        lambda env: fs.HistogramSlicing(env["model"]).global_visualize_deprecated(),
        raises(AttributeError),
        id="global_visualize_deprecated-before-fit",
    ),
    pytest.param(
        lambda env: fs.BaseSlicing(env["model"]).fit(
            env["train_x"], env["train_y"], env["test_x"], env["test_y"], ["X0"]
        ),
        raises(AttributeError, "_fit"),
        id="BaseSlicing-fit-without-search",
    ),
]


def record(change):
    def call(env):
        rec = dict(fitted("tree", ("X0", "X1"))(env).diagnose_weakspot())
        assert rec["weak_region_stats"]
        change(rec)
        return fs.WeakspotGraph.plot_weakspot(rec, grid=50)

    return call


def set_key(key, value):
    return lambda rec: rec.__setitem__(key, value)


RECORD_CASES = [
    pytest.param(record(lambda rec: rec.pop("x")), raises(KeyError, "x"), id="record-without-x"),
    pytest.param(record(set_key("x", np.zeros(5))), ANY, id="record-one-dimensional-x"),
    pytest.param(record(set_key("fidx", [0, 7])), ANY, id="record-column-out-of-range"),
    pytest.param(record(set_key("fidx", [])), ANY, id="record-no-columns"),
    pytest.param(
        record(
            set_key("weak_region_stats", [{"lb1": np.nan, "ub1": 1.0, "lb2": 0.0, "ub2": np.inf}])
        ),
        ANY,
        id="record-nan-and-inf-bounds",
    ),
    pytest.param(
        record(set_key("weak_region_stats", [{"lb1": 0.0}])), ANY, id="record-region-without-bounds"
    ),
    pytest.param(record(set_key("scores", np.zeros(3))), ANY, id="record-short-scores"),
    pytest.param(record(set_key("n_bins", 0)), ANY, id="record-no-bins"),
    pytest.param(
        lambda env: fs.WeakspotGraph.plot_result(None), raises(TypeError), id="plot_result-none"
    ),
    pytest.param(
        lambda env: fs.WeakspotGraph.plot_result({"score_name": "MSE"}),
        raises(KeyError),
        id="plot_result-without-threshold",
    ),
]


@pytest.mark.parametrize(
    "call, expected", WEAKSPOT_CASES + SLICE_CASES + MANUAL_CASES + OTHER_CASES + RECORD_CASES
)
def test_entry_point_returns_or_raises_an_ordinary_error(env, call, expected):
    kind, value = outcome(lambda: call(env))
    expected(kind, value, env)


# ---------------------------------------------------------------------------------- child process
#
# Inputs that dereference memory they must not: the interpreter itself dies, or the sanitized run
# reports them, so each runs in its own process, which must print the expected outcome and exit 0.


SLICER_SETUP = """
    import numpy as np
    from velto.diagnoser import frailscan as fs
    from sklearn.dummy import DummyRegressor
    s = fs.BaseSlicing(DummyRegressor().fit([[0.0]], [0.0]), threshold=1.0)
    s.fidx = [0]
"""

EFFECTS_SETUP = """
    import numpy as np
    from velto.diagnoser import frailscan as fs
    from sklearn.dummy import DummyRegressor
    s = fs.EnsembleTreeSlicing(DummyRegressor().fit([[0.0]], [0.0]))
    s.split_calibration, s.right_inclusive = True, False
"""

CHILD_CASES = [
    pytest.param(
        EFFECTS_SETUP
        + """
    # 64 features, each cut once: 2 ** 64 cells, which wraps a size_t count to 0.
    s.all_rules = [{"splits": {"f%d" % k: {"lb": -np.inf, "ub": 0.5} for k in range(64)},
                    "values": 1.0}]
    try:
        s.transform_rules_to_effects()
    except ValueError:
        print("ValueError")
    """,
        "ValueError",
        id="effects-grid-too-large",
    ),
    pytest.param(
        EFFECTS_SETUP
        + """
    import pandas as pd

    class Booster:
        def trees_to_dataframe(self):
            # Three nodes (a split and its two leaves), but the split and gain columns hold one
            # entry each: the leaves' gains lie past their end.
            full = {"Tree": [0, 0, 0], "Node": [0, 1, 2], "ID": ["0-0", "0-1", "0-2"],
                    "Feature": ["f0", "Leaf", "Leaf"], "Yes": ["0-1", None, None],
                    "No": ["0-2", None, None]}
            one = {"Split": [0.5], "Gain": [1.0]}
            return {k: pd.Series(v) for k, v in {**full, **one}.items()}

    class Model:
        def get_booster(self):
            return Booster()

    s.tree_estimator = Model()
    try:
        s.extract_rules()
    except ValueError:
        print("ValueError")
    """,
        "ValueError",
        id="tree-table-with-short-columns",
    ),
    pytest.param(
        SLICER_SETUP
        + """
    # Bytes other than 0 and 1 in a bool column (a .view(bool), np.frombuffer, Arrow buffers):
    # numpy reads every nonzero byte as True.
    b = np.array([0, 2, 1, 0, 255, 1], np.uint8).view(bool)
    assert s.get_index(b, 0.5, 1.5).tolist() == [1, 2, 4, 5]
    [rule] = s.get_rule_list(np.arange(6.0), b, 0.0, 6.0)
    assert rule["values"] == np.mean(b), rule
    print("ok")
    """,
        "ok",
        id="bool-bytes-beyond-0-and-1",
    ),
    pytest.param(
        SLICER_SETUP
        + """
    for dtype in (np.float64, np.int64, np.float32):
        clean = np.arange(8, dtype=dtype)
        buf = b"x" + clean.tobytes()
        col = np.frombuffer(buf, dtype=dtype, offset=1)  # a packed field: misaligned
        assert col.ctypes.data % col.itemsize != 0
        got = s.get_index(col, 2, 6)
        assert (got == np.where((2 <= clean) & (clean < 6))[0]).all(), got
        [rule] = s.get_rule_list(col, col, 2, 6)
        assert rule["values"] == np.mean(clean[2:6]), rule
    print("ok")
    """,
        "ok",
        id="misaligned-columns",
    ),
]


@pytest.mark.parametrize("code, expected", CHILD_CASES)
def test_memory_faults_stay_ordinary_errors_in_a_child_process(code, expected):
    done = run_child(code)
    assert (done.returncode, done.stdout.strip()) == (0, expected), done.stderr[:4000]


# ---------------------------------------------------------------------------------------------
# Queries before fit and failed refits leave the object as it was.


@pytest.mark.parametrize(
    "make, query, kwargs, attribute",
    [
        (lambda m: fs.HistogramSlicing(m), "diagnose_weakspot", {}, "weak_region_stats"),
        (lambda m: fs.HistogramSlicing(m), "global_visualize", {}, "weak_region_stats"),
        (lambda m: fs.HistogramSlicing(m), "local_visualize", {"region_id": 0}, "weak_region"),
        (lambda m: fs.HDRSlicing(m), "global_visualize_deprecated", {}, "weak_region_stats"),
        (
            lambda m: fs.HistogramSlicing(m),
            "evaluate_slice",
            {"x": np.zeros(3), "scores": np.zeros(3), "lb1": 0, "ub1": 1},
            "fidx",
        ),
        (lambda m: fs.WeakSpot(m), "diagnose_result", {"feature_name0": "X0"}, "diag"),
    ],
    ids=[
        "diagnose_weakspot",
        "global_visualize",
        "local_visualize",
        "deprecated-figure",
        "evaluate_slice",
        "front-end",
    ],
)
def test_queries_before_fit_raise_not_fitted_error(env, make, query, kwargs, attribute):
    obj = make(env["model"])
    with leaves_unchanged(
        obj, NotFittedError, rf"no attribute '{attribute}'.*call 'fit' .* before '{query}'"
    ):
        getattr(obj, query)(**kwargs)


def test_a_failed_front_end_refit_keeps_the_good_fit(env):
    ws = fs.WeakSpot(env["model"], method="histogram")
    ws.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"])
    ws.diagnose_result("X0")
    with leaves_unchanged(ws, ValueError):
        ws.fit(env["train_x"], env["train_y"], env["test_x"][:, :2], env["test_y"][:-1])
    with leaves_unchanged(ws, ValueError):
        ws.diagnose_result("nope")


# ---------------------------------------------------------------------------------- refused at the door
#
# Labels, model output, settings and arguments that the weak-region search cannot use: each is a
# ValueError or TypeError in the library's own words, raised before the object changes.


class Returns(RegressorMixin, BaseEstimator):
    """A fitted regressor whose predict returns `make(x)`."""

    def __init__(self, make=None):
        self.make = make

    def predict(self, X):
        return self.make(np.asarray(X, dtype=float))


def on_test_y(value):
    return lambda d: dict(d, test_y=value(d["test_y"]))


REFUSED_DATA = {
    "nan-label": (
        on_test_y(lambda y: np.where(y > 1, np.nan, y)),
        ValueError,
        r"test_y holds \d+ NaN or infinite values? among 120 labels",
    ),
    "inf-train-label": (
        lambda d: dict(d, train_y=np.where(d["train_y"] > 1, np.inf, d["train_y"])),
        ValueError,
        "train_y holds .* NaN or infinite",
    ),
    "complex-labels": (on_test_y(lambda y: y + 0j), TypeError, "test_y must hold real labels"),
    "text-labels": (
        on_test_y(lambda y: y.astype(str)),
        TypeError,
        "test_y must hold numbers for this score",
    ),
    "two-label-columns": (
        on_test_y(lambda y: np.c_[y, y]),
        ValueError,
        "the labels test_y hold 240 values for 120 rows",
    ),
    "fewer-test-columns": (
        lambda d: dict(d, test_x=d["test_x"][:, :2]),
        ValueError,
        r"train_x and test_x must have the same number of columns; got 3 "
        r"\(train_x\) and 2 \(test_x\)",
    ),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case", list(REFUSED_DATA), ids=list(REFUSED_DATA))
def test_weakspot_fit_refuses_data_before_storing(env, case, method):
    change, error, match = REFUSED_DATA[case]
    data = change(dict(env))
    ws = front(method)(env)
    with pytest.raises(error, match=match):
        ws.fit(data["train_x"], data["train_y"], data["test_x"], data["test_y"])
    assert "train_x" not in vars(ws) and ws.feature_names is None


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case", list(REFUSED_DATA), ids=list(REFUSED_DATA))
def test_slicer_fit_refuses_data_before_storing(env, case, method):
    change, error, match = REFUSED_DATA[case]
    data = change(dict(env))
    ws = front(method)(env)
    ws.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"])
    s = ws.diag
    with leaves_unchanged(s, error, match=match):
        s.fit(data["train_x"], data["train_y"], data["test_x"], data["test_y"], ["X0"])


def test_weakspot_refit_with_another_column_count_names_both_counts(env):
    ws = front("tree")(env)
    ws.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"])
    wide_train, wide_test = (np.c_[env[k], env[k][:, :1]] for k in ("train_x", "test_x"))
    with pytest.raises(
        ValueError,
        match=r"feature_names holds 3 names .* the data has 4 columns; "
        r"set feature_names = None",
    ):
        ws.fit(wide_train, env["train_y"], wide_test, env["test_y"])
    assert ws.train_x is env["train_x"]
    ws.feature_names = None
    ws.fit(wide_train, env["train_y"], wide_test, env["test_y"])
    assert ws.feature_names == ["X0", "X1", "X2", "X3"]


def test_labels_outside_a_classifiers_classes_are_named(env):
    from sklearn.tree import DecisionTreeClassifier

    x = env["test_x"]
    y = (x[:, 0] > 0.5).astype(int)
    model = DecisionTreeClassifier(max_depth=2, random_state=0).fit(x, y)
    s = fs.HistogramSlicing(model, min_support=5)
    with pytest.raises(
        ValueError,
        match=r"test_y holds 2 labels that DecisionTreeClassifier was "
        r"not fitted on: 'no', 'yes'",
    ):
        s.fit(x, y, x, np.where(y == 1, "yes", "no"), ["X0"])
    assert "x" not in vars(s)


# A classifier's labels through the front end and a slicer: entry -> (make(model), fit(obj, env)).
CLASS_LABEL_ENTRIES = {
    "WeakSpot": (
        lambda m: fs.WeakSpot(m, method="histogram", min_support=5),
        lambda obj, d: obj.fit(d["train_x"], d["train_y"], d["test_x"], d["test_y"]),
    ),
    "HistogramSlicing": (
        lambda m: fs.HistogramSlicing(m, min_support=5),
        lambda obj, d: obj.fit(d["train_x"], d["train_y"], d["test_x"], d["test_y"], ["X0"]),
    ),
    # Each evaluation checks its labels as `y` once the model has run on the test rows: fit must
    # refuse them first, in their own names.
    "ManualSlicing": (
        fs.ManualSlicing,
        lambda obj, d: obj.fit(
            d["train_x"], d["train_y"], d["test_x"], d["test_y"], {"X0": {"lb": 0.2, "ub": 0.8}}
        ),
    ),
}


@pytest.mark.parametrize("which", ["train_y", "test_y"])
@pytest.mark.parametrize("entry", list(CLASS_LABEL_ENTRIES))
@pytest.mark.parametrize(
    "classes, make",
    [c[1:] for c in MISSING_CLASS_LABELS],
    ids=[c[0] for c in MISSING_CLASS_LABELS],
)
def test_missing_class_labels_are_refused_before_the_model_runs(env, classes, make, entry, which):
    calls = []
    model = Counted(classes, calls)
    classes = np.asarray(classes)
    data = {
        "train_x": env["train_x"],
        "test_x": env["test_x"],
        "train_y": classes[(env["train_x"][:, 0] > 0.5).astype(int)],
        "test_y": classes[(env["test_x"][:, 0] > 0.5).astype(int)],
    }
    data[which] = make(data[which])
    build, fit = CLASS_LABEL_ENTRIES[entry]
    obj = build(model)
    with leaves_unchanged(obj, ValueError, f"^{which}{TWO_MISSING} among {N} labels$"):
        fit(obj, data)
    assert calls == []


MODEL_OUTPUT = {
    "scalar": (lambda x: 0.0, r"Returns.predict returned shape \(\) for 120 rows"),
    "two-columns": (lambda x: x[:, :2], r"returned shape \(120, 2\) for 120 rows"),
    "nan": (
        lambda x: np.where(x[:, 0] > 0.9, np.nan, x[:, 0]),
        r"Returns.predict returned \d+ NaN or infinite values? for 120 rows",
    ),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case", list(MODEL_OUTPUT), ids=list(MODEL_OUTPUT))
def test_model_output_is_checked_before_the_search(env, case, method):
    make, match = MODEL_OUTPUT[case]
    ws = fs.WeakSpot(Returns(make), method=method, n_estimators=3)
    ws.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"])
    with pytest.raises(ValueError, match=match):
        ws.diagnose("X0")
    assert "x" not in vars(ws.diag) and "weak_region_stats" not in vars(ws.diag)


@pytest.mark.parametrize(
    "func, match",
    [
        (lambda y, p: np.c_[y, p], r"returned shape \(120, 2\) for 120 rows"),
        (lambda y, p: np.full(len(y), np.nan), "returned NaN on every one of the 120 rows"),
    ],
    ids=["two-columns", "nan-everywhere"],
)
def test_score_function_gives_one_value_per_row(env, func, match):
    config = {"score_name": "S", "greater_is_better": False, "score_func": func}
    s = fs.HistogramSlicing(env["model"], min_support=5, score_config=config)
    with pytest.raises(ValueError, match=match):
        s.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"], ["X0"])
    assert "x" not in vars(s)


SLICER_SETTINGS = {
    "threshold_ratio-nan": (
        fs.HistogramSlicing,
        {"threshold_ratio": float("nan")},
        ValueError,
        "threshold_ratio must be a finite number",
    ),
    "threshold-inf": (
        fs.HistogramSlicing,
        {"threshold": np.inf},
        ValueError,
        "threshold must be a finite number",
    ),
    "min_support-negative": (
        fs.HDRSlicing,
        {"min_support": -1},
        ValueError,
        "min_support must be at least 0",
    ),
    "min_support-nan": (
        fs.HistogramSlicing,
        {"min_support": float("nan")},
        ValueError,
        "min_support must be a finite number",
    ),
    "tree-min_support-zero": (
        fs.TreeSlicing,
        {"min_support": 0},
        ValueError,
        "min_support must be at least 1; got 0",
    ),
    "tree-min_support-float": (
        fs.TreeSlicing,
        {"min_support": 2.5},
        ValueError,
        "min_support of a tree must be an integer of at least 1 or a fraction",
    ),
    "max_depth-zero": (
        fs.TreeSlicing,
        {"max_depth": 0},
        ValueError,
        "max_depth must be at least 1; got 0",
    ),
    "n_bins-zero": (fs.HistogramSlicing, {"n_bins": 0}, ValueError, "n_bins must be at least 1"),
    "n_bins-float": (fs.HistogramSlicing, {"n_bins": 2.0}, TypeError, "n_bins must be an integer"),
    "n_estimators-zero": (
        fs.EnsembleTreeSlicing,
        {"n_estimators": 0},
        ValueError,
        "n_estimators must be at least 1",
    ),
    "kde_subsample_size-zero": (
        fs.HDRSlicing,
        {"kde_subsample_size": 0},
        ValueError,
        "kde_subsample_size must be at least 1",
    ),
}


@pytest.mark.parametrize("case", list(SLICER_SETTINGS), ids=list(SLICER_SETTINGS))
def test_slicer_settings_refused_in_our_words(env, case):
    cls, settings, error, match = SLICER_SETTINGS[case]
    s = cls(env["model"], **settings)
    with leaves_unchanged(s, error, match=match):
        s.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"], ["X0"])


@pytest.mark.parametrize("cls", [fs.TreeSlicing, fs.HistogramSlicing])
def test_infinity_in_an_analysed_column_is_refused(env, cls):
    test_x = env["test_x"].copy()
    test_x[3, 1] = np.inf
    s = cls(env["model"], min_support=5)
    with pytest.raises(
        ValueError,
        match=r"test_x contains 1 NaN or infinite value; .* searches \(X1 holds 1\)",
    ):
        s.fit(env["train_x"], env["train_y"], test_x, env["test_y"], ["X1"])
    s.fit(env["train_x"], env["train_y"], test_x, env["test_y"], ["X0"])  # not analysed: kept


# NaN or infinity in a column the search reads, in the training or the test data: refused in the
# argument's name with the feature and the count, before any model call, by every search (the
# slicers directly and through WeakSpot), leaving a fitted object as it was. The other columns
# are the model's business (the planted model reads only X0).
class CountingPlanted(Planted):
    """The planted regressor, counting its predict calls."""

    calls = 0

    def predict(self, X):
        self.calls += 1
        return super().predict(X)


def slicer_search(cls, **settings):
    """A slicer fitted on clean data, and its fit on `data` for given fnames."""

    def make(env, data):
        s = cls(env["model"], min_support=5, **settings)
        s.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"], ["X0"])
        return s, lambda fnames: s.fit(
            data["train_x"], data["train_y"], data["test_x"], data["test_y"], fnames
        )

    return make


def front_search(method):
    """A WeakSpot fitted and queried on clean data, then fitted on `data`, and its query."""

    def make(env, data):
        ws = fs.WeakSpot(env["model"], method=method, min_support=5, n_estimators=3)
        ws.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"])
        ws.diagnose_result("X0")
        ws.fit(data["train_x"], data["train_y"], data["test_x"], data["test_y"])
        return ws, lambda fnames: ws.diagnose_result(*fnames)["data"]

    return make


SEARCHES = {
    "HistogramSlicing": slicer_search(fs.HistogramSlicing),
    "HDRSlicing": slicer_search(fs.HDRSlicing),
    "TreeSlicing": slicer_search(fs.TreeSlicing),
    "EnsembleTreeSlicing": slicer_search(fs.EnsembleTreeSlicing, n_estimators=3),
    **{"WeakSpot[%s]" % method: front_search(method) for method in METHODS},
}


def with_column_values(env, side, column, value):
    bad = env[side].copy()
    bad[3:5, column] = value
    return dict(env, **{side: bad})


@pytest.mark.parametrize("fnames", [["X1"], ["X0", "X1"]], ids=["one-feature", "second-feature"])
@pytest.mark.parametrize("value", [np.nan, np.inf], ids=["nan", "inf"])
@pytest.mark.parametrize("side", ["train_x", "test_x"])
@pytest.mark.parametrize("search", list(SEARCHES))
def test_nan_or_infinity_in_a_searched_column_is_refused(env, search, side, value, fnames):
    model = CountingPlanted()
    obj, call = SEARCHES[search](dict(env, model=model), with_column_values(env, side, 1, value))
    calls = model.calls
    with leaves_unchanged(
        obj,
        ValueError,
        r"^%s contains 2 NaN or infinite values; the search needs finite values in the "
        r"features it searches \(X1 holds 2\)$" % side,
    ):
        call(fnames)
    assert model.calls == calls


@pytest.mark.parametrize("value", [np.nan, np.inf], ids=["nan", "inf"])
@pytest.mark.parametrize("side", ["train_x", "test_x"])
@pytest.mark.parametrize("search", list(SEARCHES))
def test_nan_or_infinity_in_an_unsearched_column_is_the_models(env, search, side, value):
    _, call = SEARCHES[search](env, with_column_values(env, side, 1, value))
    result = call(["X0", "X2"])
    assert isinstance(result, pd.DataFrame) or result == "No weak regions detected."


@pytest.fixture(scope="module")
def diabetes_lightgbm():
    from lightgbm import LGBMRegressor
    from sklearn.datasets import load_diabetes
    from sklearn.model_selection import train_test_split

    x, y = load_diabetes(return_X_y=True, scaled=False)
    train_x, test_x, train_y, test_y = train_test_split(x, y, test_size=0.4, random_state=1)
    model = LGBMRegressor(n_estimators=40, n_jobs=1, verbose=-1).fit(train_x, train_y)
    return model, train_x, train_y, test_x, test_y


@pytest.mark.parametrize("method", METHODS)
def test_lightgbm_on_diabetes_with_nan_in_the_searched_column(diabetes_lightgbm, method):
    # LightGBM takes NaN: without the check the tree searches returned regions of NaN rows.
    model, train_x, train_y, test_x, test_y = diabetes_lightgbm
    test_x = test_x.copy()
    test_x[:20, 2] = np.nan
    ws = fs.WeakSpot(model, method=method, threshold_ratio=1.05, min_support=10, n_estimators=3)
    ws.fit(train_x, train_y, test_x, test_y)
    with leaves_unchanged(ws, ValueError, r"^test_x contains 20 NaN .* \(X2 holds 20\)$"):
        ws.diagnose_result("X2")
    assert isinstance(ws.diagnose_result("X5")["data"], (pd.DataFrame, str))


@pytest.mark.parametrize(
    "column, error, match",
    [
        (
            np.c_[COL, COL],
            ValueError,
            r"x must be one column \(a one-dimensional array\); got shape "
            r"\(11, 2\)",
        ),
        (COL + 1j, TypeError, "x must hold real values"),
    ],
    ids=["two-columns", "complex"],
)
def test_one_column_methods_refuse_other_shapes(env, column, error, match):
    s = slicer()(env)
    with pytest.raises(error, match=match):
        s.get_index(column, -1, 1)


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda s: s.global_visualize(figsize=(0, 5)), ValueError, "figsize must be two positive"),
        (
            lambda s: s.global_visualize(figsize="big"),
            TypeError,
            "figsize must be a pair of numbers",
        ),
        (lambda s: s.global_visualize(figsize=(1, 2, 3)), ValueError, "got 3 values"),
        (lambda s: s.global_visualize(grid=0), ValueError, "grid must be at least 1; got 0"),
        (
            lambda s: s.global_visualize(grid=10**10),
            ValueError,
            "grid asks for a result of 1e[+]10 values",
        ),
        (lambda s: s.local_visualize(0, figsize=(np.nan, 3)), ValueError, "figsize must be two"),
        (lambda s: s.visualize_tree(figsize=(-1, 6)), ValueError, "figsize must be two positive"),
    ],
    ids=[
        "zero-width",
        "text",
        "three-values",
        "grid-zero",
        "grid-too-large",
        "nan-width",
        "tree-negative-width",
    ],
)
def test_figure_settings_refused_before_drawing(env, call, error, match):
    import matplotlib.pyplot as plt

    s = fitted("tree")(env)
    figures = plt.get_fignums()
    with pytest.raises(error, match=match):
        call(s)
    assert plt.get_fignums() == figures


def test_two_feature_grid_too_large_for_memory_is_refused(env):
    s = fitted("tree", ("X0", "X1"))(env)
    with pytest.raises(ValueError, match="grid asks for a result of 1e[+]10 values"):
        s.global_visualize(grid=10**5)


def fitted_slicer(cls, fnames=("X0",), **settings):
    def make(env):
        s = cls(env["model"], min_support=5, **settings)
        s.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"], list(fnames))
        assert s.weak_region_stats  # regions to point at
        return s

    return make


def fit_with(fnames):
    return lambda s, env: s.fit(
        env["train_x"], env["train_y"], env["test_x"], env["test_y"], fnames
    )


def front_fit(s, env):
    return s.fit(env["train_x"], env["train_y"], env["test_x"], env["test_y"])


def manual_with(config):
    return lambda s, env: s.fit(
        env["train_x"], env["train_y"], env["test_x"], env["test_y"], config
    )


# Frames whose labels are the feature names of the same columns in another order (a DataFrame's
# columns are read by position).
PENGUINS = ["bill_depth_mm", "body_mass_g", "flipper_length_mm"]
SWAPPED = ["body_mass_g", "bill_depth_mm", "flipper_length_mm"]
IN_ANOTHER_ORDER = (
    r"^the columns of %s come in another order than feature_names: 'body_mass_g' is name 0 of "
    r"feature_names but column 1 of %s \(feature_names: \['body_mass_g', 'bill_depth_mm', "
    r"'flipper_length_mm'\]; columns of %s: \['bill_depth_mm', 'body_mass_g', "
    r"'flipper_length_mm'\]\); columns are read by position, so the two orders must agree$"
)
TRAIN_TEST_ORDERS = (
    r"^the columns of test_x come in another order than those of train_x: 'bill_depth_mm' is "
    r"column 0 of train_x but column 1 of test_x \(columns of train_x: \['bill_depth_mm', "
    r"'body_mass_g', 'flipper_length_mm'\]; columns of test_x: \['body_mass_g', "
    r"'bill_depth_mm', 'flipper_length_mm'\]\)"
)
NOT_GIVEN = (
    r"^%s: 'body_mass_g' is not in feature_names \['X0', 'X1', 'X2'\]; feature_names were not "
    r"given, so the names are X0, X1, \.\.\.: pass feature_names to use the column labels of %s$"
)
DEFAULTS_DIFFER = (
    r"^feature_names were not given, so the names are X0, X1, \.\.\., and the columns of train_x "
    r"are labelled otherwise: %s of train_x \(names: \['X0', 'X1', 'X2'\]; columns of train_x: "
    r"%s\); columns are read by position: pass feature_names to use the column labels of train_x$"
)
REPEATED = ["bill_depth_mm", "body_mass_g", "bill_depth_mm"]


def frames(train_labels=PENGUINS, test_labels=PENGUINS):
    """The four data arguments with the matrices as frames of these labels."""
    return lambda env: (
        pd.DataFrame(env["train_x"], columns=train_labels),
        env["train_y"],
        pd.DataFrame(env["test_x"], columns=test_labels),
        env["test_y"],
    )


def fit_on(data, *fnames):
    """A fit of a front end (no fnames) or a slicer on the data that `data(env)` gives."""
    return lambda s, env: s.fit(*data(env), *fnames)


def fitted_front(method="histogram", **settings):
    """A front end fitted on the penguin frames."""

    def make(env):
        ws = front(method, **settings)(env)
        ws.fit(*frames()(env))
        return ws

    return make


BOUNDS = {"lb": 0.2, "ub": 0.8}

# (object, call, error, match): refused at the door, in the argument's own name, before any model
# call, the object kept.
REFUSED_AT_ENTRY = {
    "get_index-text-column": (
        slicer(),
        lambda s, env: s.get_index(COL.astype(str), 0.0, 1.0),
        TypeError,
        "x must hold numbers; got values of dtype <U",
    ),
    "get_index-list-column": (
        slicer(),
        lambda s, env: s.get_index(COL.tolist(), 0.0, 1.0),
        TypeError,
        "x must be one column as a numpy array or pandas Series; got list",
    ),
    "get_index-text-bounds": (
        slicer(),
        lambda s, env: s.get_index(COL, "a", "b"),
        TypeError,
        r"lb1 must be a number; got 'a' \(str\)",
    ),
    "get_rule_list-text-scores": (
        slicer(),
        lambda s, env: s.get_rule_list(COL, SCORES.astype(str), 0.0, 1.0),
        TypeError,
        "scores must hold numbers; got values of dtype <U",
    ),
    "evaluate_slice-none-bound": (
        slicer(),
        lambda s, env: s.evaluate_slice(COL, SCORES, None, 1.0),
        TypeError,
        r"lb1 must be a number; got None \(NoneType\)",
    ),
    "local_visualize-fractional-id": (
        fitted_slicer(fs.TreeSlicing),
        lambda s, env: s.local_visualize(0.5),
        TypeError,
        r"region_id must be an integer; got 0.5 \(float\)",
    ),
    "local_visualize-text-id": (
        fitted_slicer(fs.TreeSlicing),
        lambda s, env: s.local_visualize("a"),
        TypeError,
        "region_id must be an integer",
    ),
    "histogram-figure-grid-zero": (
        fitted_slicer(fs.HistogramSlicing),
        lambda s, env: s.global_visualize_deprecated(grid=0),
        ValueError,
        "grid must be at least 1; got 0",
    ),
    "fit-fnames-none": (
        lambda env: fs.HistogramSlicing(env["model"]),
        fit_with(None),
        TypeError,
        "fnames must be a list of one or two feature names; got None",
    ),
    "fit-fnames-empty": (
        lambda env: fs.EnsembleTreeSlicing(env["model"], n_estimators=3),
        fit_with([]),
        ValueError,
        "^Only Support at most two slicing features.$",
    ),
    "fit-score-function-not-callable": (
        lambda env: fs.HistogramSlicing(
            env["model"],
            score_config={"score_name": "S", "greater_is_better": False, "score_func": 3},
        ),
        fit_with(["X0"]),
        TypeError,
        r"score_config\[\"score_func\"\] must be a function of \(label, pred\); got 3 \(int\)",
    ),
    "front-end-fit-max_depth-zero": (
        front("tree", max_depth=0),
        front_fit,
        ValueError,
        "max_depth must be at least 1; got 0",
    ),
    "front-end-fit-nan-ratio": (
        front("histogram", threshold_ratio=float("nan")),
        front_fit,
        ValueError,
        "threshold_ratio must be a finite number; got nan",
    ),
    "hdr-probability-not-a-list": (
        lambda env: fs.HDRSlicing(env["model"]),
        lambda s, env: s.hdr(COL, 50),
        TypeError,
        r"prob must be a list of percentages \(0 to 100\); got 50 \(int\)",
    ),
    "hdr-probability-above-100": (
        lambda env: fs.HDRSlicing(env["model"]),
        lambda s, env: s.hdr(COL, [50, 150]),
        ValueError,
        "prob must hold percentages from 0 to 100; got 150",
    ),
    "hdr-no-values": (
        lambda env: fs.HDRSlicing(env["model"]),
        lambda s, env: s.hdr(COL[:0], [50]),
        ValueError,
        "x holds no values",
    ),
    "hdr-nan-value": (
        lambda env: fs.HDRSlicing(env["model"]),
        lambda s, env: s.hdr(np.r_[COL, np.nan], [50]),
        ValueError,
        "x contains 1 NaN or infinite value; the density estimate needs finite values",
    ),
    "hdr-zero-bandwidth": (
        lambda env: fs.HDRSlicing(env["model"]),
        lambda s, env: s.hdr(COL, [50], bandwidth=0.0),
        ValueError,
        "bandwidth must be positive; got 0.0",
    ),
    "manual-config-none": (
        lambda env: fs.ManualSlicing(env["model"]),
        manual_with(None),
        TypeError,
        "slice_config must be a dict of",
    ),
    "manual-text-bound": (
        lambda env: fs.ManualSlicing(env["model"]),
        manual_with({"X0": {"lb": "a", "ub": 1.0}}),
        TypeError,
        r"slice_config\['X0'\]\[\"lb\"\] must be a number; got 'a' \(str\)",
    ),
    "predict_func_table-column-out-of-range": (
        lambda env: fs.EnsembleTreeSlicing(env["model"]),
        lambda s, env: s.predict_func_table(
            np.zeros((3, 3)), [5], [np.array([0.5])], np.array([1.0, 2.0])
        ),
        IndexError,
        "fidx holds 5, out of range for the 3 columns of inputs",
    ),
    "manual-fit-nan-train_y": (
        lambda env: fs.ManualSlicing(env["model"]),
        fit_on(
            lambda env: (
                env["train_x"],
                nan_at_row_3(env["train_y"]),
                env["test_x"],
                env["test_y"],
            ),
            {"X0": BOUNDS},
        ),
        ValueError,
        r"^train_y holds 1 NaN or infinite value among 120 labels; labels must be finite$",
    ),
    "manual-bounds-not-a-dict": (
        lambda env: fs.ManualSlicing(env["model"]),
        manual_with({"X0": (0.2, 0.8)}),
        TypeError,
        r"slice_config\['X0'\] must be a dict with \"lb\" and \"ub\"; got \(0.2, 0.8\) \(tuple\)",
    ),
    "plot_weakspot-none-record": (
        lambda env: fs.WeakspotGraph,
        lambda g, env: g.plot_weakspot(None),
        TypeError,
        "diagnose_result must be the dict that WeakSpot.diagnose_plot returns; got None",
    ),
    "plot_result-list-record": (
        lambda env: fs.WeakspotGraph,
        lambda g, env: g.plot_result([1, 2]),
        TypeError,
        r"diagnose_result must be the dict that WeakSpot.diagnose_result returns; got \[1, 2\]",
    ),
    "front-end-fit-frame-against-feature_names": (
        front("histogram", feature_names=SWAPPED),
        fit_on(frames()),
        ValueError,
        IN_ANOTHER_ORDER % ("train_x", "train_x", "train_x"),
    ),
    "front-end-fit-repeated-labels-against-feature_names": (
        front("tree", feature_names=["v", "w", "v"]),
        fit_on(frames(["v", "v", "w"], ["v", "v", "w"])),
        ValueError,
        r"^the columns of train_x come in another order than feature_names: 'w' is name 1 of "
        r"feature_names but column 2 of train_x",
    ),
    "front-end-fit-frames-in-two-orders": (
        front("tree"),
        fit_on(frames(PENGUINS, SWAPPED)),
        ValueError,
        TRAIN_TEST_ORDERS,
    ),
    "front-end-refit-frame-against-the-names-filled": (
        fitted_front(),
        fit_on(frames(["X1", "X0", "X2"], ["X1", "X0", "X2"])),
        ValueError,
        r"^the columns of train_x come in another order than feature_names: 'X0' is name 0 of "
        r"feature_names but column 1 of train_x",
    ),
    "front-end-query-frame-label-without-feature_names": (
        fitted_front(),
        lambda ws, env: ws.diagnose_result("body_mass_g"),
        ValueError,
        NOT_GIVEN % ("feature_name0", "test_x"),
    ),
    "front-end-query-second-name-unknown": (
        fitted_front(feature_names=PENGUINS),
        lambda ws, env: ws.diagnose_result("bill_depth_mm", "body_mass"),
        ValueError,
        r"^feature_name1: 'body_mass' is not in feature_names \['bill_depth_mm', 'body_mass_g', "
        r"'flipper_length_mm'\]$",
    ),
    "slicer-fit-frame-against-feature_names": (
        lambda env: fs.HistogramSlicing(env["model"], feature_names=SWAPPED),
        fit_on(frames(), ["body_mass_g"]),
        ValueError,
        IN_ANOTHER_ORDER % ("train_x", "train_x", "train_x"),
    ),
    "slicer-fit-default-names-against-frame-labels": (
        lambda env: fs.TreeSlicing(env["model"]),
        fit_on(frames(["X1", "X0", "X2"], ["X1", "X0", "X2"]), ["X0"]),
        ValueError,
        DEFAULTS_DIFFER % ("'X0' is name 0 but labels column 1", "\\['X1', 'X0', 'X2'\\]"),
    ),
    # Labels X1, X2, X3 (the frame of a table whose X0 was dropped) name other columns.
    "front-end-fit-default-names-shifted-labels": (
        front("histogram"),
        fit_on(frames(["X1", "X2", "X3"], ["X1", "X2", "X3"])),
        ValueError,
        DEFAULTS_DIFFER % ("'X1' is name 1 but labels column 0", "\\['X1', 'X2', 'X3'\\]"),
    ),
    # A repeated label names another column at one of its positions: refused before the model
    # sees a frame with two columns of one label.
    "front-end-fit-repeated-label-names-another-column": (
        front("histogram", feature_names=PENGUINS),
        fit_on(frames(REPEATED, REPEATED)),
        ValueError,
        r"^the columns of train_x come in another order than feature_names: 'bill_depth_mm' is "
        r"name 0 of feature_names but column 2 of train_x \(feature_names: \['bill_depth_mm', "
        r"'body_mass_g', 'flipper_length_mm'\]; columns of train_x: \['bill_depth_mm', "
        r"'body_mass_g', 'bill_depth_mm'\]\)",
    ),
    "front-end-fit-test-frame-repeats-a-training-label": (
        front("histogram"),
        fit_on(frames(PENGUINS, REPEATED)),
        ValueError,
        r"^the columns of test_x come in another order than those of train_x: 'bill_depth_mm' is "
        r"column 0 of train_x but column 2 of test_x",
    ),
    "manual-evaluate-repeated-label-names-another-column": (
        lambda env: fs.ManualSlicing(env["model"], feature_names=PENGUINS),
        lambda s, env: s.evaluate(
            frames(REPEATED, REPEATED)(env)[2], env["test_y"], {"body_mass_g": BOUNDS}
        ),
        ValueError,
        r"^the columns of x come in another order than feature_names: 'bill_depth_mm' is name 0 "
        r"of feature_names but column 2 of x",
    ),
    "slicer-fit-unknown-name": (
        lambda env: fs.TreeSlicing(env["model"]),
        fit_on(
            lambda env: (env["train_x"], env["train_y"], env["test_x"], env["test_y"]), ["nope"]
        ),
        ValueError,
        r"^fnames: 'nope' is not in feature_names \['X0', 'X1', 'X2'\]$",
    ),
    "manual-evaluate-frame-against-feature_names": (
        lambda env: fs.ManualSlicing(env["model"], feature_names=SWAPPED),
        lambda s, env: s.evaluate(frames()(env)[2], env["test_y"], {"body_mass_g": BOUNDS}),
        ValueError,
        IN_ANOTHER_ORDER % ("x", "x", "x"),
    ),
    "manual-fit-frames-in-two-orders": (
        lambda env: fs.ManualSlicing(env["model"]),
        fit_on(frames(PENGUINS, SWAPPED), {"X0": BOUNDS}),
        ValueError,
        TRAIN_TEST_ORDERS,
    ),
    "manual-evaluate-unknown-key": (
        lambda env: fs.ManualSlicing(env["model"]),
        lambda s, env: s.evaluate(env["test_x"], env["test_y"], {"X0": BOUNDS, "nope": BOUNDS}),
        ValueError,
        r"^slice_config: 'nope' is not in feature_names \['X0', 'X1', 'X2'\]$",
    ),
    "manual-evaluate-frame-label-without-feature_names": (
        lambda env: fs.ManualSlicing(env["model"]),
        lambda s, env: s.evaluate(frames()(env)[2], env["test_y"], {"body_mass_g": BOUNDS}),
        ValueError,
        NOT_GIVEN % ("slice_config", "x"),
    ),
}


@pytest.mark.parametrize("case", list(REFUSED_AT_ENTRY), ids=list(REFUSED_AT_ENTRY))
def test_refused_at_entry_in_the_arguments_name(env, case):
    make, call, error, match = REFUSED_AT_ENTRY[case]
    model = CountingPlanted()
    obj = make(dict(env, model=model))
    calls = model.calls
    with leaves_unchanged(obj, error, match):
        call(obj, env)
    assert model.calls == calls


@pytest.mark.parametrize(
    "cls", [fs.HistogramSlicing, fs.TreeSlicing, fs.ManualSlicing], ids=lambda c: c.__name__
)
def test_score_config_that_is_not_a_dict_is_refused_at_construction(env, cls):
    with pytest.raises(TypeError, match=r"score_config must be a dict .*; got 'MSE' \(str\)"):
        cls(env["model"], score_config="MSE")


class CountingNeither:
    """A fitted model of neither kind that counts its predict calls."""

    def __init__(self):
        self.calls = 0

    def predict(self, x):
        self.calls += 1
        return np.zeros(len(x))


@pytest.mark.parametrize(
    "call",
    [
        lambda s, env: s.fit(
            env["train_x"], env["train_y"], env["test_x"], env["test_y"], {"X0": BOUNDS}
        ),
        lambda s, env: s.evaluate(env["test_x"], env["test_y"], {"X0": BOUNDS}),
    ],
    ids=["fit", "evaluate"],
)
def test_manual_slicing_refuses_a_model_of_neither_kind_before_calling_it(env, call):
    # The refusal the other slicers give at construction, here before the model's first call.
    model = CountingNeither()
    s = fs.ManualSlicing(model)
    match = (
        r"^ManualSlicing has no `scoring`: its estimator is neither a regressor nor a classifier, "
        r"and no score_config gives the score; got CountingNeither$"
    )
    with leaves_unchanged(s, AttributeError, match):
        call(s, env)
    assert model.calls == 0
    # A score_config makes any model usable.
    config = {"score_name": "zero", "greater_is_better": True, "score_func": lambda y, p: p}
    scored = fs.ManualSlicing(model, score_config=config)
    assert scored.evaluate(env["test_x"], env["test_y"], {"X0": BOUNDS})[1] > 0
