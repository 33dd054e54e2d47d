"""Fitted models whose output the test chooses, for the checks of what a model returns."""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin


class Returns(RegressorMixin, BaseEstimator):
    """A regressor whose predict returns make(x)."""

    def __init__(self, make=None):
        self.make = make

    def predict(self, x):
        return self.make(np.asarray(x, dtype=float))


class Neither:
    """A fitted model that is neither a regressor nor a classifier: predict returns zeros."""

    def predict(self, x):
        return np.zeros(len(x))


class Table(ClassifierMixin, BaseEstimator):
    """A classifier without classes_ whose predict_proba returns make(x)."""

    def __init__(self, make=None):
        self.make = make

    def predict_proba(self, x):
        return self.make(np.asarray(x, dtype=float))


class Probabilities(Table):
    """A classifier of the classes 0 and 1 whose predict_proba returns make(x)."""

    classes_ = np.array([0, 1])


def nan_at_row_3(values):
    """A float copy of the values with NaN in row 3."""
    values = np.array(values, dtype=float)
    values[3] = np.nan
    return values


def two_class_table(x):
    """Probabilities of two classes, the second rising with the first feature."""
    p = 1 / (1 + np.exp(-np.asarray(x, dtype=float)[:, 0]))
    return np.column_stack([1 - p, p])


class Counted(Probabilities):
    """A classifier of two classes, `classes` (None: a model without classes_, whose labels are
    its probability columns), that records each call of predict and predict_proba in `calls`."""

    def __init__(self, classes, calls):
        super().__init__(two_class_table)
        self.classes_ = None if classes is None else np.asarray(classes)
        self.calls = calls

    def predict_proba(self, x):
        self.calls.append(len(x))
        return super().predict_proba(x)

    def predict(self, x):
        positions = self.predict_proba(x).argmax(axis=1)
        return positions if self.classes_ is None else self.classes_[positions]
