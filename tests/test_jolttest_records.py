"""The records of Robustness and RobustnessComp: scores, titles, worst-sample cuts, comparison
tables and median-line offsets."""

from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
from sklearn.tree import DecisionTreeRegressor

from velto.diagnoser import jolttest
from velto.diagnoser.jolttest import Robustness, RobustnessComp

ROUNDS = 3


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(2)
    x = rng.normal(size=(60, 3))
    y = x @ [1.0, -1.0, 2.0] + rng.normal(scale=0.5, size=60)
    return x, y


@pytest.fixture(scope="module")
def labels(data):
    x, y = data
    return (y > np.median(y)).astype(int)


@pytest.fixture(scope="module")
def runner(data):
    x, y = data
    r = Robustness(LinearRegression().fit(x, y), round_size=ROUNDS, change_col=["x1"])
    r.fit(x, y)
    return r


def test_diagnose_returns_writable_copies_of_the_score_table(runner):
    out = runner.diagnose()
    assert list(out) == ["std", "mse"]
    np.testing.assert_array_equal(out["std"], runner.res["std"])
    np.testing.assert_array_equal(out["mse"], runner.res["mse"])
    assert out["std"].flags.writeable and not np.shares_memory(out["mse"], runner.res["mse"])


def test_score_record(runner):
    record = runner.diagnose_perf()
    assert list(record) == ["key", "purpose", "title", "y_label", "data"]
    assert record["key"] == "robustness_perf" and record["purpose"] == "diagnose"
    assert record["data"] is runner.res
    assert record["title"] == 'Model Performance: Perturb on "x1"'
    assert record["y_label"] == "MSE"


# How each runner takes its model: alone, or as the one entry of a mapping.
MODELS_OF = {Robustness: lambda model: model, RobustnessComp: lambda model: {"m": model}}


@pytest.mark.parametrize(
    "change_col, numer_feature_lis, title",
    [
        (["x2"], None, '"x2"'),
        (["x0", "x1", "x2"], ["a", "b", "c"], "All Features"),
        (["x0", "x1", "x2"], ["a", "b", "c", "d", "e"], "Multi Features"),
        (["x0", "x1", "x2"], None, "All Features"),  # counted against the three feature names
        (["x0", "x1"], None, "Multi Features"),
    ],
    ids=["one feature", "as many as numeric", "fewer than numeric", "all names", "some names"],
)
@pytest.mark.parametrize("cls", [Robustness, RobustnessComp])
def test_titles(data, cls, change_col, numer_feature_lis, title):
    x, y = data
    r = cls(
        MODELS_OF[cls](LinearRegression().fit(x, y)),
        round_size=1,
        change_col=change_col,
        numer_feature_lis=numer_feature_lis,
    )
    r.fit(x, y)
    assert r.diagnose_perf()["title"] == "Model Performance: Perturb on " + title


def test_worst_sample_record_default_cut(runner):
    record = runner.diagnose_perf_worst()
    assert list(record) == ["key", "purpose", "params", "y_label", "title", "data"]
    assert record["params"] == {"plot_type": "noise_level", "std_": 0.1, "worst_ratio": 0.1}
    assert record["title"] == "10%-Worst Sample Performance"
    data = record["data"]
    assert list(data.columns) == ["Alpha", "MSE", "noise_level"]
    # One row per size and repetition, keeping the uncut table's labels.
    assert data.index.tolist() == list(range(0, 50 * ROUNDS, 10))
    assert (data["Alpha"] == 0.1).all()
    assert data["noise_level"].tolist() == [s for s in runner.std_resi_dict for _ in range(ROUNDS)]
    expected = [
        runner.std_resi_dict[s][j]
        for s in runner.std_resi_dict
        for j in range(10 * ROUNDS)
        if runner.res_index[j] == 0.1
    ]
    assert data["MSE"].tolist() == expected


def test_worst_sample_record_by_ratio(runner):
    record = runner.diagnose_perf_worst(std_=0.03, worst_ratio=0.77, xaxis="worst_ratio")
    assert record["params"] == {"plot_type": "worst_ratio", "std_": 0.03, "worst_ratio": 0.77}
    assert record["title"] == "Worst Sample Performance"
    data = record["data"]
    assert data.index.tolist() == list(range(30 * ROUNDS, 40 * ROUNDS))
    assert (data["noise_level"] == 0.03).all()
    assert data["Alpha"].tolist() == runner.res_index
    assert data["MSE"].tolist() == runner.std_resi_dict[0.03]


def test_typed_values_match_the_rounded_sizes_and_ratios(data):
    x, y = data
    r = Robustness(LinearRegression().fit(x, y), round_size=1, std_step=0.1, change_col=["x0"])
    r.fit(x, y)
    assert len(r.diagnose_perf_worst(0.1 * 3, xaxis="worst_ratio")["data"]) == 10
    assert len(r.diagnose_perf_worst(0.3, xaxis="worst_ratio")["data"]) == 10
    assert len(r.diagnose_perf_worst(worst_ratio=0.7)["data"]) == 5


@pytest.mark.parametrize(
    "alpha_step, worst_ratio, text",
    [
        (0.1, 0.1, "10"),
        (0.125, 0.125, "12.5"),
        (0.07, 0.07, "7.000000000000001"),
        (0.1, 1, "100"),
        (0.05, 0.15, "15"),
    ],
)
def test_worst_title_percentages(data, alpha_step, worst_ratio, text):
    x, y = data
    r = Robustness(
        LinearRegression().fit(x, y), round_size=1, alpha_step=alpha_step, change_col=["x0"]
    )
    r.fit(x, y)
    title = r.diagnose_perf_worst(worst_ratio=worst_ratio)["title"]
    assert title == text + "%-Worst Sample Performance"


@pytest.mark.parametrize("cls", [Robustness, RobustnessComp])
@pytest.mark.parametrize(
    "kwargs, message",
    [
        (
            {"xaxis": "worst_ratio"},
            r"std_=0.1 matches no noise size; available: 0.0, 0.01, 0.02, 0.03, 0.04$",
        ),
        (
            {"worst_ratio": 0.15},
            r"worst_ratio=0.15 matches no worst-sample ratio; available: "
            r"0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0$",
        ),
        (
            {"xaxis": "Noise_level"},
            r"xaxis must be \"noise_level\" or \"worst_ratio\"; got "
            r"'Noise_level'",
        ),
    ],
    ids=["no such size", "no such ratio", "unknown axis"],
)
def test_worst_sample_cut_errors(data, cls, kwargs, message):
    x, y = data
    model = LinearRegression().fit(x, y)
    r = cls(model if cls is Robustness else {"m": model}, round_size=1, change_col=["x0"])
    r.fit(x, y)
    with pytest.raises(ValueError, match=message):
        r.diagnose_perf_worst(**kwargs)


@pytest.mark.parametrize("cls", [Robustness, RobustnessComp])
@pytest.mark.parametrize("query", ["diagnose", "diagnose_perf", "diagnose_perf_worst"])
def test_queries_before_fit(cls, query):
    r = cls(LinearRegression())
    with pytest.raises(AttributeError, match="res"):
        getattr(r, query)()


def test_classifier_records_say_auc(data, labels):
    x, _ = data
    r = Robustness(LogisticRegression().fit(x, labels), round_size=1, change_col=["x0"])
    r.fit(x, labels)
    assert r.diagnose_perf()["y_label"] == "AUC"
    assert list(r.diagnose_perf()["data"].columns) == ["mse", "std"]
    assert list(r.diagnose_perf_worst()["data"].columns) == ["Alpha", "AUC", "noise_level"]


# ---------------------------------------------------------------------------------------------
# RobustnessComp


def four_models(data):
    x, y = data
    return {
        "linear": LinearRegression().fit(x, y),
        "ridge": Ridge(alpha=30.0).fit(x, y),
        "tree": DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, y),
        "mean": DummyRegressor().fit(x, y),
    }


@pytest.fixture(scope="module")
def comparison(data):
    x, y = data
    models = four_models(data)
    comp = RobustnessComp({"tree": models["tree"], "linear": models["linear"]}, round_size=ROUNDS)
    comp.fit(x, y)
    return comp


def test_fit_runs_one_robustness_per_model_with_shared_settings(data, monkeypatch):
    x, y = data
    runs = []

    class Recording(Robustness):
        def __init__(self, **kwargs):
            runs.append((self, kwargs))
            super().__init__(**kwargs)

    monkeypatch.setattr(jolttest, "Robustness", Recording)
    models = four_models(data)
    comp = RobustnessComp({"b": models["tree"], "a": models["linear"]}, round_size=2)
    default = comp.change_col
    assert comp.fit(x, y) is None
    assert [list(kw) for _, kw in runs] == [
        [
            "estimator",
            "feature_names",
            "round_size",
            "std_step",
            "alpha_step",
            "change_col",
            "numer_feature_lis",
        ]
    ] * 2
    # The runs' own tables and dictionaries are kept, not copies.
    assert comp.res_dict["b"] is runs[0][0].res
    assert comp.std_resi_dict["a"] is runs[1][0].std_resi_dict
    assert comp.res_index is runs[1][0].res_index
    np.testing.assert_array_equal(comp.feature_names, ["x0", "x1", "x2"])
    assert comp.change_col == ["x0", "x1", "x2"] and default == []
    assert RobustnessComp(None).change_col is default
    assert runs[0][1]["feature_names"] is runs[1][1]["feature_names"] is comp.feature_names
    assert runs[0][1]["change_col"] is runs[1][1]["change_col"] is comp.change_col
    assert list(comp.res_dict) == list(comp.std_resi_dict) == ["b", "a"]
    single = Robustness(models["linear"], round_size=2, feature_names=["x0", "x1", "x2"])
    single.fit(x, y)
    pd.testing.assert_frame_equal(comp.res_dict["a"], single.res)
    assert comp.res_index == single.res_index


def test_per_model_data_and_dict_subclasses(data):
    x, y = data
    models = four_models(data)
    comp = RobustnessComp(
        {"short": models["tree"], "long": models["linear"]}, round_size=1, change_col=["x0"]
    )
    comp.fit({"short": x[:30], "long": x}, {"short": y[:30], "long": y})
    np.testing.assert_array_equal(comp.feature_names, ["x0", "x1", "x2"])  # the first model's
    assert list(comp.res_dict) == ["short", "long"]
    assert len(comp.res_dict["short"]) == len(comp.res_dict["long"]) == 5
    # The names the first model's data gives name every model's columns.
    narrow = RobustnessComp(
        {"narrow": LinearRegression().fit(x[:, :2], y), "wide": models["linear"]},
        round_size=1,
        change_col=["x0"],
    )
    with pytest.raises(ValueError, match="2 names.*3 columns"):
        narrow.fit({"narrow": x[:, :2], "wide": x}, {"narrow": y, "wide": y})
    assert "res_dict" not in vars(narrow) and narrow.feature_names is None
    shared = RobustnessComp({"wide": models["linear"]}, round_size=1)
    with pytest.raises(TypeError, match="OrderedDict"):
        shared.fit(OrderedDict(wide=x), OrderedDict(wide=y))


def test_refit_with_fewer_models_and_with_none(data):
    x, y = data
    models = four_models(data)
    comp = RobustnessComp({"linear": models["linear"], "tree": models["tree"]}, round_size=1)
    comp.fit(x, y)
    comp.estimator = {"tree": models["tree"]}
    comp.fit(x, y)
    assert list(comp.res_dict) == ["tree"]
    comp.estimator = {}
    comp.fit(x, y)
    assert comp.res_dict == {} and comp.std_resi_dict == {}
    with pytest.raises(ValueError, match="no model was fitted"):
        comp.diagnose_perf()
    with pytest.raises(ValueError, match="no model was fitted"):
        comp.diagnose_perf_worst()
    fresh = RobustnessComp({})
    assert fresh.fit(x, y) is None and "res_index" not in vars(fresh)


def test_comparison_diagnose(comparison):
    out = comparison.diagnose()
    assert list(out) == ["tree", "linear"]
    assert [list(scores) for scores in out.values()] == [["std", "mse"]] * 2
    np.testing.assert_equal(
        {name: scores["mse"] for name, scores in out.items()},
        {name: comparison.res_dict[name]["mse"] for name in out},
    )


def test_comparison_score_record(comparison):
    record = comparison.diagnose_perf()
    assert list(record) == ["key", "purpose", "title", "y_label", "order", "line", "data"]
    assert record["purpose"] == "compare" and record["y_label"] == "MSE"
    data = record["data"]
    assert list(data.columns) == ["mse", "std", "Model Name"]
    assert data["Model Name"].dtype == object
    assert data.index.tolist() == list(range(10 * ROUNDS))
    assert data["Model Name"].tolist() == ["tree"] * 5 * ROUNDS + ["linear"] * 5 * ROUNDS
    # The name column is written into the stored tables themselves.
    assert (comparison.res_dict["tree"]["Model Name"] == "tree").all()
    assert isinstance(record["order"], np.ndarray) and record["order"].tolist() == [
        "tree",
        "linear",
    ]
    line = record["line"]
    assert list(line.columns) == ["_std", "Model Name", "mse"]
    # Groups by size, then by name: linear before tree, though tree comes first in "order".
    assert line["Model Name"].tolist() == ["linear", "tree"] * 5
    assert line["_std"].tolist() == [c + d for c in range(5) for d in (0.125, -0.125)]
    medians = data.groupby(["std", "Model Name"])["mse"].median()
    assert line["mse"].tolist() == medians.tolist()
    again = comparison.diagnose_perf()
    pd.testing.assert_frame_equal(again["line"], line)
    pd.testing.assert_frame_equal(again["data"], data)


@pytest.mark.parametrize(
    "count, offsets",
    [
        (1, [-0.125]),
        (2, [-0.125, 0.125]),
        (3, [-0.125, 0.0, 0.125]),
        (4, [-0.125, 0.0, 0.125, 0.125]),
    ],
)
def test_median_offsets_by_model_position(data, count, offsets):
    x, y = data
    models = dict(list(four_models(data).items())[:count])
    comp = RobustnessComp(models, round_size=1, std_step=0.2)
    comp.fit(x, y)
    offset = dict(zip(models, offsets))
    lines = [comp.diagnose_perf()["line"], comp.diagnose_perf_worst(worst_ratio=0.3)["line"]]
    assert [line["_std"].tolist() for line in lines] == [
        [c + offset[name] for c, name in zip(np.repeat(range(5), count), line["Model Name"])]
        for line in lines
    ]


def test_comparison_worst_sample_record(comparison):
    record = comparison.diagnose_perf_worst()
    assert list(record) == ["key", "purpose", "params", "y_label", "title", "order", "line", "data"]
    assert record["title"] == "10%-Worst Sample Performance"
    data = record["data"]
    assert list(data.columns) == ["Model Name", "Alpha", "MSE", "noise_level"]
    assert data.index.tolist()[: 5 * ROUNDS] == list(range(0, 50 * ROUNDS, 10))
    assert len(data) == 10 * ROUNDS and (data["Alpha"] == 0.1).all()
    assert record["order"].tolist() == ["tree", "linear"]
    line = record["line"]
    assert len(line) == 10
    assert line["_std"].tolist() == [c + d for c in range(5) for d in (0.125, -0.125)]
    by_ratio = comparison.diagnose_perf_worst(std_=0.02, xaxis="worst_ratio")
    assert by_ratio["title"] == "Worst Sample Performance"
    assert sorted(set(np.floor(by_ratio["line"]["_std"] + 0.5))) == list(range(10))
    assert (by_ratio["data"]["noise_level"] == 0.02).all() and len(by_ratio["data"]) == 20 * ROUNDS


def test_last_model_names_the_score(data, labels):
    x, y = data
    comp = RobustnessComp(
        {"reg": LinearRegression().fit(x, labels), "clf": LogisticRegression().fit(x, labels)},
        round_size=1,
    )
    comp.fit(x, labels)
    assert comp.diagnose_perf()["y_label"] == "AUC"
    worst = comp.diagnose_perf_worst()
    assert worst["y_label"] == "AUC" and "AUC" in worst["data"].columns
