"""Importing jolttest: the library objects it binds, the shared defaults, the stored settings and
the sibling class it cannot do without (names, order, classes, signatures and import effects are
checked with every module's in test_common.py)."""

import copy

import joblib
import matplotlib.pylab
import numpy as np
from sklearn.linear_model import LinearRegression

from velto.diagnoser import jolttest, sturdix
from child_process import run_fresh


def test_library_names_are_the_libraries_own_objects():
    assert jolttest.plt is matplotlib.pylab and jolttest.deepcopy is copy.deepcopy
    assert jolttest.SturdixSingle is sturdix.SturdixSingle
    assert jolttest.Parallel is joblib.Parallel and jolttest.delayed is joblib.delayed


def test_each_constructor_shares_its_own_empty_change_col():
    a, b = jolttest.Robustness(None), jolttest.Robustness(None)
    c = jolttest.RobustnessComp({})
    assert a.change_col is b.change_col == []
    assert c.change_col == [] and c.change_col is not a.change_col


def test_constructor_stores_the_settings_in_order():
    model = LinearRegression()
    r = jolttest.Robustness(model, ["a", "b"], 3, 0.5, 0.2, ["a"], ["a", "b"])
    assert list(vars(r)) == [
        "estimator",
        "round_size",
        "change_col",
        "std_step",
        "feature_names",
        "alpha_step",
        "numer_feature_lis",
    ]
    assert r.estimator is model and isinstance(r.feature_names, np.ndarray)
    names = np.array(["a", "b"])
    assert jolttest.RobustnessComp({}, feature_names=names).feature_names is names
    assert jolttest.Robustness(model, feature_names=("a",)).feature_names == ("a",)


def test_renderers_are_called_on_the_class():
    assert jolttest.RobustnessGraph.plot_perf_worst({"params": {"plot_type": "none"}}) is None


def test_import_fails_when_sturdix_lacks_the_class():
    out = run_fresh(
        "import sys, types\n"
        "sys.modules['velto.diagnoser.sturdix'] = types.ModuleType('velto.diagnoser.sturdix')\n"
        "import velto.diagnoser.jolttest\n"
    )
    assert "ImportError: cannot import name 'SturdixSingle' from 'velto.diagnoser.sturdix'" in (
        out.stderr
    )
