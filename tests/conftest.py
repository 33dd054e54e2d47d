import os
import shutil
from pathlib import Path
from unittest import mock

# OpenMP threads that sleep while they wait, as in CI and the tour, whichever command runs the
# tests: the boosting libraries' spinning threads starve each other on a busy machine (a fit of a
# few rows then takes a minute). Set before any test module loads the OpenMP runtime.
os.environ.setdefault("OMP_WAIT_POLICY", "passive")

import matplotlib  # noqa: E402

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402
from model_stubs import Returns  # noqa: E402
from statsmodels.nonparametric.smoothers_lowess import lowess  # noqa: E402


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")


@pytest.fixture
def rng():
    return np.random.default_rng(0)


def drawn_texts():
    """The texts of every open figure (per axes: title, x and y labels, annotations), which are
    then closed: what a reader sees of the names and numbers drawn."""
    texts = [
        (ax.get_title(), ax.get_xlabel(), ax.get_ylabel(), [t.get_text() for t in ax.texts])
        for number in plt.get_fignums()
        for ax in plt.figure(number).axes
    ]
    plt.close("all")
    return texts


# Names that are not texts: the integers of a DataFrame built from an array (list(df.columns)),
# numpy integers from an array of them, asked for as either kind.
INTEGER_NAMES = [
    pytest.param([0, 1, 2], [0], id="one"),
    pytest.param([0, 1, 2], [0, 2], id="pair"),
    pytest.param([0, 1, 2], [np.int64(0), np.int64(1)], id="numpy-query"),
    pytest.param(np.arange(3), [0, 1], id="numpy-names"),
]


def check_names_as_texts(run, model, data, names, fnames):
    """`run(model, data, names, fnames)` (a fit, its queries and figures, returning the region
    table and the plot record) with `names` gives what it gives with the same names as texts:
    headings, titles and labels show a name as str() does, and the regions are the same."""
    table, record = run(model, data, names, fnames)
    drawn = drawn_texts()
    texts = [str(n) for n in names]
    expected_table, expected_record = run(model, data, texts, [str(n) for n in fnames])
    assert record["feature_names"] == list(names)
    pd.testing.assert_frame_equal(table, expected_table)
    np.testing.assert_equal({**record, "feature_names": texts}, expected_record)
    assert drawn == drawn_texts() and drawn


def drawn_data():
    """What every open figure draws (per axes: texts with their positions, lines, images with
    their extents, patches and collections in data coordinates with their colours, labels and
    limits), which are then closed: two figures that draw the same return equal values."""

    def texts(ax):
        return [(t.get_text(), getattr(t, "xy", t.get_position())) for t in ax.texts]

    def patches(ax):
        return [
            (p.get_patch_transform().transform(p.get_path().vertices), p.get_facecolor())
            for p in ax.patches
        ]

    drawn = [
        (
            (ax.get_title(), ax.get_xlabel(), ax.get_ylabel(), texts(ax)),
            [line.get_xydata() for line in ax.lines],
            [(np.asarray(image.get_array()), image.get_extent()) for image in ax.images],
            patches(ax),
            [([p.vertices for p in c.get_paths()], c.get_facecolor()) for c in ax.collections],
            (ax.get_xlim(), ax.get_ylim()),
        )
        for number in plt.get_fignums()
        for ax in plt.figure(number).axes
    ]
    plt.close("all")
    return drawn


def check_failure_closes_its_figure(call, error, match):
    """`call()`, which fails with `error` once it has opened a figure (its own, or one that a
    library it calls opens), leaves open only the figure the user opened before it."""
    mine = plt.figure()
    opened = []
    new_manager = plt.new_figure_manager

    def counted(*args, **kwargs):
        # Every figure pyplot opens (figure, subplots, gcf) comes through here.
        manager = new_manager(*args, **kwargs)
        opened.append(manager.num)
        return manager

    with mock.patch.object(plt, "new_figure_manager", counted):
        with pytest.raises(error, match=match):
            call()
    assert opened, "the call failed before it opened a figure"
    assert plt.get_fignums() == [mine.number]


# Feature matrices the searches read as numbers although they are not float64: bool arrays (a
# DataFrame of bool columns reads as one), nullable boolean columns, and nullable boolean and
# integer columns together (read as integers).
BOOLEAN_NAMES = ["X0", "X1", "X2"]


def _nullable(b, dtypes):
    return pd.DataFrame(b, columns=BOOLEAN_NAMES).astype(dict(zip(BOOLEAN_NAMES, dtypes)))


NUMBER_COLUMNS = [
    pytest.param(lambda b: b, id="bool"),
    pytest.param(lambda b: _nullable(b, ["boolean"] * 3), id="boolean-frame"),
    pytest.param(lambda b: _nullable(b, ["boolean", "Int64", "boolean"]), id="nullable-mix"),
]


# The queries of one feature and of two.
NUMBER_QUERIES = [pytest.param(["X0"], id="one"), pytest.param(["X0", "X1"], id="pair")]

# lowess cannot smooth a response over a feature of two values (each of its windows holds one
# value): the figures draw no curve and say so, for the float copy as for the bool column.
SMOOTHING_TWO_VALUES = pytest.mark.filterwarnings(
    "ignore:the response curve along .* is not drawn:UserWarning"
)


# A response along a flag and along a continuous feature: lowess (frac 0.1 of 400 test rows)
# cannot smooth along the flag, whose 200 rows of one value fill the window of 40 there.
RESPONSE_ROWS = 400
RESPONSE_FLAG = np.arange(RESPONSE_ROWS) % 2 == 1
RESPONSE_X = pd.DataFrame(
    {"flag": RESPONSE_FLAG, "z": np.random.RandomState(0).randn(RESPONSE_ROWS)}
)
RESPONSE_Y = np.where(RESPONSE_FLAG, 10.0, 0.0) + np.arange(RESPONSE_ROWS) / 40


def check_response_curves(draw, test_y=RESPONSE_Y):
    """`draw(feature, plot_response)` opens the region figure along `feature` of RESPONSE_X, whose
    test labels are `test_y`. Along the flag, the figure with plot_response draws what it draws
    without (no curve, no second axis) and one warning names the flag; along "z" it draws lowess's
    curve of the labels, without a warning of any kind (the test filters make warnings errors)."""
    with pytest.warns(UserWarning) as caught:
        draw("flag", True)
    assert [str(w.message) for w in caught] == [
        "the response curve along 'flag' is not drawn: lowess smooths each of its points over the "
        "40 nearest of the 400 test rows (frac=0.1), and 200 rows share the value 0.0, so a window "
        "holds that value alone and lowess would give a single row's label there, not a smoothed "
        "response"
    ]
    assert len(plt.gcf().axes) == 2
    without_curve = drawn_data()
    draw("flag", False)
    np.testing.assert_equal(without_curve, drawn_data())

    draw("z", True)
    ax2 = plt.gcf().axes[2]
    assert ax2.get_ylabel() == "Response Value"
    xy = lowess(np.ravel(test_y), RESPONSE_X["z"].to_numpy(), frac=0.1)
    np.testing.assert_array_equal(ax2.lines[0].get_xydata(), xy)


# Two classes along "z": the share of "yes", the second in sorted order, rises from about 0.1 to
# 0.4 where z turns positive.
SHARE_Y = np.where(
    np.random.RandomState(1).rand(RESPONSE_ROWS) < 0.1 + 0.3 * (RESPONSE_X["z"].to_numpy() > 0),
    "yes",
    "no",
)


def check_share_curve(draw):
    """`draw(feature, plot_response)` opens the region figure along `feature` of RESPONSE_X, whose
    test labels are SHARE_Y: along "z" it draws the share of "yes", lowess without robustness
    iterations of its indicator."""
    draw("z", True)
    xy = lowess((SHARE_Y == "yes").astype(float), RESPONSE_X["z"].to_numpy(), frac=0.1, it=0)
    np.testing.assert_array_equal(plt.gcf().axes[2].lines[0].get_xydata(), xy)


def check_columns_as_floats(run, columns, fnames):
    """`run(model, data, None, fnames)` (a fit, its queries and figures, returning the region
    table and the plot record) on 0/1 features made into matrices by `columns` gives what it gives
    on their float copies: the same regions and records, and figures that draw the same data.

    The model, the sum of X0 and X1, misses the test labels by 3 where X0 is set and the training
    labels by 1 where X1 is: every search finds regions, and every score is a whole number, so
    that no mean depends on the order in which a search adds up the rows."""
    b = np.random.default_rng(0).random((400, 3)) < 0.5
    y = b[:, 0] + b[:, 1] + np.where(np.arange(400) < 200, b[:, 1], 3.0 * b[:, 0])

    def data(x):
        rows = x.iloc if isinstance(x, pd.DataFrame) else x
        return rows[:200], y[:200], rows[200:], y[200:]

    model = Returns(lambda x: x[:, 0] + x[:, 1])
    x = columns(b)
    table, record = run(model, data(x), None, fnames)
    drawn = drawn_data()
    expected_table, expected_record = run(model, data(x.astype(float)), None, fnames)
    pd.testing.assert_frame_equal(table, expected_table, check_exact=True)
    np.testing.assert_array_equal(record.pop("x").astype(float), expected_record.pop("x"))
    np.testing.assert_equal(record, expected_record)
    assert drawn
    np.testing.assert_equal(drawn, drawn_data())


# ------------------------------------------------------------------------------------------
# MLflow: every test that opens runs gets a store of its own in its temporary folder.


def forget_mlflow_stores():
    """Unbinds MLflow from the store it used last.

    MLflow resolves a relative sqlite URI against the working directory of its first use and then
    caches the store per URI text and the database engine per URI, so without this the second
    test's "sqlite:///mlruns.db" would still write into the first test's folder. This is the only
    code that touches MLflow internals.
    """
    import mlflow
    from mlflow.store.tracking.sqlalchemy_store import SqlAlchemyStore
    from mlflow.tracking._tracking_service.registry import TrackingStoreRegistry

    mlflow.set_tracking_uri(None)  # also clears MLFLOW_TRACKING_URI
    os.environ.pop("MLFLOW_TRACKING_URI", None)
    TrackingStoreRegistry._get_store_with_resolved_uri.cache_clear()
    for engine in SqlAlchemyStore._engine_map.values():
        engine.dispose()
    SqlAlchemyStore._engine_map.clear()


@pytest.fixture(scope="session")
def _empty_mlflow_store(tmp_path_factory):
    """One migrated, empty store per session: creating the schema takes over a second, a copy
    a few milliseconds."""
    from mlflow import MlflowClient

    path = tmp_path_factory.mktemp("mlflow-template") / "empty.db"
    MlflowClient(tracking_uri=f"sqlite:///{path}").search_experiments()
    forget_mlflow_stores()
    return path


@pytest.fixture
def mlflow_dir(tmp_path, monkeypatch, _empty_mlflow_store):
    """Runs the test in its own folder with empty stores under both names MLflow may use there:
    "mlruns.db" (set by Tuner) and "mlflow.db" (MLflow's default)."""
    forget_mlflow_stores()
    monkeypatch.chdir(tmp_path)
    for name in ("mlruns.db", "mlflow.db"):
        shutil.copyfile(_empty_mlflow_store, tmp_path / name)
    yield tmp_path
    forget_mlflow_stores()


def mlflow_runs(path):
    """The runs in the store file `path`, oldest first."""
    from mlflow import MlflowClient

    client = MlflowClient(tracking_uri="sqlite:///" + str(Path(path).resolve()))
    runs = client.search_runs(["0"], max_results=10_000)
    return sorted(runs, key=lambda run: (run.info.start_time, run.info.run_id))


def straddled_split(dtype):
    """Two columns of 120 rows: 60 adjacent values of `dtype` up to a, then 60 from the value next
    above a; labels 0 below the step and 3 from it on. A tree splits between the two at their
    float64 midpoint, which rounds to a in `dtype` (a's last bit is even), so a region that
    compared its Python float bound in the column's own type would take the row at a.
    """
    a = dtype(3.0) if dtype == np.float32 else dtype(1.0)
    below, above = [a], [np.nextafter(a, dtype(9))]
    for _ in range(59):
        below.append(np.nextafter(below[-1], dtype(-9)))
        above.append(np.nextafter(above[-1], dtype(9)))
    col = np.array(below[::-1] + above, dtype=dtype)
    x = np.column_stack([col, np.zeros(120, dtype=dtype)])
    return x, np.repeat([0.0, 3.0], 60), float(a)
