"""The compiled classes behave as ordinary Python classes."""

import collections
import copy
import gc
import threading
import weakref

import numpy as np
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression

from velto.diagnoser import frailscan, jolttest, trustband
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
# A call that raises puts back the bindings of what velto's code reaches; a call that returns
# keeps what it did. What the caller handed in keeps what its own code did.

ROWS = np.random.default_rng(1).normal(size=(30, 2))
CLASSES = ROWS, (ROWS[:, 0] > 0).astype(int)


class Hooked(frailscan.HistogramSlicing):
    """A search hook that changes the object in every way a body can, then fails (or not)."""

    failure = None

    def _fit(self, x, y, scores, fnames):
        self.fidx = [0]
        self.get_index(x[:, 0], -1.0, 1.0)  # a nested call of the object's own method
        self.results["runs"].append("new run")  # the hook's own list, in place
        self.results["fresh"] = {}
        self.worker.weak_region = ["changed"]  # an attribute of a velto worker
        self.worker.tree_estimator.fitted_ = "refit"  # the tree velto built for its worker
        self.tree.fitted_ = "refit"  # an estimator the caller handed in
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
    h.worker = copy.deepcopy(frailscan.TreeSlicing(model))  # a copy refits its tree too
    h.worker.weak_region = []
    h.tree = DummyRegressor()
    return h


def bindings(*objects):
    """Each object's attribute names, in order, with the identity of what each is bound to."""
    return [[(name, id(value)) for name, value in vars(obj).items()] for obj in objects]


@pytest.mark.parametrize(
    "failure", [ValueError("bad"), KeyboardInterrupt()], ids=["error", "ctrl-c"]
)
def test_a_failed_call_puts_back_the_bindings_of_the_object_its_workers_and_their_trees(failure):
    h = hooked(failure)
    reached = (h, h.worker, h.worker.tree_estimator)
    before = bindings(*reached)
    with leaves_unchanged(h.worker, type(failure)):
        h.fit(ROWS, ROWS[:, 0], ROWS, ROWS[:, 0], ["X0"])
    assert bindings(*reached) == before
    assert h.weak_region == ["old region"] and h.doomed == "deleted by the hook"
    assert not hasattr(h.worker.tree_estimator, "fitted_")
    # The caller's own dictionary and estimator keep what the hook's code did to them.
    assert h.results == {"runs": ["first run", "new run"], "fresh": {}}
    assert h.tree.fitted_ == "refit"


def test_a_successful_call_keeps_every_change_and_a_later_call_is_guarded_again():
    h = hooked(None)
    h.fit(ROWS, ROWS[:, 0], ROWS, ROWS[:, 0], ["X0"])
    assert h.results == {"runs": ["first run", "new run"], "fresh": {}}
    assert h.worker.weak_region == ["changed"] and h.worker.tree_estimator.fitted_ == "refit"
    assert h.tree.fitted_ == "refit" and h.extra == "added" and not hasattr(h, "doomed")
    h.failure = ValueError("bad")
    h.doomed = "deleted by the hook"
    before = bindings(h, h.worker, h.worker.tree_estimator)
    with leaves_unchanged(h.worker, ValueError):
        h.fit(ROWS, ROWS[:, 0], ROWS, ROWS[:, 0], ["X0"])
    assert bindings(h, h.worker, h.worker.tree_estimator) == before


def test_a_failed_call_leaves_a_users_ordered_registry_as_the_users_code_left_it():
    # One model notes something in the registry it is listed in; the next one fails.
    registry = collections.OrderedDict()

    class Noting(LogisticRegression):
        def predict_proba(self, x):
            registry.setdefault("note", "seen by m1")
            return super().predict_proba(x)

    class Failing(LogisticRegression):
        def predict_proba(self, x):
            raise RuntimeError("m2 fails")

    x, y = CLASSES
    registry["m1"] = Noting().fit(x, y)
    registry["m2"] = Failing().fit(x, y)
    comp = trustband.ReliabilityComp(registry)
    before = bindings(comp)
    with pytest.raises(RuntimeError, match="m2 fails"):
        comp.fit(x, y, x, y, x, y)
    assert bindings(comp) == before
    assert list(registry) == ["m1", "m2", "note"] and len(registry) == 3
    assert "note" in registry and repr(registry).endswith("('note', 'seen by m1')])")


def test_a_failed_call_leaves_the_users_model_as_its_own_code_left_it():
    # The model counts its predictions and keeps a history; the third one fails.
    class Counting(LinearRegression):
        lock = threading.Lock()

        def predict(self, x):
            with self.lock:
                self.n_predict = getattr(self, "n_predict", 0) + 1
                self.history.append(len(x))
                if self.n_predict >= 3:
                    raise RuntimeError("third prediction")
            return super().predict(x)

    x, y = ROWS, ROWS @ [1.0, -1.0]
    model = Counting().fit(x, y)
    model.history = []
    runner = jolttest.Robustness(model, feature_names=["a", "b"], round_size=2)
    with leaves_unchanged(runner, RuntimeError, "third prediction"):
        runner.fit(x, y)
    assert model.n_predict >= 3 and len(model.history) == model.n_predict


def test_a_failed_nested_call_that_is_caught_leaves_the_object_as_before_that_call():
    # The model's predict_proba refits the object that runs it, with data on which the inner fit
    # fails inside its worker, and catches the failure: the outer fit goes on and completes.
    class Reentrant(LogisticRegression):
        depth = 0
        rel = None

        def predict_proba(self, x):
            Reentrant.depth += 1
            try:
                if Reentrant.depth == 2:
                    raise ValueError("inner fit fails")
                if self.rel is not None:
                    with pytest.raises(ValueError, match="inner fit fails"):
                        self.rel.fit(*data)
                return super().predict_proba(x)
            finally:
                Reentrant.depth -= 1

    x, y = CLASSES
    data = (x, y, x, y, x, y)
    model = Reentrant().fit(x, y)
    rel = trustband.Reliability(model)
    model.rel = rel
    rel.fit(*data)
    model.rel = None
    plain = trustband.Reliability(LogisticRegression().fit(x, y))
    plain.fit(*data)
    assert rel.reliability.q == plain.reliability.q
    rel.reliability.diagnose_perf()  # the outer fit's worker, fitted: the query works
