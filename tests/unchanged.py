"""A failed call leaves its object as it was: the shared assertion of the bad-input tests."""

from contextlib import contextmanager

import pytest


def _ours(value):
    return any(getattr(c, "__module__", "").startswith("velto.") for c in type(value).__mro__)


def state_of(value, _seen=None):
    """What a call may change: the names and identities of a velto object's attributes, and the
    content of the dictionaries, lists and velto objects reachable from them. Every value read is
    kept alive in `_seen`, so that no new object can take the identity of an old one."""
    seen = {} if _seen is None else _seen
    if id(value) in seen:
        return ("seen", id(value))
    if isinstance(value, dict):
        seen[id(value)] = value
        return ("dict", [(k, id(v), state_of(v, seen)) for k, v in value.items()])
    if isinstance(value, list):
        seen[id(value)] = value
        return ("list", [(id(v), state_of(v, seen)) for v in value])
    if _ours(value) and hasattr(value, "__dict__"):
        seen[id(value)] = value
        return ("object", state_of(vars(value), seen))
    seen[id(value)] = value
    return ("value", id(value))


@contextmanager
def leaves_unchanged(obj, error=Exception, match=None):
    """`with leaves_unchanged(obj, ValueError, "text"):` around a call that must raise `error`
    and leave `obj` (its attributes, workers and containers) exactly as it was."""
    seen = {}
    before = state_of(obj, seen)
    with pytest.raises(error, match=match) as info:
        yield info
    assert state_of(obj) == before
