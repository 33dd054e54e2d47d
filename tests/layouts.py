"""Other memory layouts of the same values, for the bad-input tables of every module."""

import numpy as np


def unaligned(a):
    """The same values in a buffer that starts one byte past an aligned address, as a packed
    record field or a foreign buffer holds them."""
    a = np.ascontiguousarray(a)
    return np.frombuffer(b"\0" + a.tobytes(), dtype=a.dtype, offset=1).reshape(a.shape)
