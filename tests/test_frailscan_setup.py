"""Importing frailscan: the library names it binds, the classes it creates, and nothing else."""
import copy
import subprocess
import sys

import matplotlib.pylab
import pytest
import scipy

from velto.diagnoser import frailscan

LIBRARY_NAMES = [
    "scipy", "np", "pd", "copy", "plt", "LinearSegmentedColormap", "display", "KernelDensity",
    "is_regressor", "is_classifier", "DecisionTreeRegressor", "DecisionTreeClassifier", "plot_tree",
    "XGBRegressor", "XGBClassifier", "lowess", "widgets", "sns",
]
CLASS_NAMES = [
    "BaseSlicing", "HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing",
    "ManualSlicing", "WeakSpot", "WeakspotGraph",
]


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)


def test_module_publishes_the_library_names_then_the_classes_in_order():
    published = [name for name in vars(frailscan) if not name.startswith("__")]
    assert published == LIBRARY_NAMES + CLASS_NAMES
    assert frailscan.__doc__ is None
    assert frailscan.copy is copy.copy
    assert frailscan.plt is matplotlib.pylab
    # Lazily loaded sub-packages are reachable through the bound package.
    assert frailscan.scipy is scipy
    assert callable(frailscan.scipy.stats.percentileofscore)
    assert callable(frailscan.scipy.optimize.brentq)


def test_base_slicing_description_layout():
    assert frailscan.BaseSlicing.__doc__ == (
        "\n    Base slice class for analyzing 1D or 2D numerical features.\n\n"
        "    The threshold is defined as threshold_ratio * test set performance (for regression), and\n"
        "    1 / threshold_ratio * test set performance (for classification)\n    "
    )


def test_only_the_search_subclasses_have_a_hook():
    for name in CLASS_NAMES:
        cls = getattr(frailscan, name)
        assert type(cls) is type
        assert hasattr(cls, "_fit") == (name in CLASS_NAMES[1:5]), name


def test_import_prints_draws_and_changes_no_process_setting():
    # The libraries are imported first: their own import-time settings are not the module's.
    code = (
        "import warnings, numpy, matplotlib\n"
        "import scipy.stats, scipy.optimize, pandas, matplotlib.pylab, IPython.display, sklearn.tree\n"
        "import sklearn.neighbors, xgboost, statsmodels.nonparametric.smoothers_lowess\n"
        "import ipywidgets, seaborn\n"
        "filters = list(warnings.filters)\n"
        "state = numpy.random.get_state()[1].copy()\n"
        "params = dict(matplotlib.rcParams)\n"
        "import velto.diagnoser.frailscan\n"
        "import matplotlib.pyplot as plt\n"
        "assert warnings.filters == filters\n"
        "assert (numpy.random.get_state()[1] == state).all()\n"
        "assert dict(matplotlib.rcParams) == params\n"
        "assert plt.get_fignums() == []\n"
    )
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout == ""


@pytest.mark.parametrize("missing", ["seaborn", "xgboost"])
def test_import_fails_without_a_library(missing):
    # A None entry in sys.modules makes that import fail as if the package were absent.
    out = run_python(
        "import sys\nsys.modules[%r] = None\nimport velto.diagnoser.frailscan\n" % missing
    )
    assert out.returncode != 0
    assert "ImportError" in out.stderr or "ModuleNotFoundError" in out.stderr
