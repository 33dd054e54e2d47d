"""Importing tune: the default search spaces and the process-wide effects (each in a fresh
interpreter). The bound names, the class and function surfaces and the import's loaded modules and
warning filter are checked with every module's in test_common.py."""

import inspect
import os
from pathlib import Path

import numpy as np
import pytest

import velto
from velto.automl import random_search, tpe, tune
from child_process import run_fresh

SPACE_NAMES = [
    "XGBOOST_DEFAULT_CONFIG",
    "CATBOOST_DEFAULT_CONFIG",
    "LIGHTGBM_DEFAULT_CONFIG",
    "RANDOMFOREST_DEFAULT_CONFIG",
    "LASSO_DEFAULT_CONFIG",
    "LOGISTIC_DEFAULT_CONFIG",
    "RELUDNN_DEFAULT_CONFIG",
    "EBM_DEFAULT_CONFIG",
    "GAMINET_DEFAULT_CONFIG",
]
# (space, key, kind, values): "depths" is the list [1, 2]; a grid is (start, stop, count); a
# power range is [low, high] of exponents.
ENTRIES = [
    ("XGBOOST_DEFAULT_CONFIG", "max_depth", "depths", None),
    ("XGBOOST_DEFAULT_CONFIG", "n_estimators", "grid", (100, 2000, 1901)),
    ("XGBOOST_DEFAULT_CONFIG", "eta", "power", [-2, 0]),
    ("CATBOOST_DEFAULT_CONFIG", "max_depth", "depths", None),
    ("CATBOOST_DEFAULT_CONFIG", "iterations", "grid", (100, 2000, 1901)),
    ("CATBOOST_DEFAULT_CONFIG", "learning_rate", "power", [-2, 0]),
    ("LIGHTGBM_DEFAULT_CONFIG", "max_depth", "depths", None),
    ("LIGHTGBM_DEFAULT_CONFIG", "n_estimators", "grid", (100, 2000, 1901)),
    ("LIGHTGBM_DEFAULT_CONFIG", "learning_rate", "power", [-2, 0]),
    ("RANDOMFOREST_DEFAULT_CONFIG", "max_depth", "depths", None),
    ("RANDOMFOREST_DEFAULT_CONFIG", "n_estimators", "grid", (100, 2000, 1901)),
    ("RANDOMFOREST_DEFAULT_CONFIG", "eta", "power", [-2, 0]),
    ("LASSO_DEFAULT_CONFIG", "alpha", "power", [-5, 0]),
    ("LOGISTIC_DEFAULT_CONFIG", "C", "power", [-2, 2]),
    ("RELUDNN_DEFAULT_CONFIG", "l1_reg", "power", [-6, -3]),
    ("EBM_DEFAULT_CONFIG", "interactions", "grid", (1, 100, 100)),
    ("GAMINET_DEFAULT_CONFIG", "interact_num", "grid", (1, 100, 100)),
]


def run_python(code, cwd):
    """Runs `code` in a fresh interpreter in `cwd`, importing the velto under test."""
    env = dict(os.environ)
    env.pop("MLFLOW_TRACKING_URI", None)
    package_root = str(Path(velto.__file__).resolve().parents[1])
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, env.get("PYTHONPATH")]))
    return run_fresh(code, cwd=cwd, env=env)


def test_bound_names_are_the_siblings_and_libraries_own_objects():
    assert tune.TPE is tpe.TPE and tune.RandomSearch is random_search.RandomSearch
    from sklearn.metrics import get_scorer_names

    assert sorted(tune.SCORERS) == sorted(get_scorer_names())


def test_each_space_lists_its_keys_and_entries_in_order():
    by_space = {space: [k for s, k, _, _ in ENTRIES if s == space] for space, _, _, _ in ENTRIES}
    assert {space: list(getattr(tune, space)) for space in by_space} == by_space


def entries(kind):
    return [
        pytest.param(space, key, values, id=f"{space.split('_')[0].lower()}-{key}")
        for space, key, k, values in ENTRIES
        if k == kind
    ]


@pytest.mark.parametrize("space, key, values", entries("depths"))
def test_depth_entry_form(space, key, values):
    entry = getattr(tune, space)[key]
    assert list(entry) == ["Type", "Mapping"] and entry["Type"] == "integer"
    assert [(type(v), v) for v in entry["Mapping"]] == [(int, 1), (int, 2)]
    assert type(entry["Mapping"]) is list


@pytest.mark.parametrize("space, key, values", entries("grid"))
def test_grid_entry_form(space, key, values):
    entry = getattr(tune, space)[key]
    assert list(entry) == ["Type", "Mapping"] and entry["Type"] == "integer"
    grid = entry["Mapping"]
    assert grid.dtype == np.float64 and grid.shape == (values[2],)
    np.testing.assert_array_equal(grid, np.linspace(*values))


@pytest.mark.parametrize("space, key, values", entries("power"))
def test_power_entry_form(space, key, values):
    entry = getattr(tune, space)[key]
    assert list(entry) == ["Type", "Range", "Wrapper"] and entry["Type"] == "continuous"
    assert [(type(v), v) for v in entry["Range"]] == [(int, v) for v in values]


def test_spaces_share_no_list_array_or_function():
    objects = [
        value
        for space in SPACE_NAMES
        for entry in getattr(tune, space).values()
        for value in entry.values()
        if not isinstance(value, str)
    ]
    # 10 integer entries hold a list or grid; 7 continuous ones a range and a wrapper.
    assert len(objects) == 24
    assert len({id(v) for v in objects}) == 24
    tune.XGBOOST_DEFAULT_CONFIG["max_depth"]["Mapping"].append(3)
    try:
        assert tune.LIGHTGBM_DEFAULT_CONFIG["max_depth"]["Mapping"] == [1, 2]
    finally:
        tune.XGBOOST_DEFAULT_CONFIG["max_depth"]["Mapping"].pop()


@pytest.mark.parametrize(
    "x, expected",
    [(2, 100), (0, 1), (-2, 0.01), (0.5, 10**0.5), (np.float64(-1.5), 10**-1.5)],
    ids=["int", "zero", "negative-int", "float", "numpy-float"],
)
@pytest.mark.parametrize("space, key, _", entries("power"))
def test_pow10_is_the_interpreters_power_of_ten(x, expected, space, key, _):
    wrapper = getattr(tune, space)[key]["Wrapper"]
    assert wrapper(x) == expected and type(wrapper(x)) is type(10**x)
    assert wrapper(x=x) == expected and type(wrapper(x=x)) is type(10**x)
    assert list(inspect.signature(wrapper).parameters) == ["x"]


def test_import_ignores_every_warning_and_loads_no_plotting_library(tmp_path):
    code = (
        "import sys, warnings\n"
        "import velto.automl.tune\n"
        # Set before the libraries load; some (scipy) add filters of their own after it.
        "assert ('ignore', None, Warning, None, 0) in warnings.filters\n"
        "assert 'matplotlib' not in sys.modules\n"
        "warnings.warn('a user warning')\n"
        "warnings.warn('old', DeprecationWarning)\n"
        "import numpy as np\n"
        "np.float64(1.0) / 0.0\n"
        "print('done')\n"
    )
    out = run_python(code, tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "done\n" and "warn" not in out.stderr.lower()


def test_tuner_points_mlflow_at_a_relative_store_for_the_whole_process(tmp_path):
    code = (
        "import os, mlflow\n"
        "from sklearn.linear_model import Ridge\n"
        "from velto.automl import tune\n"
        "tune.CustomHPO(tune.LASSO_DEFAULT_CONFIG, Ridge(), 1)\n"
        "assert 'MLFLOW_TRACKING_URI' not in os.environ\n"
        "tune.Tuner(tune.LASSO_DEFAULT_CONFIG, Ridge(), 1)\n"
        "assert mlflow.get_tracking_uri() == 'sqlite:///mlruns.db'\n"
        "assert os.environ['MLFLOW_TRACKING_URI'] == 'sqlite:///mlruns.db'\n"
        "print(sorted(os.listdir('.')))\n"
    )
    out = run_python(code, tmp_path)
    assert out.returncode == 0, out.stderr
    # The store file appears only with the first run.
    assert out.stdout.strip() == "[]"
