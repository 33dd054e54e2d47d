"""The caller's objects keep their own errors: where velto compares a caller's object, tests its
truth, hashes it, asks for its length or one of its attributes, or checks its type, an error that
the object raises comes through as the object's own exception (its type and message), never as a
SystemError of an error left pending nor as velto's own message in its place. One table over the
entry points that do so; each call runs in a child process, since an error left pending may take
the interpreter with it."""

import pytest

from child_process import run_child

# The caller's objects: each raises a RuntimeError naming the operation it was asked for.
OBJECTS = """
import os
import tempfile

import numpy as np

# The tuner points MLflow at a store in the working folder.
os.chdir(tempfile.mkdtemp())


def fails(operation):
    def method(self, *args):
        raise RuntimeError(operation + " of the caller's object")

    return method


class Text(str):
    # A text whose == raises; its hash is the text's, so a dict holding the text compares it.
    __eq__ = fails("__eq__")
    __hash__ = str.__hash__


class Equal:
    # An object whose == raises, with the hash of the text "MSE" and a repr of its own.
    __eq__ = fails("__eq__")

    def __hash__(self):
        return hash("MSE")

    def __repr__(self):
        return "Equal()"


class Unsure:
    __bool__ = fails("__bool__")


class EqualsUnsure:
    # An object whose == gives an object whose truth value raises.
    def __eq__(self, other):
        return Unsure()

    __hash__ = object.__hash__


class Unhashed:
    __hash__ = fails("__hash__")


class Sized:
    # An iterable whose length raises.
    __len__ = fails("__len__")

    def __iter__(self):
        return iter(["X0"])


class Classless:
    __class__ = property(fails("__class__"))


class Lookup:
    # A mapping whose every item and attribute lookup raises something other than KeyError and
    # AttributeError.
    __getitem__ = fails("__getitem__")
    __getattr__ = fails("__getattr__")


class Uniterable:
    __iter__ = fails("__iter__")


class Position(int):
    # A region number whose order comparisons raise.
    __lt__ = fails("__lt__")
    __ge__ = fails("__ge__")


class Classifier:
    # A two-class model whose classes_ raises.
    _estimator_type = "classifier"
    classes_ = property(fails("classes_"))

    def predict(self, x):
        return (np.asarray(x)[:, 0] > 0).astype(int)

    def predict_proba(self, x):
        p = 1 / (1 + np.exp(-np.asarray(x)[:, 0]))
        return np.c_[1 - p, p]


class Labelled(Classifier):
    # A model whose classes cannot be hashed.
    classes_ = np.array([Unhashed(), Unhashed()], dtype=object)


rng = np.random.default_rng(0)
x = rng.normal(size=(60, 2))
y = x[:, 0] + 0.1 * rng.normal(size=60)
"""

TUNER = """
from sklearn.tree import DecisionTreeRegressor
from velto.automl import tune

SPACE = {"max_depth": {"Type": "integer", "Mapping": [1, 2]}}
"""

SEARCH = """
from velto.automl.tpe import TPE
"""

FRAILSCAN = """
from sklearn.linear_model import LinearRegression
import velto.diagnoser.frailscan as fs

model = LinearRegression().fit(x, y)
"""

JOLTTEST = """
from sklearn.linear_model import LinearRegression
from velto.diagnoser.jolttest import Robustness

model = LinearRegression().fit(x, y)
"""

# id, set-up, the call, the operation whose error must come through
CASES = [
    (
        "tuner-metric-equal",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2, scoring_metric=Equal())",
        "__eq__",
    ),
    (
        "tuner-metric-text-equal",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2, scoring_metric=Text('MSE'))",
        "__eq__",
    ),
    (
        "tuner-metric-hash",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2, scoring_metric=Unhashed())",
        "__hash__",
    ),
    (
        "tuner-metric-tuple-hash",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2, scoring_metric=('MSE', Unhashed()))",
        "__hash__",
    ),
    (
        "tuner-task-type-equal",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2, task_type=Text('Regression'))",
        "__eq__",
    ),
    (
        "tuner-task-type-truth",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2, task_type=EqualsUnsure())",
        "__bool__",
    ),
    (
        "tuner-labels-length",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2).tune(x, Sized())",
        "__len__",
    ),
    (
        "refit-parameters-attribute",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2).refit_tuned(Lookup())",
        "__getattr__",
    ),
    (
        "custom-cv-iteration",
        TUNER,
        "tune.CustomHPO(SPACE, DecisionTreeRegressor(), 2, cv=Uniterable())",
        "__iter__",
    ),
    (
        "tuner-fold-count-type",
        TUNER,
        "tune.Tuner(SPACE, DecisionTreeRegressor(), 2, cv_fold=Classless())",
        "__class__",
    ),
    ("pareto-sign-type", TUNER, "tune.pareto_plot([0.1], [1], sign=Classless())", "__class__"),
    ("pareto-arrow-truth", TUNER, "tune.pareto_plot([0.1], [1], plot_arrow=Unsure())", "__bool__"),
    (
        "space-type-equal",
        SEARCH,
        "TPE(config={'a': {'Type': Text('integer'), 'Mapping': [1]}}, max_runs=1)",
        "__eq__",
    ),
    (
        "space-mapping-length",
        SEARCH,
        "TPE(config={'a': {'Type': 'integer', 'Mapping': Sized()}}, max_runs=1)",
        "__len__",
    ),
    (
        "space-range-length",
        SEARCH,
        "TPE(config={'a': {'Type': 'continuous', 'Range': Sized(), 'Wrapper': abs}}, max_runs=1)",
        "__len__",
    ),
    (
        "space-mapping-value-type",
        SEARCH,
        "TPE(config={'a': {'Type': 'integer', 'Mapping': [Classless()]}}, max_runs=1)"
        ".fmax(lambda p: (1.0, 0.0))",
        "__class__",
    ),
    (
        "space-config-attribute",
        SEARCH,
        "TPE(config=Lookup(), max_runs=1)",
        "__getattr__",
    ),
    (
        "change-col-name-equal",
        JOLTTEST,
        "Robustness(model, feature_names=['X0', 'X1'], change_col=[Text('X1')]).fit(x, y)",
        "__eq__",
    ),
    (
        "change-col-equal",
        JOLTTEST,
        "Robustness(model, feature_names=['X0', 'X1'], change_col=Equal()).fit(x, y)",
        "__eq__",
    ),
    (
        "robustness-classes-attribute",
        JOLTTEST,
        "Robustness(Classifier(), round_size=1).fit(x, (y > 0).astype(int))",
        "classes_",
    ),
    (
        "robustness-class-label-hash",
        JOLTTEST,
        "Robustness(Labelled(), round_size=1).fit(x, (y > 0).astype(int))",
        "__hash__",
    ),
    (
        "slice-config-name-equal",
        FRAILSCAN,
        "fs.ManualSlicing(model).evaluate(x, y, {Text('X1'): {'lb': 0.0, 'ub': 1.0}})",
        "__eq__",
    ),
    (
        "slice-config-attribute",
        FRAILSCAN,
        "fs.ManualSlicing(model).evaluate(x, y, Lookup())",
        "__getattr__",
    ),
    (
        "fnames-length",
        FRAILSCAN,
        "fs.HistogramSlicing(model).fit(x, y, x, y, fnames=Sized())",
        "__len__",
    ),
    (
        "region-id-order",
        FRAILSCAN,
        "slicer = fs.HistogramSlicing(model)\n"
        "slicer.fit(x, y, x, y, fnames=['X0'])\n"
        "slicer.local_visualize(Position(0))",
        "__ge__",
    ),
]


@pytest.mark.parametrize(
    "setup, call, operation", [c[1:] for c in CASES], ids=[c[0] for c in CASES]
)
def test_the_callers_object_raises_its_own_error(setup, call, operation):
    done = run_child(OBJECTS + setup + call + "\n")
    last = done.stderr.strip().splitlines()[-1:]
    assert (done.returncode, last) == (1, [f"RuntimeError: {operation} of the caller's object"]), (
        done.stderr
    )
