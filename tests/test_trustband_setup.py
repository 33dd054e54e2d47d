"""Importing trustband: the library objects it binds, its shared defaults and the sibling it cannot
do without (names, order, classes and signatures are checked with every module's in
test_common.py)."""

import lightgbm
import matplotlib.pyplot
import pytest
import seaborn
import sklearn.base

from velto.diagnoser import kitbag, trustband
from child_process import run_fresh


def test_library_names_are_the_libraries_own_objects():
    assert trustband.plt is matplotlib.pyplot and trustband.sns is seaborn
    assert trustband.LGBMRegressor is lightgbm.LGBMRegressor
    assert trustband.is_regressor is sklearn.base.is_regressor
    assert trustband.calculate_psi is kitbag.calculate_psi


def test_each_constructor_has_its_own_shared_empty_list():
    lists = [
        getattr(trustband, c).__init__.__defaults__[i]
        for c, i in (("Reliability", 2), ("ReliabilityComp", 2), ("ResidualConformalRegressor", 3))
    ]
    assert all(type(v) is list and v == [] for v in lists)
    assert len({id(v) for v in lists}) == 3
    a = trustband.ResidualConformalRegressor(None)
    b = trustband.ResidualConformalRegressor(None)
    assert a.feature_names is b.feature_names is lists[2]


def run_python(code):
    return run_fresh(code, options=["-W", "error"])


@pytest.mark.parametrize(
    "kitbag_stand_in, message",
    [
        ("None", "import of velto.diagnoser.kitbag halted"),
        (
            "types.ModuleType('velto.diagnoser.kitbag')",
            "cannot import name 'calculate_psi' from 'velto.diagnoser.kitbag'",
        ),
    ],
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
