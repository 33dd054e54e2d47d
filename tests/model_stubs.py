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
