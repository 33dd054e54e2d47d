"""What every velto module shares, checked once per module from one table.

A new module adds one `ModuleRow` to `MODULES` (its library names in binding order, its module-level
functions, its classes in publication order with their bases, docstring heads and methods with
signatures, its module-level tables, the order of these groups, the libraries its import needs, the
warning filters its import installs on purpose, and a probe that shows a method looking a library
name up at call time). A new front end built on the shared front-end methods adds one `FrontEndRow`
to `FRONT_ENDS`. Nothing else in this file names a module.
"""

import copy
import importlib
import inspect
import pickle
import re
import types
from dataclasses import dataclass, field, replace
from typing import Callable, Dict, Optional, Tuple

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

from child_process import run_fresh
from unchanged import leaves_unchanged

STATIC = "static"


@dataclass(frozen=True)
class ClassRow:
    bases: Tuple[str, ...]
    # The docstring's first line after its leading "\n    " (None: the class has no docstring) and
    # the section headings it must contain.
    doc_head: Optional[str]
    # Method name -> signature text, in the order the class defines them; a static method's
    # signature text is prefixed with STATIC + " ".
    methods: Dict[str, str]
    doc_sections: Tuple[str, ...] = ()
    # Method name -> its whole docstring; every other method has none.
    method_docs: Dict[str, str] = field(default_factory=dict)
    # The whole class docstring, where it is fixed to the character (None: checked by its head).
    doc: Optional[str] = None


@dataclass(frozen=True)
class FunctionRow:
    signature: str
    # The docstring's opening text (None: no docstring; "": a docstring whose wording is free) and
    # texts it must contain.
    doc_head: Optional[str] = None
    doc_sections: Tuple[str, ...] = ()


@dataclass(frozen=True)
class ModuleRow:
    name: str
    library_names: Tuple[str, ...]
    classes: Dict[str, ClassRow]
    tables: Tuple[str, ...] = ()
    functions: Dict[str, FunctionRow] = field(default_factory=dict)
    # The order in which the groups above are published after the module's set-up.
    layout: Tuple[str, ...] = ("library_names", "functions", "classes", "tables")
    # Actions of the bare `warnings.filterwarnings(action)` calls the import makes on purpose, in
    # the order they end up at the front of the filter list.
    warning_actions: Tuple[str, ...] = ()
    # Libraries whose absence must make the import fail.
    required: Tuple[str, ...] = ()
    # Imported before the module in the import-effects test, so that their own import-time
    # settings are not counted as the module's.
    preload: Tuple[str, ...] = ()
    # probe(module, monkeypatch): replaces one library name and shows a method using it.
    late_binding: Optional[Callable] = None

    @property
    def module(self):
        return importlib.import_module(self.name)


# ---------------------------------------------------------------------------------- modules

SLICER_ARGS = (
    "self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, "
    "min_support=30, n_bins=10, score_config=None"
)
QUERY_ARGS = "feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None"


def frailscan_late_binding(module, monkeypatch):
    # The model kind is asked of the module's `is_regressor` when a slicer is built.
    class Unknown:
        pass

    monkeypatch.setattr(module, "is_regressor", lambda est: True)
    assert module.BaseSlicing(Unknown()).score_name == "MSE"


FRAILSCAN = ModuleRow(
    name="velto.diagnoser.frailscan",
    library_names=(
        "scipy",
        "np",
        "pd",
        "copy",
        "plt",
        "LinearSegmentedColormap",
        "display",
        "KernelDensity",
        "is_regressor",
        "is_classifier",
        "DecisionTreeRegressor",
        "DecisionTreeClassifier",
        "plot_tree",
        "XGBRegressor",
        "XGBClassifier",
        "lowess",
        "widgets",
        "sns",
    ),
    classes={
        "BaseSlicing": ClassRow(
            bases=("object",),
            doc_head="Base slice class for analyzing 1D or 2D numerical features.",
            doc=(
                "\n    Base slice class for analyzing 1D or 2D numerical features.\n\n"
                "    The threshold is defined as threshold_ratio * test set performance (for "
                "regression), and\n"
                "    1 / threshold_ratio * test set performance (for classification)\n    "
            ),
            methods={
                "__init__": "(%s)" % SLICER_ARGS,
                "get_index": "(self, x, lb1, ub1, lb2=None, ub2=None, right=False)",
                "get_rule_list": "(self, x, scores, lb1, ub1, lb2=None, ub2=None, right=False)",
                "evaluate_slice": "(self, x, scores, lb1, ub1, lb2=None, ub2=None, right=False)",
                "fit": "(self, train_x, train_y, test_x, test_y, fnames)",
                "local_visualize": "(self, region_id, figsize=(6, 3))",
                "diagnose_weakspot": "(self)",
                "global_visualize": "(self, figsize=(6, 6), grid=1000, plot_response=False)",
            },
        ),
        "HistogramSlicing": ClassRow(
            bases=("BaseSlicing",),
            doc_head="Histogram based slicing for analyzing 1D or 2D numerical features.",
            doc_sections=("Example\n    ----------\n",),
            methods={
                "__init__": "(%s)" % SLICER_ARGS,
                "_fit1d": "(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None)",
                "_fit2d": "(self, x, scores)",
                "_fit": "(self, x, y, scores, fnames)",
                "global_visualize_deprecated": "(self, figsize=(6, 5), grid=1000, plot_response=False)",
            },
        ),
        "HDRSlicing": ClassRow(
            bases=("BaseSlicing",),
            doc_head="High Density Regions based slicing for analyzing 1D or 2D numerical "
            "features.",
            doc_sections=("Example\n    ----------\n",),
            methods={
                "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.3, "
                "threshold=None, min_support=30, kde_subsample_size=500, n_bins=10, "
                "score_config=None, random_state=0)",
                "hdr": "(self, x, prob, bandwidth=0.1)",
                "_fit1d": "(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None)",
                "_fit2d": "(self, x, scores)",
                "_fit": "(self, x, y, scores, fnames)",
                "global_visualize_deprecated": "(self, figsize=(6, 5), grid=1000, plot_response=False)",
            },
        ),
        "TreeSlicing": ClassRow(
            bases=("BaseSlicing",),
            doc_head="Tree based slicing for analyzing 1D or 2D features.",
            methods={
                "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.3, "
                "threshold=None, max_depth=3, min_support=30, n_bins=10, "
                "score_config=None)",
                "_dfs": "(self, tree, curr_node_idx, rule)",
                "_fit": "(self, x, y, scores, fnames)",
                "visualize_tree": "(self, figsize=(14, 6))",
            },
        ),
        "EnsembleTreeSlicing": ClassRow(
            bases=("BaseSlicing",),
            doc_head="Ensemble tree based slicing for analyzing 1D or 2D features.",
            methods={
                "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.3, "
                "threshold=None, n_estimators=30, min_support=30, n_bins=10, "
                "score_config=None, random_state=0)",
                "predict_func_table": "(self, inputs, fidx, split_unique_list, value_table, "
                "right_inclusive=False)",
                "get_predict_func": "(self, item, right_inclusive=False)",
                "dfs": "(self, tree, curr_node_idx, rule)",
                "extract_rules": "(self)",
                "transform_rules_to_effects": "(self)",
                "combine_rules": "(self)",
                "_fit": "(self, x, y, scores, fnames)",
            },
        ),
        "ManualSlicing": ClassRow(
            bases=("object",),
            doc_head="Specify a weak region by manually specifying a slice condition.",
            methods={
                "__init__": "(self, estimator, feature_names=None, score_config=None)",
                "evaluate": "(self, x, y, slice_config)",
                "fit": "(self, train_x, train_y, test_x, test_y, slice_config)",
            },
        ),
        "WeakSpot": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.2, "
                "method='tree', n_bins=10, max_depth=3, n_estimators=30, "
                "min_support=20)",
                "fit": "(self, train_x, train_y, test_x, test_y)",
                "parse_params": "(self, feature_name0, feature_name1, feature_id0, feature_id1)",
                "diagnose": "(self, %s)" % QUERY_ARGS,
                "show": "(self, %s, figsize=(6, 5), plot_response=False)" % QUERY_ARGS,
                "diagnose_plot": "(self, %s)" % QUERY_ARGS,
                "diagnose_result": "(self, %s)" % QUERY_ARGS,
            },
        ),
        "WeakspotGraph": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "plot_weakspot": STATIC + " (diagnose_result, figsize=(6, 6), grid=1000, "
                "plot_response=False)",
                "plot_result": STATIC + " (diagnose_result)",
            },
        ),
    },
    required=("seaborn", "xgboost"),
    preload=(
        "numpy",
        "matplotlib",
        "scipy.stats",
        "scipy.optimize",
        "pandas",
        "matplotlib.pylab",
        "IPython.display",
        "sklearn.tree",
        "sklearn.neighbors",
        "xgboost",
        "statsmodels.nonparametric.smoothers_lowess",
        "ipywidgets",
        "seaborn",
    ),
    late_binding=frailscan_late_binding,
)

DETECTOR_ARGS = (
    "self, estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, "
    "threshold=None, n_neighbors=1, {}min_support=30, n_bins=10, score_config=None"
)
GAP_SLICE_ARGS = (
    "(self, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2=None, ub2=None, right=False)"
)


def sentence_doc(text):
    return "\n    " + text + "\n    "


GAP_FRONT_END_DOC = (
    "\n    Detect {kind} regions based on 1D or 2D features.\n\n    Example\n    ----------\n"
    "    {var} = {cls}(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,\n"
    "{pad}min_support=20)\n"
    "    {var}.fit(train_x, train_y, test_x, test_y)\n"
    '    {var}.show(feature_name0="X0", feature_id1=4)\n    '
)
GAP_FRONT_END = ClassRow(
    bases=("object",),
    doc_head=None,  # set per class below
    doc_sections=("Example\n    ----------\n",),
    methods={
        "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, "
        "method='tree', n_bins=10, max_depth=3, min_support=20)",
        "fit": "(self, train_x, train_y, test_x, test_y)",
        "parse_params": "(self, feature_name0, feature_name1, feature_id0, feature_id1)",
        "diagnose": "(self, %s)" % QUERY_ARGS,
        "show": "(self, %s, figsize=(6, 5), plot_response=False)" % QUERY_ARGS,
        "diagnose_plot": "(self, %s)" % QUERY_ARGS,
        "diagnose_result": "(self, %s)" % QUERY_ARGS,
    },
)


def gapscan_late_binding(module, monkeypatch):
    # The neighbour model is built through the module's name when a search hook runs.
    built = []

    class Recorder(module.NearestNeighbors):
        def __init__(self, n_neighbors):
            built.append(n_neighbors)
            super().__init__(n_neighbors=n_neighbors)

    from sklearn.linear_model import LinearRegression

    monkeypatch.setattr(module, "NearestNeighbors", Recorder)
    x = np.arange(20.0).reshape(10, 2)
    d = module.TreeDetector(LinearRegression().fit(x, x[:, 0]), min_support=2, n_neighbors=2)
    d.fit(x, x[:, 0], x, x[:, 0], ["X0"])
    assert built == [2]


GAPSCAN = ModuleRow(
    name="velto.diagnoser.gapscan",
    library_names=(
        "scipy",
        "np",
        "pd",
        "copy",
        "plt",
        "LinearSegmentedColormap",
        "display",
        "NearestNeighbors",
        "is_regressor",
        "is_classifier",
        "DecisionTreeRegressor",
        "lowess",
        "widgets",
    ),
    classes={
        "BaseDetector": ClassRow(
            bases=("object",),
            doc_head="Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical "
            "features.",
            doc=sentence_doc(
                "Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical "
                "features."
            ),
            methods={
                "__init__": "(%s)" % DETECTOR_ARGS.format(""),
                "get_index": "(self, x, lb1, ub1, lb2=None, ub2=None, right=False)",
                "get_rule_list": GAP_SLICE_ARGS,
                "evaluate_slice": GAP_SLICE_ARGS,
                "fit": "(self, train_x, train_y, test_x, test_y, fnames)",
                "diagnose_overfit": "(self)",
                "global_visualize": "(self, figsize=(6, 5), grid=1000, plot_response=False)",
            },
        ),
        "HistogramDetector": ClassRow(
            bases=("BaseDetector",),
            doc_head="Histogram based overfit and underfit detector for analyzing 1D or 2D "
            "features.",
            doc=sentence_doc(
                "Histogram based overfit and underfit detector for analyzing 1D or 2D features."
            ),
            methods={
                "__init__": "(%s)" % DETECTOR_ARGS.format(""),
                "_fit1d": "(self, train_xx, test_xx, train_score, test_score, lb1=None, ub1=None, "
                "lb2=None, ub2=None)",
                "_fit2d": "(self, train_xx, test_xx, train_score, test_score)",
                "_fit": "(self, train_x, train_y, test_x, test_y, fnames)",
                "global_visualize_deprecated": "(self, figsize=(6, 5), grid=1000, plot_response=False)",
            },
        ),
        "TreeDetector": ClassRow(
            bases=("BaseDetector",),
            doc_head="Tree based overfit and underfit detector for analyzing 1D or 2D features.",
            doc=sentence_doc(
                "Tree based overfit and underfit detector for analyzing 1D or 2D features."
            ),
            methods={
                "__init__": "(%s)" % DETECTOR_ARGS.format("max_depth=3, "),
                "_dfs": "(self, tree, curr_node_idx, rule)",
                "_fit": "(self, train_x, train_y, test_x, test_y, fnames)",
            },
        ),
        "OverFit": replace(
            GAP_FRONT_END,
            doc_head="Detect overfit regions based on 1D or 2D features.",
            doc=GAP_FRONT_END_DOC.format(
                kind="overfit", var="overfit", cls="OverFit", pad=" " * 19
            ),
        ),
        # UnderFit's continuation line is one blank short of OverFit's.
        "UnderFit": replace(
            GAP_FRONT_END,
            doc_head="Detect underfit regions based on 1D or 2D features.",
            doc=GAP_FRONT_END_DOC.format(
                kind="underfit", var="underfit", cls="UnderFit", pad=" " * 18
            ),
        ),
        "OverfitGraph": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "plot_overfit": STATIC + " (diagnose_result, figsize=(6, 6), grid=1000, "
                "plot_response=False)",
                "plot_result": STATIC + " (diagnose_result)",
            },
        ),
    },
    required=("ipywidgets", "statsmodels", "IPython"),
    preload=(
        "numpy",
        "matplotlib",
        "scipy.stats",
        "pandas",
        "matplotlib.pylab",
        "IPython.display",
        "sklearn.tree",
        "sklearn.neighbors",
        "statsmodels.nonparametric.smoothers_lowess",
        "ipywidgets",
    ),
    late_binding=gapscan_late_binding,
)


KNOBSET = ModuleRow(
    name="velto.workflow.knobset", library_names=(), classes={}, tables=("model_param_items",)
)


def refused_as_neither_kind(module, monkeypatch):
    """A regressor made to look like neither kind through the module's `is_regressor` and
    `is_classifier`: the call inside must refuse it, naming its type."""
    from sklearn.linear_model import LinearRegression

    monkeypatch.setattr(module, "is_regressor", lambda est: False)
    monkeypatch.setattr(module, "is_classifier", lambda est: False)
    refused = pytest.raises(TypeError, match="regressor or (a )?classifier; got .*LinearRegression")
    return refused, LinearRegression()


def trustband_late_binding(module, monkeypatch):
    refused, model = refused_as_neither_kind(module, monkeypatch)
    with refused:
        module.Reliability(model).fit(None, None, None, None)


PLOT_ARGS = STATIC + " (diagnose_result, figsize=(8, 6))"
COMPARED_PLOT_ARGS = STATIC + " (comapre_result, figsize=(8, 6))"
RELIABILITY_FIT = "(self, train_x, train_y, test_x, test_y, calib_x=None, calib_y=None)"

TRUSTBAND = ModuleRow(
    name="velto.diagnoser.trustband",
    library_names=(
        "np",
        "plt",
        "pd",
        "LGBMRegressor",
        "is_regressor",
        "is_classifier",
        "sns",
        "calculate_psi",
    ),
    classes={
        "Reliability": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "__init__": "(self, estimator, alpha=0.1, depth=7, feature_names=[], "
                "truncated_columns_dict=None, random_state=0)",
                "fit": RELIABILITY_FIT,
            },
        ),
        "ReliabilityComp": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "__init__": "(self, estimator, alpha=0.1, depth=7, feature_names=[], "
                "truncated_columns_dict=None)",
                "fit": RELIABILITY_FIT,
                "diagnose_coverage": "(self)",
                "diagnose_bandwidth": "(self)",
            },
        ),
        "AdaptiveConformalClassifier": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "__init__": "(self, alpha=0.1)",
                "fit": "(self, model, train_x, train_y, test_x, test_y, calib_x=None, "
                "calib_y=None)",
                "diagnose_perf": "(self)",
                "diagnose_result": "(self)",
            },
        ),
        "ResidualConformalRegressor": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "__init__": "(self, estimator, alpha=0.05, depth=7, rand=0, feature_names=[], "
                "truncated_columns_dict=None)",
                "fit": "(self, train_x, train_y, calib_x, calib_y)",
                "predict": "(self, x)",
                "evaluate_coverage": "(self, x, y)",
                "evaluate_interval_width": "(self, x)",
                "evaluate_uncovered_spot": "(self, x, y)",
                "diagnose_perf": "(self, x, y)",
                "evaluate": "(self, x, y)",
                "diagnose_result": "(self)",
                "diagnose_psi": "(self, threshold_ratio)",
                "diagnose_marginal": "(self, feature_0, feature_1=None, bins=10, "
                "threshold_ratio=1.1, min_support=30)",
            },
        ),
        "ReliabilityGraph": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "plot_psi": PLOT_ARGS,
                "plot_marginal": PLOT_ARGS,
                "plot_perf": PLOT_ARGS,
                "plot_coverage": COMPARED_PLOT_ARGS,
                "plot_bandwidth": COMPARED_PLOT_ARGS,
            },
        ),
    },
    required=("lightgbm", "seaborn"),
    preload=(
        "numpy",
        "matplotlib",
        "matplotlib.pyplot",
        "pandas",
        "lightgbm",
        "sklearn.base",
        "sklearn.utils.validation",
        "seaborn",
        "velto.diagnoser.kitbag",
    ),
    late_binding=trustband_late_binding,
)

KITBAG = ModuleRow(
    name="velto.diagnoser.kitbag",
    library_names=(),
    classes={},
    functions={
        "calculate_psi": FunctionRow(
            "(expected, actual)",
            doc_head="Population stability index of `actual` against `expected`.",
        )
    },
    preload=("numpy",),
)


def jolttest_late_binding(module, monkeypatch):
    refused, model = refused_as_neither_kind(module, monkeypatch)
    with refused:
        module.Robustness(model).fit(np.zeros((4, 2)), np.zeros(4))


RUNNER_INIT = (
    "(self, estimator, feature_names=None, round_size=10, std_step=0.01, "
    "alpha_step=0.1, change_col=[], numer_feature_lis=None)"
)
RUNNER_METHODS = {
    "__init__": RUNNER_INIT,
    "fit": "(self, x, y)",
    "diagnose": "(self)",
    "diagnose_perf": "(self)",
    "diagnose_perf_worst": "(self, std_=0.1, worst_ratio=0.1, xaxis='noise_level')",
}

JOLTTEST = ModuleRow(
    name="velto.diagnoser.jolttest",
    library_names=(
        "np",
        "plt",
        "deepcopy",
        "sns",
        "mean_squared_error",
        "roc_auc_score",
        "pd",
        "is_classifier",
        "is_regressor",
        "SturdixSingle",
        "Parallel",
        "delayed",
    ),
    classes={
        "Robustness": ClassRow(bases=("object",), doc_head=None, methods=RUNNER_METHODS),
        "RobustnessComp": ClassRow(bases=("object",), doc_head=None, methods=RUNNER_METHODS),
        "RobustnessGraph": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "plot_perf_worst": PLOT_ARGS,
                "plot_shift_histogram": PLOT_ARGS,
                "plot_perf": PLOT_ARGS,
            },
        ),
    },
    required=("velto.diagnoser.sturdix", "seaborn", "joblib"),
    preload=(
        "numpy",
        "matplotlib",
        "matplotlib.pylab",
        "seaborn",
        "sklearn.metrics",
        "pandas",
        "sklearn.base",
        "velto.diagnoser.sturdix",
        "joblib",
    ),
    late_binding=jolttest_late_binding,
)


def sturdix_late_binding(module, monkeypatch):
    refused, model = refused_as_neither_kind(module, monkeypatch)
    with refused:
        module.SturdixSingle(model).fit_for_robust(np.zeros((4, 2)), np.zeros(4))


STURDIX = ModuleRow(
    name="velto.diagnoser.sturdix",
    library_names=("np", "is_regressor", "is_classifier", "roc_auc_score"),
    classes={
        "SturdixSingle": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "__init__": "(self, estimator, feature_names=None)",
                "fit_for_robust": "(self, x, y)",
            },
        ),
    },
    preload=("numpy", "sklearn.base", "sklearn.metrics"),
    late_binding=sturdix_late_binding,
)


def tune_late_binding(module, monkeypatch):
    # The template is copied by the module's `clone` when a tuner is built.
    monkeypatch.setattr(module, "clone", lambda est: ("copy of", est))
    template = object()
    assert module.CustomHPO({}, template, 1).estimator == ("copy of", template)


SUMMARY_DOC = "This function summarizes the evaluation results and makes records."

TUNE = ModuleRow(
    name="velto.automl.tune",
    library_names=(
        "warnings",
        "time",
        "mlflow",
        "np",
        "clone",
        "cross_val_score",
        "get_scorer",
        "SCORERS",
        "KFold",
        "StratifiedKFold",
        "OrderedDict",
        "display",
        "TPE",
        "RandomSearch",
    ),
    tables=(
        "XGBOOST_DEFAULT_CONFIG",
        "CATBOOST_DEFAULT_CONFIG",
        "LIGHTGBM_DEFAULT_CONFIG",
        "RANDOMFOREST_DEFAULT_CONFIG",
        "LASSO_DEFAULT_CONFIG",
        "LOGISTIC_DEFAULT_CONFIG",
        "RELUDNN_DEFAULT_CONFIG",
        "EBM_DEFAULT_CONFIG",
        "GAMINET_DEFAULT_CONFIG",
    ),
    functions={
        "pareto_plot": FunctionRow(
            "(score, nllms, sign=1, xlim=None, ylim=None, plot_arrow=False, figsize=(6, 4))",
            doc_head="This function provides a pareto plot based on two objectives (of reludnn).",
            doc_sections=tuple(
                "    %s : " % p
                for p in ("score", "nllms", "sign", "xlim", "ylim", "plot_arrow", "figsize")
            ),
        ),
    },
    classes={
        "Tuner": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "__init__": "(self, config, estimator, max_runs, search_algorithm='TPE', "
                "task_type='Regression', scoring_metric=None, cv_fold=5, n_jobs=1, "
                "experiment_id=0, random_state=0)",
                "summary": "(self)",
                "summary_all": "(self)",
                "tune": "(self, x, y)",
                "get_best_model": "(self, refit=False)",
                "refit_tuned": "(self, best_params)",
            },
            method_docs={"summary": SUMMARY_DOC, "summary_all": SUMMARY_DOC},
        ),
        "CustomHPO": ClassRow(
            bases=("object",),
            doc_head=None,
            methods={
                "__init__": "(self, config, estimator, max_runs, search_algorithm='TPE', "
                "experiment_name=None, cv=None, scoring=None, n_jobs=1, "
                "experiment_id=0, model_name='catboost', random_state=0)",
                "summary": "(self)",
                "summary_all": "(self)",
                "tune": "(self, x, y)",
            },
            method_docs={"summary": SUMMARY_DOC, "summary_all": SUMMARY_DOC},
        ),
    },
    layout=("library_names", "tables", "functions", "classes"),
    # The import silences every warning of the process, before it loads its libraries.
    warning_actions=("ignore",),
    required=("velto.automl.tpe", "velto.automl.random_search", "mlflow"),
    preload=(
        "time",
        "mlflow",
        "numpy",
        "sklearn.base",
        "sklearn.model_selection",
        "sklearn.metrics",
        "collections",
        "IPython.display",
        "velto.automl.tpe",
        "velto.automl.random_search",
    ),
    late_binding=tune_late_binding,
)


def search_late_binding(cls):
    def probe(module, monkeypatch):
        # The trial log is built by the module's `pd` when a search ends.
        monkeypatch.setattr(module, "pd", types.SimpleNamespace(DataFrame=lambda cols: list(cols)))
        search = getattr(module, cls)({"depth": {"Type": "integer", "Mapping": [1, 2]}}, 0)
        assert search.fmax(lambda parameters: (0.0, 0.0)) is None
        assert search.logs == ["depth", "Score", "Time"]

    return probe


def search_module(name, cls, init):
    return ModuleRow(
        name="velto.automl." + name,
        library_names=("warnings", "optuna", "pd"),
        classes={
            cls: ClassRow(
                bases=("object",),
                doc_head=None,
                methods={"__init__": init, "fmax": "(self, train_func)"},
            )
        },
        required=("optuna",),
        preload=("optuna", "pandas"),
        late_binding=search_late_binding(cls),
    )


TPE = search_module("tpe", "TPE", "(self, config, max_runs, random_state=None, verbose=False)")
RANDOM_SEARCH = search_module(
    "random_search",
    "RandomSearch",
    "(self, config, max_runs, n_jobs=1, random_state=None, verbose=False)",
)

MODULES = [
    FRAILSCAN,
    GAPSCAN,
    KNOBSET,
    TRUSTBAND,
    KITBAG,
    JOLTTEST,
    STURDIX,
    TUNE,
    TPE,
    RANDOM_SEARCH,
]


def module_params(rows=MODULES):
    return [pytest.param(row, id=row.name.rsplit(".", 1)[1]) for row in rows]


def class_params():
    return [
        pytest.param(row, name, id="%s.%s" % (row.name.rsplit(".", 1)[1], name))
        for row in MODULES
        for name in row.classes
    ]


def class_doc_params():
    """The classes whose whole docstring is fixed."""
    return [p for p in class_params() if p.values[0].classes[p.values[1]].doc is not None]


def method_params():
    return [
        pytest.param(row, cls, method, id="%s.%s" % (cls, method))
        for row in MODULES
        for cls, crow in row.classes.items()
        for method in crow.methods
    ]


def function_params():
    return [
        pytest.param(row, name, id="%s.%s" % (row.name.rsplit(".", 1)[1], name))
        for row in MODULES
        for name in row.functions
    ]


def constructor_params():
    return [
        pytest.param(row, name, id=name)
        for row in MODULES
        for name, crow in row.classes.items()
        if "__init__" in crow.methods
    ]


def callable_params():
    """Every published function and method as (row, owner, name); a function's owner is None."""
    functions = [pytest.param(p.values[0], None, p.values[1], id=p.id) for p in function_params()]
    return functions + method_params()


# ---------------------------------------------------------------------------------- module set-up


@pytest.mark.parametrize("row", module_params())
def test_module_publishes_its_names_in_order_and_nothing_else(row):
    module = row.module
    published = [name for name in vars(module) if not name.startswith("__")]
    assert published == [name for group in row.layout for name in getattr(row, group)]
    assert module.__doc__ is None


@pytest.mark.parametrize("row", module_params())
def test_second_import_returns_the_same_module_and_objects(row):
    first = row.module
    again = importlib.import_module(row.name)
    assert again is first
    names = list(row.functions) + list(row.classes) + list(row.tables)
    assert {n: id(getattr(again, n)) for n in names} == {n: id(vars(first)[n]) for n in names}


@pytest.mark.parametrize("row", module_params())
def test_import_loads_nothing_else_prints_draws_and_changes_no_process_setting(row):
    # The libraries are imported first: their own import-time settings are not the module's. A
    # library the module did import anew shows in `new`, and its settings are compared as well.
    code = (
        "import sys, warnings, %s\n" % row.name.rsplit(".", 1)[0]
        + "".join("import %s\n" % lib for lib in row.preload)
        + "def settings():\n"
        "    np, mpl = sys.modules.get('numpy'), sys.modules.get('matplotlib')\n"
        "    return (list(warnings.filters), np and np.random.get_state()[1].tolist(),\n"
        "            mpl and dict(mpl.rcParams))\n"
        "before, loaded = settings(), set(sys.modules)\n"
        "import %s\n" % row.name + "new = sorted(set(sys.modules) - loaded)\n"
        "assert new == [%r], new\n" % row.name + "after = settings()\n"
        "added = [(a, None, Warning, None, 0) for a in %r]\n"
        % (row.warning_actions,)
        + "assert after[0] == added + before[0], after[0][:5]\n"
        "assert after[1:] == before[1:]\n"
        "plt = sys.modules.get('matplotlib.pyplot')\n"
        "assert plt is None or plt.get_fignums() == []\n"
    )
    out = run_fresh(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout == ""


@pytest.mark.parametrize(
    "row, missing",
    [
        pytest.param(row, lib, id="%s-without-%s" % (row.name.rsplit(".", 1)[1], lib))
        for row in MODULES
        for lib in row.required
    ],
)
def test_import_fails_without_a_library(row, missing):
    # A None entry in sys.modules makes that import fail as if the package were absent.
    out = run_fresh("import sys\nsys.modules[%r] = None\nimport %s\n" % (missing, row.name))
    assert out.returncode != 0
    assert "ImportError" in out.stderr or "ModuleNotFoundError" in out.stderr
    assert missing in out.stderr


# A module that takes a class or function from a sibling fails its import in one way when the
# sibling cannot give it: an ImportError that names the sibling.
SIBLING_IMPORTS = [
    ("velto.diagnoser.jolttest", "velto.diagnoser.sturdix", "SturdixSingle"),
    ("velto.diagnoser.trustband", "velto.diagnoser.kitbag", "calculate_psi"),
    ("velto.automl.tune", "velto.automl.tpe", "TPE"),
    ("velto.automl.tune", "velto.automl.random_search", "RandomSearch"),
]


@pytest.mark.parametrize(
    "stand_in", ["None", "types.ModuleType({!r})"], ids=["no-module", "no-name"]
)
@pytest.mark.parametrize(
    "module, sibling, name",
    SIBLING_IMPORTS,
    ids=["%s-%s" % (m.rsplit(".", 1)[1], s.rsplit(".", 1)[1]) for m, s, _ in SIBLING_IMPORTS],
)
def test_import_fails_naming_the_sibling(module, sibling, name, stand_in):
    code = (
        "import sys, types\n"
        "sys.modules[%r] = %s\n" % (sibling, stand_in.format(sibling)) + "try:\n"
        "    import %s\n" % module + "except ImportError as e:\n"
        "    print(type(e).__name__, e)\n"
        "print(%r in sys.modules)\n" % module
    )
    out = run_fresh(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("ImportError ") and sibling in out.stdout
    assert out.stdout.strip().endswith("False")


@pytest.mark.parametrize("row", module_params([r for r in MODULES if r.late_binding]))
def test_methods_look_library_names_up_at_call_time(row, monkeypatch):
    row.late_binding(row.module, monkeypatch)


# ---------------------------------------------------------------------------------- classes


@pytest.mark.parametrize("row, name", class_params())
def test_classes_are_plain_python_classes_with_their_documentation(row, name):
    module, crow = row.module, row.classes[name]
    cls = getattr(module, name)
    assert type(cls) is type
    assert cls.__module__ == row.name and cls.__qualname__ == name == cls.__name__
    assert tuple(base.__name__ for base in cls.__bases__) == crow.bases
    # A base other than object is the module's own class, not a copy.
    assert all(
        base is getattr(module, base.__name__) for base in cls.__bases__ if base is not object
    )
    assert (cls.__doc__ is None) == (crow.doc_head is None)


@pytest.mark.parametrize(
    "row, name", [p for p in class_params() if p.values[0].classes[p.values[1]].doc_head]
)
def test_class_docstring_head_and_sections(row, name):
    crow = row.classes[name]
    doc = getattr(row.module, name).__doc__
    assert doc.startswith("\n    " + crow.doc_head + "\n") and doc.endswith("\n    ")
    assert [section for section in crow.doc_sections if section not in doc] == []


@pytest.mark.parametrize("row, name", class_doc_params())
def test_class_docstrings_exactly(row, name):
    assert getattr(row.module, name).__doc__ == row.classes[name].doc


@pytest.mark.parametrize("row, name", class_params())
def test_methods_in_definition_order_with_their_kinds(row, name):
    cls = getattr(row.module, name)
    defined = [k for k, v in vars(cls).items() if k == "__init__" or not k.startswith("__")]
    methods = row.classes[name].methods
    assert defined == list(methods)
    assert {m: isinstance(inspect.getattr_static(cls, m), staticmethod) for m in methods} == {
        m: sig.startswith(STATIC + " ") for m, sig in methods.items()
    }


@pytest.mark.parametrize("row, name", constructor_params())
def test_class_signature_is_the_constructors_without_the_object(row, name):
    init = row.classes[name].methods["__init__"]
    without_self = init.replace("(self, ", "(", 1).replace("(self)", "()", 1)
    assert str(inspect.signature(getattr(row.module, name))) == without_self


def assert_introspects_like_a_function(fn, module, qualname, signature):
    assert str(inspect.signature(fn)) == signature
    assert fn.__name__ == qualname.rsplit(".", 1)[-1]
    assert fn.__qualname__ == qualname
    assert fn.__module__ == module
    # Defaults are created once, at set-up, and shared by every call and by the signature.
    defaults = [
        p.default
        for p in inspect.signature(fn).parameters.values()
        if p.default is not inspect.Parameter.empty
    ]
    assert all(a is b for a, b in zip(defaults, fn.__defaults__ or ()))
    assert len(defaults) == len(fn.__defaults__ or ())


@pytest.mark.parametrize("row, cls_name, name", method_params())
def test_methods_introspect_like_python_functions(row, cls_name, name):
    crow = row.classes[cls_name]
    method = getattr(getattr(row.module, cls_name), name)
    assert_introspects_like_a_function(
        method, row.name, "%s.%s" % (cls_name, name), crow.methods[name].replace(STATIC + " ", "")
    )
    assert method.__doc__ == crow.method_docs.get(name)


@pytest.mark.parametrize("row, name", function_params())
def test_module_functions_introspect_like_python_functions(row, name):
    frow = row.functions[name]
    fn = getattr(row.module, name)
    assert_introspects_like_a_function(fn, row.name, name, frow.signature)
    doc = fn.__doc__
    assert (doc is None) == (frow.doc_head is None)
    assert doc is None or (doc.startswith(frow.doc_head) and doc.strip())
    assert all(section in doc for section in frow.doc_sections)


@pytest.mark.parametrize("row, owner, name", callable_params())
def test_functions_and_methods_copy_and_pickle_by_reference(row, owner, name):
    method = getattr(getattr(row.module, owner) if owner else row.module, name)
    assert copy.copy(method) is method
    assert copy.deepcopy({"f": method})["f"] is method
    protocols = range(pickle.HIGHEST_PROTOCOL + 1)
    assert {p: pickle.loads(pickle.dumps(method, protocol=p)) is method for p in protocols} == (
        dict.fromkeys(protocols, True)
    )


# ---------------------------------------------------------------------------------- front ends
#
# The shared front-end methods (`fit`, `parse_params`, `diagnose`, `show`, `diagnose_plot`,
# `diagnose_result`) are checked against a recording worker put in place of each worker class.


@dataclass(frozen=True)
class FrontEndRow:
    module: str
    name: str
    # Constructor settings in storage order, with their defaults (estimator first, no default).
    settings: Tuple[Tuple[str, object], ...]
    # method -> (worker class name, keywords passed in order); keyword values are the front
    # end's attributes unless listed in `constants`.
    workers: Dict[str, Tuple[str, Tuple[str, ...]]]
    record_method: str
    empty_outcome: str
    result_type: Optional[str] = None
    constants: Dict[str, object] = field(default_factory=dict)

    @property
    def cls(self):
        return getattr(importlib.import_module(self.module), self.name)


FRONT_ENDS = [
    FrontEndRow(
        module="velto.diagnoser.frailscan",
        name="WeakSpot",
        settings=(
            ("estimator", None),
            ("feature_names", None),
            ("threshold_ratio", 1.2),
            ("method", "tree"),
            ("n_bins", 10),
            ("max_depth", 3),
            ("n_estimators", 30),
            ("min_support", 20),
        ),
        workers={
            "tree": (
                "TreeSlicing",
                ("estimator", "threshold_ratio", "feature_names", "max_depth", "min_support"),
            ),
            "hdr": ("HDRSlicing", ("estimator", "threshold_ratio", "feature_names", "min_support")),
            "xgb": (
                "EnsembleTreeSlicing",
                ("estimator", "threshold_ratio", "feature_names", "n_estimators", "min_support"),
            ),
            "histogram": (
                "HistogramSlicing",
                ("estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"),
            ),
        },
        record_method="diagnose_weakspot",
        empty_outcome="No weak regions detected.",
    ),
    FrontEndRow(
        module="velto.diagnoser.gapscan",
        name="OverFit",
        settings=(
            ("estimator", None),
            ("feature_names", None),
            ("threshold_ratio", 1.2),
            ("n_neighbors", 1),
            ("method", "tree"),
            ("n_bins", 10),
            ("max_depth", 3),
            ("min_support", 20),
        ),
        workers={
            "tree": (
                "TreeDetector",
                (
                    "estimator",
                    "feature_names",
                    "mode",
                    "threshold_ratio",
                    "n_neighbors",
                    "max_depth",
                    "min_support",
                ),
            ),
            "histogram": (
                "HistogramDetector",
                (
                    "estimator",
                    "feature_names",
                    "mode",
                    "threshold_ratio",
                    "n_neighbors",
                    "n_bins",
                    "min_support",
                ),
            ),
        },
        record_method="diagnose_overfit",
        empty_outcome="No Overfit regions detected.",
        result_type="Overfit",
        constants={"mode": "Overfit"},
    ),
]
# UnderFit differs from OverFit only in its mode and the texts made from it.
FRONT_ENDS.append(
    replace(
        FRONT_ENDS[-1],
        name="UnderFit",
        empty_outcome="No Underfit regions detected.",
        result_type="Underfit",
        constants={"mode": "Underfit"},
    )
)


def front_end_params():
    return [pytest.param(row, id=row.name) for row in FRONT_ENDS]


def worker_params():
    return [
        pytest.param(row, method, id="%s-%s" % (row.name, method))
        for row in FRONT_ENDS
        for method in row.workers
    ]


class RecordingWorker:
    """Stands in for a worker: records how it was built and called."""

    outcome = None
    built = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.score_name = "MSE"
        self.threshold = None
        self.fits = []
        self.figures = []
        RecordingWorker.built.append(self)

    def fit(self, train_x, train_y, test_x, test_y, fnames):
        if fnames == ["boom"]:
            raise ValueError("'boom' is not in list")
        self.fits.append((train_x, train_y, test_x, test_y, fnames))
        if self.threshold is None:
            self.threshold = 0.1234567
        return self.outcome

    def global_visualize(self, figsize=(6, 6), grid=1000, plot_response=False):
        self.figures.append((figsize, grid, plot_response))
        if isinstance(self.outcome, str):
            return self.outcome

    def record(self):
        return {"key": "plot", "worker": self}


@pytest.fixture
def front(request, monkeypatch):
    """The front end's row, with every worker class of its module replaced by the recorder."""
    row = request.param
    module = importlib.import_module(row.module)
    RecordingWorker.built = []
    RecordingWorker.outcome = row.empty_outcome
    monkeypatch.setattr(RecordingWorker, row.record_method, RecordingWorker.record, raising=False)
    for class_name, _ in row.workers.values():
        monkeypatch.setattr(module, class_name, RecordingWorker)
    return row


@pytest.fixture
def data(rng):
    x = rng.normal(size=(30, 3))
    return x[:20], x[:20, 0], x[20:], x[20:, 0]


@pytest.fixture
def displayed(front, monkeypatch):
    shown = []
    monkeypatch.setattr(importlib.import_module(front.module), "display", shown.append)
    return shown


front_ends = pytest.mark.parametrize("front", front_end_params(), indirect=True)


@front_ends
def test_constructor_only_stores_settings_in_order(front):
    est = object()
    values = [est] + ["value-%d" % i for i in range(1, len(front.settings))]
    fe = front.cls(*values)
    assert list(vars(fe)) == [name for name, _ in front.settings]
    assert all(getattr(fe, name) is v for (name, _), v in zip(front.settings, values))
    defaults = front.cls(est)
    assert [getattr(defaults, name) for name, _ in front.settings[1:]] == [
        default for _, default in front.settings[1:]
    ]


@pytest.mark.parametrize("front, method", worker_params(), indirect=["front"])
def test_fit_builds_the_named_worker_by_keyword_without_fitting(front, method, data, monkeypatch):
    built = {}
    class_name, keywords = front.workers[method]
    monkeypatch.setattr(
        importlib.import_module(front.module),
        class_name,
        lambda **kw: built.setdefault("kw", kw) and "worker",
    )
    fe = front.cls("model", method=method, n_bins=20)
    assert fe.fit(*data) is None
    assert fe.diag == "worker"
    assert list(built["kw"]) == list(keywords)
    assert built["kw"]["feature_names"] is fe.feature_names
    expected = {k: front.constants[k] if k in front.constants else getattr(fe, k) for k in keywords}
    assert {k: id(built["kw"][k]) for k in keywords} == {k: id(v) for k, v in expected.items()}
    assert [built["kw"][k] for k in ("estimator", "threshold_ratio", "min_support")] == [
        "model",
        1.2,
        20,
    ]
    assert fe.train_x is data[0] and fe.test_y is data[3]


# Method texts no front end of a row takes: a near miss in case, another front end's, none.
UNKNOWN_METHODS = ["Tree", "xgb", "forest", None]


def unknown_method_params():
    return [
        pytest.param(row, method, id="%s-%s" % (row.name, method))
        for row in FRONT_ENDS
        for method in UNKNOWN_METHODS
        if method not in row.workers
    ]


def unknown_method_text(front, method):
    return "^%s$" % re.escape(
        "Unknown method %r; expected one of %s." % (method, ", ".join(map(repr, front.workers)))
    )


@pytest.mark.parametrize("front, method", unknown_method_params(), indirect=["front"])
def test_unknown_method_is_refused_and_keeps_the_earlier_worker(front, method, data):
    fe = front.cls("m")
    fe.fit(*data)
    fe.method = method
    with leaves_unchanged(fe, ValueError, unknown_method_text(front, method)):
        fe.fit(*(a.copy() for a in data))
    assert fe.train_x is data[0] and isinstance(fe.diag, RecordingWorker)


@front_ends
def test_unknown_method_is_refused_at_the_first_fit(front, data):
    fe = front.cls("m", method="Tree")
    with leaves_unchanged(fe, ValueError, unknown_method_text(front, "Tree")):
        fe.fit(*data)


@front_ends
def test_feature_names_are_filled_once_and_copied(front):
    fe = front.cls("m")
    fe.fit(np.zeros((4, 3)), np.zeros(4), np.zeros((4, 3)), np.zeros(4))
    assert fe.feature_names == ["X0", "X1", "X2"]
    fe.fit(np.ones((4, 3)), np.zeros(4), np.ones((4, 3)), np.zeros(4))
    assert fe.feature_names == ["X0", "X1", "X2"]
    # Another number of columns cannot keep them: refused, naming both counts.
    with pytest.raises(ValueError, match="holds 3 names .* the data has 5 columns"):
        fe.fit(np.zeros((4, 5)), np.zeros(4), np.zeros((4, 5)), np.zeros(4))
    assert fe.feature_names == ["X0", "X1", "X2"]
    given = ("a", "b")
    fe = front.cls("m", feature_names=given)
    fe.fit(np.zeros((4, 2)), np.zeros(4), np.zeros((4, 2)), np.zeros(4))
    assert fe.feature_names == ["a", "b"] and isinstance(fe.feature_names, list)


PARSE_CASES = [
    pytest.param(("a", None, 7, None), ["a"], id="name wins over position"),
    pytest.param((None, None, 0, 1), ["X0", "X1"], id="two positions"),
    pytest.param((None, None, -1, None), ["X2"], id="negative position"),
    pytest.param(("a", "a", None, None), ["a", "a"], id="repeat kept"),
    pytest.param(("", None, None, None), [""], id="empty name counts"),
    pytest.param((None, "b", 0, 2), ["X0", "b"], id="mixed"),
]


@front_ends
@pytest.mark.parametrize("args, expected", PARSE_CASES)
def test_parse_params(front, args, expected):
    assert front.cls("m", feature_names=["X0", "X1", "X2"]).parse_params(*args) == expected


PARSE_ERRORS = [
    pytest.param(
        ["X0"],
        (None, None, None, None),
        ValueError,
        "Please specify feature_name0 or feature_id0.",
        id="nothing",
    ),
    pytest.param(
        ["X0"],
        (None, "b", None, 1),
        ValueError,
        "Please specify feature_name0 or feature_id0.",
        id="only the second",
    ),
    pytest.param(
        ["X0"],
        (None, None, 3, None),
        IndexError,
        r"feature_id0=3 is out of range for 1 feature \(positions -1 to 0\)",
        id="bad position",
    ),
    pytest.param(
        ["X0", "X1"],
        (None, None, 0, -3),
        IndexError,
        r"feature_id1=-3 is out of range for 2 features",
        id="bad second position",
    ),
    pytest.param(
        ["X0"],
        (None, None, "X0", None),
        TypeError,
        "feature_id0 must be an integer position of a feature; got str",
        id="text position",
    ),
    pytest.param(
        None,
        (None, None, 0, None),
        NotFittedError,
        "feature_id0 is a position in feature_names, which is None until the first call to 'fit'",
        id="position before names",
    ),
]


@front_ends
@pytest.mark.parametrize("names, args, error, match", PARSE_ERRORS)
def test_parse_params_errors(front, names, args, error, match):
    with pytest.raises(error, match=match):
        front.cls("m", feature_names=names).parse_params(*args)


@front_ends
def test_queries_resolve_through_the_object_and_refit_on_all_data(front, data):
    class Named(front.cls):
        def parse_params(self, *args):
            return ["X1"]

    fe = Named("m")
    fe.fit(*data)
    worker = fe.diagnose("ignored")
    assert worker is fe.diag
    assert fe.diagnose(feature_id0=0) is worker
    train_x, train_y, test_x, test_y, fnames = worker.fits[-1]
    assert all(a is b for a, b in zip((train_x, train_y, test_x, test_y), data))
    assert fnames == ["X1"] and len(worker.fits) == 2


@front_ends
def test_output_is_stored_only_on_success(front, data):
    fe = front.cls("m")
    fe.fit(*data)
    fe.diagnose("X0")
    assert fe.output == front.empty_outcome
    with pytest.raises(ValueError, match="boom"):
        fe.diagnose("boom")
    with pytest.raises(ValueError, match="Please specify"):
        fe.diagnose()
    assert fe.output == front.empty_outcome


@front_ends
def test_query_before_fit(front):
    fe = front.cls("m", feature_names=["a"])
    with pytest.raises(ValueError, match="Please specify"):
        fe.diagnose_result()
    with leaves_unchanged(
        fe, NotFittedError, r"no attribute 'diag'.*call 'fit' .* before 'diagnose_result'"
    ):
        fe.diagnose_result("a")
    assert not hasattr(fe, "output")


@front_ends
def test_show_draws_with_its_size_and_notifies_a_text_outcome(front, data, displayed):
    module = importlib.import_module(front.module)
    fe = front.cls("m")
    fe.fit(*data)
    assert fe.show("X0") is None
    assert fe.diag.figures == [((6, 5), 1000, False)]
    (notice,) = displayed
    assert isinstance(notice, module.widgets.HTML)
    assert notice.value == "<p class='notification info'>%s</p>" % front.empty_outcome

    displayed.clear()
    RecordingWorker.outcome = pd.DataFrame({"a": [1]})
    fe.show(feature_id0=1, figsize=(3, 2), plot_response=True)
    assert fe.diag.figures[-1] == ((3, 2), 1000, True)
    assert displayed == []


@front_ends
def test_diagnose_plot_returns_the_workers_record(front, data):
    fe = front.cls("m")
    fe.fit(*data)
    record = fe.diagnose_plot(feature_id0=2)
    assert record == {"key": "plot", "worker": fe.diag}
    assert fe.diag.fits[-1][-1] == ["X2"]


@front_ends
def test_diagnose_result_record(front, data):
    table = pd.DataFrame({"a": [1.0]})
    RecordingWorker.outcome = table
    fe = front.cls("m")
    fe.fit(*data)
    first = fe.diagnose_result("X0", None, None, 1)
    typed = ["type"] if front.result_type is not None else []
    assert list(first) == ["key", "params"] + typed + ["score_name", "threshold", "data"]
    assert first["key"] == "weakspot_result"
    assert first.get("type") == front.result_type
    assert first["params"] == {"feature0": "X0", "feature1": None}
    assert first["score_name"] == "MSE" and first["threshold"] == 0.1234567
    assert first["data"] is fe.output is table
    second = fe.diagnose_result(feature_id0=2)
    assert second["params"] == {"feature0": None, "feature1": None}
    assert second is not first and second["threshold"] == first["threshold"]


@front_ends
def test_worker_construction_error_keeps_the_earlier_worker(front, data, monkeypatch):
    fe = front.cls("m")
    fe.fit(*data)
    earlier = fe.diag

    def refuse(**kwargs):
        raise TypeError("bad setting")

    monkeypatch.setattr(importlib.import_module(front.module), front.workers[fe.method][0], refuse)
    other = (np.ones((2, 3)), np.ones(2), np.ones((2, 3)), np.ones(2))
    with leaves_unchanged(fe, TypeError, "bad setting"):
        fe.fit(*other)
    assert fe.diag is earlier and fe.train_x is data[0]


# ---------------------------------------------------------------------------------- pickling
#
# Fitted front ends, with their workers and default score functions, go through pickle (and so
# joblib and multiprocessing): a fresh process loads them and answers the same query the same way.


@pytest.fixture(scope="module")
def planted_regression():
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(11)
    x = rng.uniform(0, 1, size=(1000, 2))
    y = x[:, 0] + np.where((x[:, 0] > 0.6) & (x[:, 1] < 0.5), 3.0, 0.0) * rng.normal(size=1000)
    return LinearRegression().fit(x, y), x, y


def fitted_front_end(row, method, model, x, y):
    fe = row.cls(model, method=method, threshold_ratio=1.0, min_support=5)
    fe.fit(x[:500], y[:500], x[500:], y[500:])
    return fe


@pytest.mark.parametrize("row", front_end_params())
def test_fitted_front_ends_pickle_and_load_in_a_fresh_process(row, planted_regression, tmp_path):
    # One fitted front end per worker method, loaded together in one child process.
    model, x, y = planted_regression
    fitted = {method: fitted_front_end(row, method, model, x, y) for method in row.workers}
    expected = {method: fe.diagnose_result("X0")["data"] for method, fe in fitted.items()}
    path = tmp_path / "fitted.pkl"
    path.write_bytes(pickle.dumps(fitted))
    code = (
        "import pickle, sys\n"
        "fitted = pickle.loads(open(sys.argv[1], 'rb').read())\n"
        "out = {m: fe.diagnose_result('X0')['data'] for m, fe in fitted.items()}\n"
        "open(sys.argv[1] + '.out', 'wb').write(pickle.dumps(out))\n"
    )
    done = run_fresh(code, args=[str(path)])
    assert done.returncode == 0, done.stderr
    got = pickle.loads((tmp_path / "fitted.pkl.out").read_bytes())
    assert list(got) == list(row.workers)
    assert {m: type(t) for m, t in expected.items()} == dict.fromkeys(row.workers, pd.DataFrame)
    pd.testing.assert_frame_equal(pd.concat(got), pd.concat(expected))


# ---- DataFrames of mixed numeric columns through the four front ends -------------------------

FRAME_NAMES = ["a", "b", "count", "flag"]


def numeric_frame_case(rows=240):
    """Float, integer and 0/1 columns as one float matrix, a model that reads any of them as
    floats, and labels."""
    rng = np.random.default_rng(11)
    x = np.column_stack(
        [
            rng.normal(size=rows),
            rng.normal(size=rows),
            rng.integers(0, 6, size=rows).astype(float),
            (rng.random(rows) > 0.5).astype(float),
        ]
    )
    y = x @ [1.0, -2.0, 0.5, 3.0] + rng.normal(scale=np.abs(x[:, 0]) + 0.1)
    from model_stubs import Returns

    # Row-major whatever the layout numpy gives a frame, so the products add up in one order.
    return Returns(lambda v: np.ascontiguousarray(v) @ [1.0, -2.0, 0.5, 3.0]), x, y


def as_frame(x, dtypes):
    frame = pd.DataFrame(x, columns=FRAME_NAMES)
    return frame.astype(dtypes)


# id -> the dtypes of the frame's columns (the others stay float64)
MIXED_FRAMES = {
    "bool-column": {"flag": bool},
    "int-and-bool-columns": {"count": np.int64, "flag": bool},
    "nullable-float": {"a": "Float64"},
    "nullable-int-and-boolean": {"count": "Int64", "flag": "boolean"},
}


def run_front_end(front, x, y):
    from velto.diagnoser.frailscan import WeakSpot
    from velto.diagnoser.gapscan import OverFit
    from velto.diagnoser.jolttest import Robustness
    from velto.diagnoser.trustband import Reliability

    model, n = front[1], 120
    split = {"train_x": x[:n], "train_y": y[:n], "test_x": x[n:], "test_y": y[n:]}
    if isinstance(x, pd.DataFrame):
        split["train_x"], split["test_x"] = x.iloc[:n], x.iloc[n:]
    if front[0] == "Reliability":
        r = Reliability(model, feature_names=FRAME_NAMES)
        calib = x.iloc[60:n] if isinstance(x, pd.DataFrame) else x[60:n]
        r.fit(**split, calib_x=calib, calib_y=y[60:n])
        return [r.reliability.q, r.reliability.coverage, r.reliability.width]
    if front[0] == "Robustness":
        r = Robustness(model, feature_names=FRAME_NAMES, round_size=2, change_col=["a", "flag"])
        r.fit(split["test_x"], split["test_y"])
        return [r.res, r.std_resi_dict]
    cls = WeakSpot if front[0] == "WeakSpot" else OverFit
    r = cls(model, feature_names=FRAME_NAMES, method="histogram", min_support=5)
    r.fit(**split)
    return [r.diagnose_result("a", "flag")["data"], r.diagnose_result("count")["data"]]


FRONT_ENDS = ["Reliability", "Robustness", "WeakSpot", "OverFit"]


@pytest.mark.parametrize("dtypes", MIXED_FRAMES.values(), ids=MIXED_FRAMES.keys())
@pytest.mark.parametrize("front", FRONT_ENDS)
def test_frames_of_numeric_columns_give_the_float_array_result(front, dtypes):
    model, x, y = numeric_frame_case()
    frame = as_frame(x, dtypes)
    assert np.asarray(frame).dtype == object or dtypes.get("a") == "Float64"
    got = run_front_end((front, model), frame, y)
    expected = run_front_end((front, model), x, y)
    for g, e in zip(got, expected):
        if isinstance(e, pd.DataFrame):
            pd.testing.assert_frame_equal(g, e, check_exact=True)
        elif isinstance(e, dict):
            assert list(g) == list(e)
            for key in e:
                np.testing.assert_array_equal(g[key], e[key])
        else:
            # The quantile models are LightGBM's, fitted on the frame or on the array.
            np.testing.assert_allclose(g, e, rtol=1e-12)


# id -> a frame with a column velto cannot read as numbers, and that column's label
TEXT_FRAMES = {
    "text": ("count", lambda f: f.assign(count=f["count"].astype(str))),
    "objects": ("b", lambda f: f.assign(b=f["b"].astype(object))),
    "dates": ("a", lambda f: f.assign(a=pd.Timestamp("2020-01-01") + pd.to_timedelta(f["a"], "D"))),
    "category": ("flag", lambda f: f.assign(flag=f["flag"].astype("category"))),
}


@pytest.mark.parametrize("column, change", TEXT_FRAMES.values(), ids=TEXT_FRAMES.keys())
@pytest.mark.parametrize("front", ["Reliability", "WeakSpot", "OverFit"])
def test_columns_that_are_no_numbers_are_refused_by_name(front, column, change):
    model, x, y = numeric_frame_case()
    frame = change(pd.DataFrame(x, columns=FRAME_NAMES))
    with pytest.raises(
        TypeError,
        match=f"train_x must be a two-dimensional numeric array; got "
        f"DataFrame whose column '{column}'",
    ):
        run_front_end((front, model), frame, y)


def test_a_missing_value_of_a_nullable_column_reads_as_nan():
    from velto.diagnoser.gapscan import OverFit

    model, x, y = numeric_frame_case()
    frame = as_frame(x, {"b": "Float64"})
    frame.loc[200, "b"] = pd.NA
    with_nan = x.copy()
    with_nan[200, 1] = np.nan
    for data in (frame, with_nan):
        front = OverFit(model, feature_names=FRAME_NAMES, method="tree")
        front.fit(
            data.iloc[:120] if data is frame else data[:120],
            y[:120],
            data.iloc[120:] if data is frame else data[120:],
            y[120:],
        )
        with pytest.raises(ValueError, match="test_x contains 1 NaN or infinite value"):
            front.diagnose_result("a")
