"""Importing jolttest: the names it binds, the classes with their signatures and shared defaults,
and the sibling module it cannot do without."""
import copy
import inspect
import subprocess
import sys

import joblib
import matplotlib.pylab
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from velto.diagnoser import jolttest, sturdix

LIBRARY_NAMES = [
    "np", "plt", "deepcopy", "sns", "mean_squared_error", "roc_auc_score", "pd", "is_classifier",
    "is_regressor", "SturdixSingle", "Parallel", "delayed",
]
CLASS_NAMES = ["Robustness", "RobustnessComp", "RobustnessGraph"]
RUNNER_SIGNATURE = ("(self, estimator, feature_names=None, round_size=10, std_step=0.01, "
                    "alpha_step=0.1, change_col=[], numer_feature_lis=None)")


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)


def test_module_publishes_the_library_names_then_the_classes_in_order():
    published = [name for name in vars(jolttest) if not name.startswith("__")]
    assert published == LIBRARY_NAMES + CLASS_NAMES
    assert jolttest.__doc__ is None
    assert jolttest.plt is matplotlib.pylab and jolttest.deepcopy is copy.deepcopy
    assert jolttest.SturdixSingle is sturdix.SturdixSingle
    assert jolttest.Parallel is joblib.Parallel and jolttest.delayed is joblib.delayed


@pytest.mark.parametrize(
    "cls, methods",
    [
        ("Robustness", ["__init__", "fit", "diagnose", "diagnose_perf", "diagnose_perf_worst"]),
        ("RobustnessComp", ["__init__", "fit", "diagnose", "diagnose_perf",
                            "diagnose_perf_worst"]),
        ("RobustnessGraph", ["plot_perf_worst", "plot_shift_histogram", "plot_perf"]),
    ],
)
def test_classes_and_their_methods(cls, methods):
    c = getattr(jolttest, cls)
    assert type(c) is type and c.__bases__ == (object,) and c.__doc__ is None
    assert c.__module__ == "velto.diagnoser.jolttest"
    assert [m for m in vars(c) if not m.startswith("__") or m == "__init__"] == methods
    for m in methods:
        assert getattr(c, m).__qualname__ == f"{cls}.{m}"


def test_signatures():
    for cls in (jolttest.Robustness, jolttest.RobustnessComp):
        assert str(inspect.signature(cls.__init__)) == RUNNER_SIGNATURE
        assert str(inspect.signature(cls.fit)) == "(self, x, y)"
        assert str(inspect.signature(cls.diagnose_perf_worst)) == (
            "(self, std_=0.1, worst_ratio=0.1, xaxis='noise_level')")
    for name in ("plot_perf_worst", "plot_shift_histogram", "plot_perf"):
        assert isinstance(jolttest.RobustnessGraph.__dict__[name], staticmethod)
        assert str(inspect.signature(getattr(jolttest.RobustnessGraph, name))) == (
            "(diagnose_result, figsize=(8, 6))")


def test_each_constructor_shares_its_own_empty_change_col():
    a, b = jolttest.Robustness(None), jolttest.Robustness(None)
    c = jolttest.RobustnessComp({})
    assert a.change_col is b.change_col == []
    assert c.change_col == [] and c.change_col is not a.change_col


def test_constructor_stores_the_settings_in_order():
    model = LinearRegression()
    r = jolttest.Robustness(model, ["a", "b"], 3, 0.5, 0.2, ["a"], ["a", "b"])
    assert list(vars(r)) == ["estimator", "round_size", "change_col", "std_step", "feature_names",
                             "alpha_step", "numer_feature_lis"]
    assert r.estimator is model and isinstance(r.feature_names, np.ndarray)
    names = np.array(["a", "b"])
    assert jolttest.RobustnessComp({}, feature_names=names).feature_names is names
    assert jolttest.Robustness(model, feature_names=("a",)).feature_names == ("a",)


def test_renderers_are_called_on_the_class():
    assert jolttest.RobustnessGraph.plot_perf_worst({"params": {"plot_type": "none"}}) is None


@pytest.mark.parametrize("blocked", ["velto.diagnoser.sturdix", "seaborn", "joblib"])
def test_import_fails_without_a_module_it_binds(blocked):
    out = run_python("import sys\nsys.modules[%r] = None\nimport velto.diagnoser.jolttest\n"
                     % blocked)
    assert out.returncode != 0
    assert "ImportError" in out.stderr or "ModuleNotFoundError" in out.stderr
    assert blocked in out.stderr


def test_import_fails_when_sturdix_lacks_the_class():
    out = run_python(
        "import sys, types\n"
        "sys.modules['velto.diagnoser.sturdix'] = types.ModuleType('velto.diagnoser.sturdix')\n"
        "import velto.diagnoser.jolttest\n")
    assert "ImportError: cannot import name 'SturdixSingle' from 'velto.diagnoser.sturdix'" in (
        out.stderr)


def test_import_draws_nothing_and_changes_no_process_setting():
    code = (
        "import warnings, numpy, matplotlib, matplotlib.pylab, seaborn, pandas, joblib\n"
        "import sklearn.metrics, sklearn.base\n"
        "filters = list(warnings.filters)\n"
        "state = numpy.random.get_state()[1].copy()\n"
        "params = dict(matplotlib.rcParams)\n"
        "import velto.diagnoser.jolttest\n"
        "import matplotlib.pyplot as plt\n"
        "assert warnings.filters == filters\n"
        "assert (numpy.random.get_state()[1] == state).all()\n"
        "assert dict(matplotlib.rcParams) == params\n"
        "assert plt.get_fignums() == []\n"
    )
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout == ""
