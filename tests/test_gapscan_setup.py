"""gapscan's set-up beyond the common checks (tests/test_common.py): the exact docstrings, and
the module's own bindings."""

import copy

import matplotlib.pylab
import pytest
import scipy

from velto.diagnoser import gapscan


def test_bindings_are_the_libraries_themselves():
    assert gapscan.copy is copy.copy
    assert gapscan.plt is matplotlib.pylab
    assert gapscan.scipy is scipy
    # Loaded at set-up, so the methods reach them through the bound package.
    assert callable(gapscan.scipy.stats.percentileofscore)
    assert callable(gapscan.scipy.stats.binned_statistic)


def sentence_doc(text):
    return "\n    " + text + "\n    "


FRONT_END_DOC = (
    "\n    Detect {kind} regions based on 1D or 2D features.\n\n    Example\n    ----------\n"
    "    {var} = {cls}(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,\n"
    "{pad}min_support=20)\n"
    "    {var}.fit(train_x, train_y, test_x, test_y)\n"
    '    {var}.show(feature_name0="X0", feature_id1=4)\n    '
)


@pytest.mark.parametrize(
    "name, doc, length",
    [
        (
            "BaseDetector",
            sentence_doc(
                "Base Overfit and Underfit Detector class for analyzing 1D or "
                "2D numerical features."
            ),
            93,
        ),
        (
            "HistogramDetector",
            sentence_doc(
                "Histogram based overfit and underfit detector for analyzing 1D or 2D features."
            ),
            88,
        ),
        (
            "TreeDetector",
            sentence_doc(
                "Tree based overfit and underfit detector for analyzing 1D or 2D features."
            ),
            83,
        ),
        # UnderFit's continuation line is one blank short of OverFit's.
        (
            "OverFit",
            FRONT_END_DOC.format(kind="overfit", var="overfit", cls="OverFit", pad=" " * 19),
            313,
        ),
        (
            "UnderFit",
            FRONT_END_DOC.format(kind="underfit", var="underfit", cls="UnderFit", pad=" " * 18),
            317,
        ),
        ("OverfitGraph", None, None),
    ],
    ids=lambda v: v if isinstance(v, str) and "\n" not in v else "",
)
def test_class_docstrings_exactly(name, doc, length):
    cls = getattr(gapscan, name)
    assert cls.__doc__ == doc
    if length is not None:
        assert len(cls.__doc__) == length


def test_only_the_detectors_carry_a_search_hook():
    assert not hasattr(gapscan.BaseDetector, "_fit")
    assert all(hasattr(getattr(gapscan, c), "_fit") for c in ("HistogramDetector", "TreeDetector"))
