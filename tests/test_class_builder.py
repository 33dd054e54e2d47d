"""The compiled classes behave as ordinary Python classes."""
import copy
import inspect
import pickle

import numpy as np
import pytest
from sklearn.dummy import DummyRegressor

from velto.diagnoser import frailscan


def test_classes_are_plain_python_classes():
    base = frailscan.BaseSlicing
    assert type(base) is type
    assert base.__mro__ == (base, object)
    assert base.__module__ == "velto.diagnoser.frailscan"
    for name in ("HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing"):
        assert getattr(frailscan, name).__bases__ == (base,)
    assert not hasattr(base, "_fit")


def test_methods_expose_python_introspection():
    fit = frailscan.BaseSlicing.fit
    assert str(inspect.signature(fit)) == "(self, train_x, train_y, test_x, test_y, fnames)"
    assert fit.__name__ == "fit"
    assert fit.__qualname__ == "BaseSlicing.fit"
    assert fit.__module__ == "velto.diagnoser.frailscan"
    assert fit.__doc__ is None
    local = frailscan.BaseSlicing.local_visualize
    assert local.__defaults__ == ((6, 3),)
    assert str(inspect.signature(local)) == "(self, region_id, figsize=(6, 3))"


def test_defaults_are_created_once_and_shared():
    sig = inspect.signature(frailscan.BaseSlicing.local_visualize)
    assert sig.parameters["figsize"].default is frailscan.BaseSlicing.local_visualize.__defaults__[0]


def test_static_methods_need_no_instance():
    plot = frailscan.WeakspotGraph.__dict__["plot_weakspot"]
    assert isinstance(plot, staticmethod)
    assert str(inspect.signature(frailscan.WeakspotGraph.plot_weakspot)) == (
        "(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)"
    )


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1, 2), {}, r"missing 3 required positional arguments: 'test_x', 'test_y', and 'fnames'"),
        ((1, 2, 3, 4, 5, 6), {}, r"takes 6 positional arguments but 7 were given"),
        ((1, 2, 3, 4, 5), {"foo": 1}, r"got an unexpected keyword argument 'foo'"),
        ((1, 2, 3, 4, 5), {"train_x": 1}, r"got multiple values for argument 'train_x'"),
    ],
    ids=["missing", "too-many", "unknown-keyword", "duplicate"],
)
def test_wrong_calls_raise_type_error(args, kwargs, message):
    slicer = object.__new__(frailscan.BaseSlicing)
    with pytest.raises(TypeError, match=message):
        slicer.fit(*args, **kwargs)


def test_python_subclass_binds_self_and_overrides():
    class Mine(frailscan.BaseSlicing):
        def _fit(self, x, y, scores, fnames):
            return "hook"

    m = object.__new__(Mine)
    assert m._fit(1, 2, 3, 4) == "hook"
    assert m.local_visualize.__self__ is m
    assert m.local_visualize.__func__ is frailscan.BaseSlicing.local_visualize
    m.extra = 1
    assert vars(m) == {"extra": 1}


def test_a_value_without_a_numeric_reading_raises_type_error_not_runtime_error():
    # A one-element array where the density search needs a probability number: the conversion
    # inside the compiled body fails, and the caller sees the runtime's TypeError.
    slicer = frailscan.HDRSlicing(DummyRegressor().fit([[0.0]], [0.0]))
    x = np.random.default_rng(0).normal(size=50)
    with pytest.raises(TypeError):
        slicer.hdr(x, [np.array([50])])


@pytest.mark.parametrize(
    "owner, name",
    [("BaseSlicing", "fit"), ("HistogramSlicing", "_fit"), ("WeakspotGraph", "plot_weakspot")],
    ids=["method", "subclass-method", "static"],
)
def test_methods_copy_and_pickle_by_reference_like_functions(owner, name):
    method = getattr(getattr(frailscan, owner), name)
    assert copy.copy(method) is method
    assert copy.deepcopy({"f": method})["f"] is method
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(method, protocol=protocol)) is method
