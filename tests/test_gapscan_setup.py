"""Importing gapscan: the library names it binds, the classes it creates, and nothing else."""
import copy
import inspect
import subprocess
import sys

import matplotlib.pylab
import pytest
import scipy

from velto.diagnoser import gapscan

LIBRARY_NAMES = [
    "scipy", "np", "pd", "copy", "plt", "LinearSegmentedColormap", "display", "NearestNeighbors",
    "is_regressor", "is_classifier", "DecisionTreeRegressor", "lowess", "widgets",
]
CLASS_NAMES = ["BaseDetector", "HistogramDetector", "TreeDetector", "OverFit", "UnderFit",
               "OverfitGraph"]


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)


def test_module_publishes_the_library_names_then_the_classes_in_order():
    published = [name for name in vars(gapscan) if not name.startswith("__")]
    assert published == LIBRARY_NAMES + CLASS_NAMES
    assert gapscan.__doc__ is None
    assert gapscan.copy is copy.copy
    assert gapscan.plt is matplotlib.pylab
    assert gapscan.scipy is scipy
    assert callable(gapscan.scipy.stats.percentileofscore)
    assert callable(gapscan.scipy.stats.binned_statistic)


def sentence_doc(text):
    return "\n    " + text + "\n    "


FRONT_END_DOC = (
    "\n    Detect {kind} regions based on 1D or 2D features.\n\n    Example\n    ----------\n"
    "    {var} = {cls}(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,\n"
    "{pad}min_support=20)\n"
    "    {var}.fit(train_x, train_y, test_x, test_y)\n"
    "    {var}.show(feature_name0=\"X0\", feature_id1=4)\n    "
)


@pytest.mark.parametrize("name, doc, length", [
    ("BaseDetector", sentence_doc("Base Overfit and Underfit Detector class for analyzing 1D or "
                                  "2D numerical features."), 93),
    ("HistogramDetector", sentence_doc("Histogram based overfit and underfit detector for "
                                       "analyzing 1D or 2D features."), 88),
    ("TreeDetector", sentence_doc("Tree based overfit and underfit detector for analyzing 1D or "
                                  "2D features."), 83),
    ("OverFit", FRONT_END_DOC.format(kind="overfit", var="overfit", cls="OverFit", pad=" " * 19),
     313),
    ("UnderFit", FRONT_END_DOC.format(kind="underfit", var="underfit", cls="UnderFit",
                                      pad=" " * 18), 317),
    ("OverfitGraph", None, None),
], ids=lambda v: v if isinstance(v, str) and "\n" not in v else "")
def test_class_docstrings(name, doc, length):
    cls = getattr(gapscan, name)
    assert cls.__doc__ == doc
    if length is not None:
        assert len(cls.__doc__) == length


def test_class_tree_and_plain_classes():
    for name in CLASS_NAMES:
        cls = getattr(gapscan, name)
        assert type(cls) is type
        assert cls.__module__ == "velto.diagnoser.gapscan"
        assert cls.__qualname__ == name
    assert gapscan.HistogramDetector.__bases__ == (gapscan.BaseDetector,)
    assert gapscan.TreeDetector.__bases__ == (gapscan.BaseDetector,)
    for name in ("BaseDetector", "OverFit", "UnderFit", "OverfitGraph"):
        assert getattr(gapscan, name).__bases__ == (object,)
    # Only the subclasses carry a search hook.
    assert not hasattr(gapscan.BaseDetector, "_fit")
    assert hasattr(gapscan.TreeDetector, "_dfs")


DETECTOR_PARAMS = ("self, estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, "
                   "threshold=None, n_neighbors=1, {extra}min_support=30, n_bins=10, "
                   "score_config=None")


BOUNDS = "lb1, ub1, lb2=None, ub2=None, right=False"
SIDES = "train_xx, test_xx, train_score, test_score"
DATA = "train_x, train_y, test_x, test_y"
QUERY = "feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None"
FRONT_END_INIT = ("self, estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, "
                  "method='tree', n_bins=10, max_depth=3, min_support=20")
FIGURE = "figsize=(6, 5), grid=1000, plot_response=False"

SIGNATURES = {
    "BaseDetector.__init__": DETECTOR_PARAMS.format(extra=""),
    "BaseDetector.get_index": "self, x, " + BOUNDS,
    "BaseDetector.get_rule_list": "self, " + SIDES + ", " + BOUNDS,
    "BaseDetector.evaluate_slice": "self, " + SIDES + ", " + BOUNDS,
    "BaseDetector.fit": "self, " + DATA + ", fnames",
    "BaseDetector.diagnose_overfit": "self",
    "BaseDetector.global_visualize": "self, " + FIGURE,
    "HistogramDetector.__init__": DETECTOR_PARAMS.format(extra=""),
    "HistogramDetector._fit1d": "self, " + SIDES + ", lb1=None, ub1=None, lb2=None, ub2=None",
    "HistogramDetector._fit2d": "self, " + SIDES,
    "HistogramDetector._fit": "self, " + DATA + ", fnames",
    "HistogramDetector.global_visualize_deprecated": "self, " + FIGURE,
    "TreeDetector.__init__": DETECTOR_PARAMS.format(extra="max_depth=3, "),
    "TreeDetector._dfs": "self, tree, curr_node_idx, rule",
    "TreeDetector._fit": "self, " + DATA + ", fnames",
    "OverFit.__init__": FRONT_END_INIT,
    "OverFit.fit": "self, " + DATA,
    "OverFit.parse_params": "self, feature_name0, feature_name1, feature_id0, feature_id1",
    "OverFit.diagnose": "self, " + QUERY,
    "OverFit.show": "self, " + QUERY + ", figsize=(6, 5), plot_response=False",
    "OverFit.diagnose_plot": "self, " + QUERY,
    "OverFit.diagnose_result": "self, " + QUERY,
    "OverfitGraph.plot_overfit": "diagnose_result, figsize=(6, 6), grid=1000, plot_response=False",
    "OverfitGraph.plot_result": "diagnose_result",
}
SIGNATURES.update({k.replace("OverFit", "UnderFit"): v for k, v in SIGNATURES.items()
                   if k.startswith("OverFit.")})


@pytest.mark.parametrize("qualname", list(SIGNATURES))
def test_method_signatures_and_names(qualname):
    cls, name = qualname.split(".")
    method = getattr(getattr(gapscan, cls), name)
    assert str(inspect.signature(method)) == "(" + SIGNATURES[qualname] + ")"
    assert method.__doc__ is None
    assert method.__module__ == "velto.diagnoser.gapscan"


FRONT_END_METHODS = ["__init__", "fit", "parse_params", "diagnose", "show", "diagnose_plot",
                     "diagnose_result"]
METHOD_ORDER = {
    "BaseDetector": ["__init__", "get_index", "get_rule_list", "evaluate_slice", "fit",
                     "diagnose_overfit", "global_visualize"],
    "HistogramDetector": ["__init__", "_fit1d", "_fit2d", "_fit", "global_visualize_deprecated"],
    "TreeDetector": ["__init__", "_dfs", "_fit"],
    "OverFit": FRONT_END_METHODS,
    "UnderFit": FRONT_END_METHODS,
    "OverfitGraph": ["plot_overfit", "plot_result"],
}


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_methods_defined_in_class_order(name):
    cls = getattr(gapscan, name)
    own = [k for k in vars(cls) if not (k.startswith("__") and k != "__init__")]
    assert own == METHOD_ORDER[name]
    for k in own:
        assert getattr(cls, k).__qualname__ == name + "." + k
        assert getattr(cls, k).__doc__ is None
    if name == "OverfitGraph":
        assert all(isinstance(vars(cls)[k], staticmethod) for k in own)


def test_import_changes_no_process_setting():
    code = (
        "import warnings, numpy, matplotlib\n"
        "import scipy.stats, pandas, matplotlib.pylab, IPython.display, sklearn.tree\n"
        "import sklearn.neighbors, statsmodels.nonparametric.smoothers_lowess, ipywidgets\n"
        "filters = list(warnings.filters)\n"
        "state = numpy.random.get_state()[1].copy()\n"
        "params = dict(matplotlib.rcParams)\n"
        "import velto.diagnoser.gapscan\n"
        "import matplotlib.pyplot as plt\n"
        "assert warnings.filters == filters\n"
        "assert (numpy.random.get_state()[1] == state).all()\n"
        "assert dict(matplotlib.rcParams) == params\n"
        "assert plt.get_fignums() == []\n"
        "assert 'velto.diagnoser.frailscan' not in sys.modules\n"
    ).replace("import warnings", "import sys, warnings")
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout == ""


@pytest.mark.parametrize("missing", ["ipywidgets", "statsmodels", "IPython"])
def test_import_fails_without_a_library(missing):
    out = run_python(
        "import sys\nsys.modules[%r] = None\nimport velto.diagnoser.gapscan\n" % missing
    )
    assert out.returncode != 0
    assert "ImportError" in out.stderr or "ModuleNotFoundError" in out.stderr
