"""Importing frailscan: the library objects it binds and the classes it creates (the names and
their order are checked with every module's in test_common.py)."""

import copy

import matplotlib.pylab
import scipy

from velto.diagnoser import frailscan

CLASS_NAMES = [
    "BaseSlicing",
    "HistogramSlicing",
    "HDRSlicing",
    "TreeSlicing",
    "EnsembleTreeSlicing",
    "ManualSlicing",
    "WeakSpot",
    "WeakspotGraph",
]


def test_library_names_are_the_libraries_own_objects():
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
