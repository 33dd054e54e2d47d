"""Other memory layouts of the same values, for the bad-input tables of every module: one table,
`LAYOUTS`, each layout once under one id; and one table of class labels with missing values in
each container, `MISSING_CLASS_LABELS`, for every module that takes class labels."""

import numpy as np
import pandas as pd
import pytest


def unaligned(a):
    """The same values in a buffer that starts one byte past an aligned address, as a packed
    record field or a foreign buffer holds them."""
    a = np.ascontiguousarray(a)
    return np.frombuffer(b"\0" + a.tobytes(), dtype=a.dtype, offset=1).reshape(a.shape)


def strided_view(a):
    """Every other element of a buffer twice as long along every axis: rows and columns both
    at a stride."""
    wide = np.asarray(a)
    for axis in range(wide.ndim):
        wide = np.repeat(wide, 2, axis=axis)
    return wide[(slice(None, None, 2),) * wide.ndim]


def read_only(a):
    a = np.array(a)
    a.setflags(write=False)
    return a


def frame(a):
    """A DataFrame for a matrix, a Series for a vector: pandas' own positions as labels, so a
    model fitted on arrays reads it without a feature-name warning."""
    a = np.asarray(a)
    return pd.Series(a) if a.ndim == 1 else pd.DataFrame(a)


# id -> the same values in another layout (for a matrix of features or a vector of labels)
LAYOUTS = {
    "list": lambda a: np.asarray(a).tolist(),
    "dataframe": frame,
    "fortran-order": np.asfortranarray,
    "strided-view": strided_view,
    "unaligned": unaligned,
    "byte-swapped": lambda a: np.asarray(a).astype(np.asarray(a).dtype.newbyteorder()),
    "read-only": read_only,
}


def layout_rows(make, ids=tuple(LAYOUTS)):
    """{id: make(layout)} for the named layouts, for tables kept as dictionaries."""
    return {name: make(LAYOUTS[name]) for name in ids}


def layout_params(make, ids=tuple(LAYOUTS), prefix=""):
    """pytest.param(*make(layout), id=prefix + id) for the named layouts."""
    return [pytest.param(*make(LAYOUTS[name]), id=prefix + name) for name in ids]


def first_two_missing(labels, missing=np.nan, dtype=float):
    """A copy of the labels as `dtype`, the first two replaced by `missing`."""
    out = np.asarray(labels).astype(dtype)
    out[:2] = missing
    return out


TEXT_CLASSES = np.array(["No", "Yes"], dtype=object)  # a model fitted on a column of texts
DATE_CLASSES = np.array(["2020-01-31", "2021-06-30"], dtype="datetime64[ns]")
SPAN_CLASSES = np.array([90, 3600], dtype="timedelta64[s]")

# Class labels with the first two missing, in each container users hand them in, as (id, classes,
# make(labels) -> the labels, two missing), `labels` an array of `classes`. Every module that
# takes class labels refuses them as missing labels, in one message. Numbers (numpy reads pandas'
# NA of a nullable number column as NaN):
MISSING_NUMBERS = [
    ("float-nan", [0, 1], first_two_missing),
    ("float32-nan", [0, 1], lambda p: first_two_missing(p, dtype=np.float32)),
    ("series-nan", [0, 1], lambda p: pd.Series(first_two_missing(p))),
    ("frame-column-nan", [0, 1], lambda p: pd.DataFrame({"y": first_two_missing(p)})),
    ("Int64-array-na", [0, 1], lambda p: pd.array(first_two_missing(p, None, object), "Int64")),
    (
        "Int64-series-na",
        [0, 1],
        lambda p: pd.Series(pd.array(first_two_missing(p, None, object), dtype="Int64")),
    ),
    ("Float64-array-na", [0, 1], lambda p: pd.array(first_two_missing(p), dtype="Float64")),
    ("categorical-nan", [0, 1], lambda p: pd.Series(pd.Categorical(first_two_missing(p)))),
]
# Labels that numpy reads as objects, texts, dates or durations. A float NaN among texts in a list
# or a tuple (what Series.tolist() gives for a text Series) would become the text 'nan'.
MISSING_OBJECTS = [
    (
        "boolean-array-na",
        [0, 1],
        lambda p: pd.array(first_two_missing(p > 0, None, object), "boolean"),
    ),
    ("objects-none", [0, 1], lambda p: first_two_missing(p, None, object)),
    ("objects-nan", [0, 1], lambda p: first_two_missing(p, np.nan, object)),
    ("objects-pandas-na", [0, 1], lambda p: first_two_missing(p, pd.NA, object)),
    ("objects-nat", [0, 1], lambda p: first_two_missing(p, pd.NaT, object)),
    ("texts-list-nan", TEXT_CLASSES, lambda t: first_two_missing(t, np.nan, object).tolist()),
    ("texts-tuple-nan", TEXT_CLASSES, lambda t: tuple(first_two_missing(t, np.nan, object))),
    (
        "texts-column-list-nan",
        TEXT_CLASSES,
        lambda t: first_two_missing(t, np.nan, object)[:, None].tolist(),
    ),
    (
        "texts-list-float32-nan",
        TEXT_CLASSES,
        lambda t: first_two_missing(t, np.float32("nan"), object).tolist(),
    ),
    (
        "bytes-list-nan",
        np.array([b"No", b"Yes"], dtype=object),
        lambda b: first_two_missing(b, np.nan, object).tolist(),
    ),
    (
        "text-categorical-nan",
        TEXT_CLASSES,
        lambda t: pd.Series(pd.Categorical(first_two_missing(t, None, object))),
    ),
    (
        "str-series-nan",
        TEXT_CLASSES,
        lambda t: pd.Series(first_two_missing(t, None, object), dtype="str"),
    ),
    ("datetime64-nat", DATE_CLASSES, lambda d: first_two_missing(d, np.datetime64("NaT"), d.dtype)),
    (
        "datetime-series-nat",
        DATE_CLASSES,
        lambda d: pd.Series(first_two_missing(d, np.datetime64("NaT"), d.dtype)),
    ),
    (
        "timedelta64-nat",
        SPAN_CLASSES,
        lambda s: first_two_missing(s, np.timedelta64("NaT"), s.dtype),
    ),
]
MISSING_CLASS_LABELS = MISSING_NUMBERS + MISSING_OBJECTS
# The refusal of two missing labels, after the argument's name.
TWO_MISSING = r" must hold a class label on every row; it holds 2 missing labels \(None or NaN\)"
