"""Importing frailscan: the library objects it binds and the classes it creates (the names and
their order are checked with every module's in test_common.py)."""

import copy

import matplotlib.pylab
import pytest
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


@pytest.mark.parametrize(
    "name, hook", [(name, name in CLASS_NAMES[1:5]) for name in CLASS_NAMES], ids=CLASS_NAMES
)
def test_only_the_search_subclasses_have_a_hook(name, hook):
    cls = getattr(frailscan, name)
    assert type(cls) is type
    assert hasattr(cls, "_fit") == hook
