import os
import shutil
from pathlib import Path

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
