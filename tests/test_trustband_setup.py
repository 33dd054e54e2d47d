"""Importing trustband: the library names it binds, the classes it creates, and nothing else."""
import inspect
import subprocess
import sys

import lightgbm
import matplotlib.pyplot
import pytest
import seaborn
import sklearn.base

from velto.diagnoser import kitbag, trustband

LIBRARY_NAMES = ["np", "plt", "pd", "LGBMRegressor", "is_regressor", "is_classifier", "sns",
                 "calculate_psi"]
CLASS_NAMES = ["Reliability", "ReliabilityComp", "AdaptiveConformalClassifier",
               "ResidualConformalRegressor", "ReliabilityGraph"]
SIGNATURES = {
    "Reliability": [
        ("__init__", "(self, estimator, alpha=0.1, depth=7, feature_names=[], "
                     "truncated_columns_dict=None, random_state=0)"),
        ("fit", "(self, train_x, train_y, test_x, test_y, calib_x=None, calib_y=None)")],
    "ReliabilityComp": [
        ("__init__", "(self, estimator, alpha=0.1, depth=7, feature_names=[], "
                     "truncated_columns_dict=None)"),
        ("fit", "(self, train_x, train_y, test_x, test_y, calib_x=None, calib_y=None)"),
        ("diagnose_coverage", "(self)"), ("diagnose_bandwidth", "(self)")],
    "AdaptiveConformalClassifier": [
        ("__init__", "(self, alpha=0.1)"),
        ("fit", "(self, model, train_x, train_y, test_x, test_y, calib_x=None, calib_y=None)"),
        ("diagnose_perf", "(self)"), ("diagnose_result", "(self)")],
    "ResidualConformalRegressor": [
        ("__init__", "(self, estimator, alpha=0.05, depth=7, rand=0, feature_names=[], "
                     "truncated_columns_dict=None)"),
        ("fit", "(self, train_x, train_y, calib_x, calib_y)"), ("predict", "(self, x)"),
        ("evaluate_coverage", "(self, x, y)"), ("evaluate_interval_width", "(self, x)"),
        ("evaluate_uncovered_spot", "(self, x, y)"), ("diagnose_perf", "(self, x, y)"),
        ("evaluate", "(self, x, y)"), ("diagnose_result", "(self)"),
        ("diagnose_psi", "(self, threshold_ratio)"),
        ("diagnose_marginal", "(self, feature_0, feature_1=None, bins=10, threshold_ratio=1.1, "
                              "min_support=30)")],
    "ReliabilityGraph": [
        ("plot_psi", "(diagnose_result, figsize=(8, 6))"),
        ("plot_marginal", "(diagnose_result, figsize=(8, 6))"),
        ("plot_perf", "(diagnose_result, figsize=(8, 6))"),
        ("plot_coverage", "(comapre_result, figsize=(8, 6))"),
        ("plot_bandwidth", "(comapre_result, figsize=(8, 6))")],
}


def test_module_publishes_the_library_names_then_the_classes_in_order():
    assert [n for n in vars(trustband) if not n.startswith("__")] == LIBRARY_NAMES + CLASS_NAMES
    assert trustband.__doc__ is None
    assert trustband.plt is matplotlib.pyplot and trustband.sns is seaborn
    assert trustband.LGBMRegressor is lightgbm.LGBMRegressor
    assert trustband.is_regressor is sklearn.base.is_regressor
    assert trustband.calculate_psi is kitbag.calculate_psi


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_plain_classes_with_their_methods_in_order(name):
    cls = getattr(trustband, name)
    assert type(cls) is type and cls.__bases__ == (object,) and cls.__doc__ is None
    assert cls.__module__ == "velto.diagnoser.trustband" and cls.__qualname__ == name
    methods = [m for m in vars(cls) if not m.startswith("__") or m == "__init__"]
    assert methods == [m for m, _ in SIGNATURES[name]]
    for method, signature in SIGNATURES[name]:
        fn = getattr(cls, method)
        assert str(inspect.signature(fn)) == signature
        assert fn.__qualname__ == f"{name}.{method}" and fn.__doc__ is None
    if name == "ReliabilityGraph":
        assert all(isinstance(vars(cls)[m], staticmethod) for m, _ in SIGNATURES[name])


def test_each_constructor_has_its_own_shared_empty_list():
    lists = [getattr(trustband, c).__init__.__defaults__[i] for c, i in
             (("Reliability", 2), ("ReliabilityComp", 2), ("ResidualConformalRegressor", 3))]
    assert all(type(v) is list and v == [] for v in lists)
    assert len({id(v) for v in lists}) == 3
    a = trustband.ResidualConformalRegressor(None)
    b = trustband.ResidualConformalRegressor(None)
    assert a.feature_names is b.feature_names is lists[2]


def test_library_names_are_looked_up_when_a_method_runs(monkeypatch):
    monkeypatch.setattr(trustband, "is_regressor", lambda m: False)
    monkeypatch.setattr(trustband, "is_classifier", lambda m: False)
    from sklearn.linear_model import LinearRegression
    with pytest.raises(TypeError, match="regressor or classifier"):
        trustband.Reliability(LinearRegression()).fit(None, None, None, None)


def run_python(code):
    return subprocess.run([sys.executable, "-W", "error", "-c", code], capture_output=True,
                          text=True)


@pytest.mark.parametrize(
    "kitbag_stand_in, message",
    [("None", "import of velto.diagnoser.kitbag halted"),
     ("types.ModuleType('velto.diagnoser.kitbag')",
      "cannot import name 'calculate_psi' from 'velto.diagnoser.kitbag'")],
    ids=["no-module", "no-function"],
)
def test_import_fails_without_kitbag_and_publishes_nothing(kitbag_stand_in, message):
    code = (
        "import sys, types\n"
        f"sys.modules['velto.diagnoser.kitbag'] = {kitbag_stand_in}\n"
        "try:\n"
        "    from velto.diagnoser import trustband\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
        "print('velto.diagnoser.trustband' in sys.modules)\n"
    )
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert message in out.stdout and out.stdout.strip().endswith("False")


def test_import_warns_about_nothing():
    out = run_python("from velto.diagnoser import trustband")
    assert out.returncode == 0 and out.stderr == ""
