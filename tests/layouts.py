"""Other memory layouts of the same values, for the bad-input tables of every module: one table,
`LAYOUTS`, each layout once under one id."""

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
