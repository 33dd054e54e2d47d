"""knobset's one public entry point, the table `model_param_items`, read with bad keys: every
lookup raises the mapping's own error and leaves the table as it was."""

import copy

import pytest

from velto.workflow.knobset import model_param_items
from unchanged import leaves_unchanged


@pytest.mark.parametrize(
    "lookup, error",
    [
        (lambda t: t["xgboost"], KeyError),
        (lambda t: t["EBM"], KeyError),
        (lambda t: t[""], KeyError),
        (lambda t: t[None], KeyError),
        (lambda t: t[0], KeyError),
        (lambda t: t[["ebm"]], TypeError),
        (lambda t: t["ebm"]["nope"], KeyError),
        (lambda t: t["gaminet"]["Batch_size"], KeyError),
        (lambda t: t["reludnn"]["max_epochs"][4], IndexError),
        (lambda t: t["reludnn"]["max_epochs"]["default"], TypeError),
    ],
    ids=[
        "unknown-model",
        "model-in-capitals",
        "empty-model",
        "none-model",
        "number-model",
        "unhashable-model",
        "unknown-parameter",
        "label-instead-of-keyword",
        "entry-position-past-the-end",
        "entry-read-by-name",
    ],
)
def test_bad_keys_raise_the_mappings_own_errors_and_change_nothing(lookup, error):
    before = copy.deepcopy(model_param_items)
    with leaves_unchanged(model_param_items, error):
        lookup(model_param_items)
    assert model_param_items == before
