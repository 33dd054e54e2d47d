"""The compiled classes behave as ordinary Python classes."""

import gc
import weakref

import numpy as np
import pytest
from sklearn.dummy import DummyRegressor

from velto.diagnoser import frailscan
from unchanged import leaves_unchanged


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


# ---------------------------------------------------------------------------------------------
# A call that raises leaves its object as it was; a call that returns keeps what it did.

ROWS = np.random.default_rng(1).normal(size=(30, 2))


class Hooked(frailscan.HistogramSlicing):
    """A search hook that changes the object in every way a body can, then fails (or not)."""

    failure = None

    def _fit(self, x, y, scores, fnames):
        self.fidx = [0]
        self.get_index(x[:, 0], -1.0, 1.0)  # a nested call of the object's own method
        self.results["runs"].append("new run")  # a list inside a dictionary, in place
        self.results["fresh"] = {}
        self.worker.weak_region = ["changed"]  # an attribute of a velto worker
        self.worker.results.clear()
        self.tree.fitted_ = "refit"  # an estimator's own state
        self.weak_region = []
        del self.doomed
        self.extra = "added"
        if self.failure is not None:
            raise self.failure


def hooked(failure):
    model = DummyRegressor().fit(ROWS, ROWS[:, 0])
    h = Hooked(model)
    h.failure = failure
    h.weak_region = ["old region"]
    h.doomed = "deleted by the hook"
    h.results = {"runs": ["first run"]}
    h.worker = frailscan.HistogramSlicing(model)
    h.worker.weak_region = []
    h.worker.results = {"kept": 1}
    h.tree = DummyRegressor()
    return h


@pytest.mark.parametrize(
    "failure", [ValueError("bad"), KeyboardInterrupt()], ids=["error", "ctrl-c"]
)
def test_a_failed_call_puts_back_attributes_workers_containers_and_estimators(failure):
    h = hooked(failure)
    tree_state = dict(vars(h.tree))
    with leaves_unchanged(h, type(failure)):
        h.fit(ROWS, ROWS[:, 0], ROWS, ROWS[:, 0], ["X0"])
    assert vars(h.tree) == tree_state


def test_a_successful_call_keeps_every_change_and_a_later_call_is_guarded_again():
    h = hooked(None)
    h.fit(ROWS, ROWS[:, 0], ROWS, ROWS[:, 0], ["X0"])
    assert h.results == {"runs": ["first run", "new run"], "fresh": {}}
    assert h.worker.weak_region == ["changed"] and h.worker.results == {}
    assert h.tree.fitted_ == "refit" and h.extra == "added" and not hasattr(h, "doomed")
    h.failure = ValueError("bad")
    h.doomed = "deleted by the hook"
    with leaves_unchanged(h, ValueError):
        h.fit(ROWS, ROWS[:, 0], ROWS, ROWS[:, 0], ["X0"])
