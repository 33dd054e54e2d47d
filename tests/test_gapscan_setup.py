"""gapscan's set-up beyond the common checks (tests/test_common.py, which also holds the exact
docstrings): the module's own bindings."""

import copy

import matplotlib.pylab
import scipy

from velto.diagnoser import gapscan


def test_bindings_are_the_libraries_themselves():
    assert gapscan.copy is copy.copy
    assert gapscan.plt is matplotlib.pylab
    assert gapscan.scipy is scipy
    # Loaded at set-up, so the methods reach them through the bound package.
    assert callable(gapscan.scipy.stats.percentileofscore)
    assert callable(gapscan.scipy.stats.binned_statistic)


def test_only_the_detectors_carry_a_search_hook():
    assert not hasattr(gapscan.BaseDetector, "_fit")
    assert all(hasattr(getattr(gapscan, c), "_fit") for c in ("HistogramDetector", "TreeDetector"))
