"""The compiled classes behave as ordinary Python classes."""
import gc
import weakref

import numpy as np
import pytest
from sklearn.dummy import DummyRegressor

from velto.diagnoser import frailscan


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

def test_method_objects_are_made_only_by_the_module():
    method_type = type(frailscan.BaseSlicing.fit)
    with pytest.raises(TypeError, match="cannot create"):
        method_type()
    with pytest.raises(TypeError):
        object.__new__(method_type)


def test_methods_are_weakly_referenceable_like_functions():
    fit = frailscan.BaseSlicing.fit
    assert weakref.ref(fit)() is fit
    slicer = object.__new__(frailscan.BaseSlicing)
    held = weakref.WeakMethod(slicer.fit)
    assert held().__func__ is fit and held().__self__ is slicer
    del slicer
    gc.collect()
    assert held() is None
