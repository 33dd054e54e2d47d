"""The hyper-parameter widget table that the workflow front end reads."""

import pytest

from velto.workflow.knobset import model_param_items

HINT = '1,2... or "f1","f2"...'

# The table as the front end expects it, written independently of the C++ source.
EXPECTED = {
    "ebm": {
        "interactions": ["BoundedIntText", [10, 0, 100], "n_interactions", 10],
        "outer_bags": ["BoundedIntText", [8, 0, 100], "Outer_bags", 8],
        "inner_bags": ["BoundedIntText", [0, 0, 100], "Inner_bags", 0],
        "max_bins": ["BoundedIntText", [256, 0, 10000], "Max_bins", 256],
        "feature_names": ["", [], "", None],
        "max_interaction_bins": ["BoundedIntText", [32, 0, 1000], "Max_interaction_bins", 32],
        "random_state": ["BoundedIntText", [0, 0, 10000], "Random_state", 0],
    },
    "gaminet": {
        "interact_num": ["BoundedIntText", [10, 0, 100], "n_interactions", 10],
        "batch_size": ["BoundedIntText", [1000, 1, 10000], "Batch_size", 1000],
        "mono_increasing_list": ["Text", ["", HINT], "Feature_increasing", []],
        "mono_decreasing_list": ["Text", ["", HINT], "Feature_decreasing", []],
        "subnet_size_main_effect": ["Text", ["[20,]", "[40,40]..."], "Subnet1_size", [20]],
        "subnet_size_interaction": ["Text", ["[20,20]", "[40,40]..."], "Subnet2_size", [20, 20]],
        "max_epochs": [
            "Text",
            ["1000, 1000, 1000", "1000, 1000, 1000"],
            "Max_epochs",
            [1000, 1000, 1000],
        ],
        "learning_rates": [
            "Text",
            ["1e-3, 1e-3, 1e-4", "1e-3, 1e-3, 1e-4"],
            "Learning_rates",
            [0.001, 0.001, 0.0001],
        ],
        "n_jobs": ["", [], "", 8],
        "early_stop_thres": ["", [], "", ["auto", "auto", "auto"]],
        "random_state": ["BoundedIntText", [0, 0, 10000], "Random_state", 0],
    },
    "reludnn": {
        "hidden_layer_sizes": ["Text", ["[40,40]", ""], "Layer_sizes", [40, 40]],
        "max_epochs": ["BoundedIntText", [1000, 1, 100000], "Max_epochs", 1000],
        "learning_rate": ["BoundedFloatText", [0.001, 0, 1], "Learning_rate", 0.001],
        "batch_size": ["BoundedIntText", [500, 1, 100000], "Batch_size", 500],
        "l1_reg": ["BoundedFloatText", [1e-05, 0, 1], "L1_regularization", 1e-05],
        "dropout_prob": ["BoundedFloatText", [0, 0, 1], "Dropout_rate", 0],
        "val_ratio": ["", [], "", 0.2],
        "iht": ["", [], "", False],
        "phase_epochs": ["", [], "", 1],
        "threshold": ["", [], "", 0.1],
        "device": ["", [], "", "cpu"],
        "verbose": ["", [], "", "False"],
        "n_epoch_no_change": ["BoundedIntText", [20, 1, 10000], "Early_stop_epochs", 20],
        "random_state": ["BoundedIntText", [0, 0, 10000], "Random_state", 0],
    },
}


def typed(value):
    """Pairs every leaf with its exact type, since 0 == 0.0 == False would hide a wrong literal."""
    if isinstance(value, dict):
        return (dict, [(key, typed(item)) for key, item in value.items()])
    if isinstance(value, list):
        return (list, [typed(item) for item in value])
    return (type(value), value)


def iter_lists(value):
    if isinstance(value, list):
        yield value
    children = (
        value.values() if isinstance(value, dict) else value if isinstance(value, list) else ()
    )
    for child in children:
        yield from iter_lists(child)


def entry(model, param):
    return model_param_items[model][param]


@pytest.mark.parametrize(
    "model, count",
    [("ebm", 7), ("gaminet", 11), ("reludnn", 14)],
    ids=["ebm", "gaminet", "reludnn"],
)
def test_each_model_lists_its_parameters_in_widget_order(model, count):
    assert list(model_param_items) == ["ebm", "gaminet", "reludnn"]
    assert list(model_param_items[model]) == list(EXPECTED[model])
    assert len(model_param_items[model]) == count


@pytest.mark.parametrize("model", list(EXPECTED))
def test_entries_equal_the_expected_table_item_by_item_and_type_by_type(model):
    assert type(model_param_items) is dict
    params = EXPECTED[model]
    assert {p: typed(entry(model, p)) for p in params} == {
        p: typed(expected) for p, expected in params.items()
    }


def typed_items(item):
    """A list as (type, value) pairs, anything else as itself."""
    return [(type(x), x) for x in item] if type(item) is list else item


@pytest.mark.parametrize(
    "model, param, position, expected_type, expected",
    [
        ("reludnn", "learning_rate", 1, list, [(float, 0.001), (int, 0), (int, 1)]),
        ("reludnn", "l1_reg", 1, list, [(float, 1e-05), (int, 0), (int, 1)]),
        ("reludnn", "dropout_prob", 1, list, [(int, 0), (int, 0), (int, 1)]),
        ("reludnn", "dropout_prob", 3, int, 0),
        ("reludnn", "l1_reg", 3, float, 1e-05),
        ("reludnn", "iht", 3, bool, False),
        ("reludnn", "verbose", 3, str, "False"),
        ("ebm", "feature_names", 3, type(None), None),
        ("gaminet", "learning_rates", 3, list, [(float, 0.001), (float, 0.001), (float, 0.0001)]),
        ("gaminet", "early_stop_thres", 3, list, [(str, "auto")] * 3),
        ("reludnn", "val_ratio", 3, float, 0.2),
        ("gaminet", "n_jobs", 3, int, 8),
    ],
    ids=[
        "float-bounds-are-ints",
        "l1-bounds-are-ints",
        "dropout-initial-is-int",
        "dropout-default-is-int",
        "l1-default-is-float",
        "iht-is-boolean",
        "verbose-is-text",
        "feature-names-is-none",
        "learning-rates-are-floats",
        "early-stop-is-texts",
        "val-ratio-is-float",
        "n-jobs-is-int",
    ],
)
def test_literal_types_that_look_inconsistent_are_kept(
    model, param, position, expected_type, expected
):
    item = entry(model, param)[position]
    assert type(item) is expected_type
    assert typed_items(item) == expected


def test_every_entry_without_widget_has_no_arguments_and_no_label():
    items = {(m, p): item for m, params in model_param_items.items() for p, item in params.items()}
    assert [key for key, item in items.items() if len(item) != 4] == []
    assert [key for key, item in items.items() if item[0] == "" and item[1:3] != [[], ""]] == []


@pytest.mark.parametrize("param", ["mono_increasing_list", "mono_decreasing_list"])
def test_feature_hint_is_the_22_character_text_with_four_quotes(param):
    hint = entry("gaminet", param)[1][1]
    assert hint == HINT
    assert len(hint) == 22
    assert hint.count('"') == 4


def test_no_two_entries_share_a_list():
    lists = list(iter_lists(model_param_items))
    # 32 entries, their 32 argument lists and the 8 list defaults.
    assert len(lists) == 72
    assert len({id(x) for x in lists}) == len(lists)


def test_appending_to_one_empty_default_leaves_the_other_empty():
    increasing = entry("gaminet", "mono_increasing_list")[3]
    decreasing = entry("gaminet", "mono_decreasing_list")[3]
    increasing.append("f1")
    try:
        assert decreasing == []
    finally:
        increasing.pop()
