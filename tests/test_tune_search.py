"""The search classes TPE and RandomSearch on their own: draws, the trial log, failed trials and
maximisation."""

import logging
import math
import warnings

import numpy as np
import optuna
import pandas as pd
import pytest
from sklearn.exceptions import FitFailedWarning

from velto.automl.random_search import RandomSearch
from velto.automl.tpe import TPE
from unchanged import leaves_unchanged

SEARCHES = [pytest.param(TPE, id="tpe"), pytest.param(RandomSearch, id="random")]


def space():
    return {
        "depth": {"Type": "integer", "Mapping": [1, 2]},
        "trees": {"Type": "integer", "Mapping": np.linspace(100, 110, 11)},
        "rate": {"Type": "continuous", "Range": [-2, 0], "Wrapper": lambda x: 10**x},
        "kind": {"Type": "integer", "Mapping": ["gini", "entropy"]},
        "half": {"Type": "integer", "Mapping": [0.5, 1.5]},
        "flag": {"Type": "integer", "Mapping": [True, False]},
        "big": {"Type": "integer", "Mapping": np.array([7, 8], dtype=np.int64)},
    }


class Recorder:
    """A trial function that keeps what it was handed and scores by a fixed rule."""

    def __init__(self, rule=lambda p: p["depth"] + p["rate"]):
        self.calls = []
        self.rule = rule

    def __call__(self, parameters):
        self.calls.append(parameters)
        return self.rule(parameters), 0.25


def run(cls, config=None, max_runs=8, random_state=0, trial=None, **kw):
    search = cls(
        config=config if config is not None else space(),
        max_runs=max_runs,
        random_state=random_state,
        **kw,
    )
    trial = trial or Recorder()
    assert search.fmax(trial) is None
    return search, trial


@pytest.mark.parametrize("cls", SEARCHES)
def test_a_seed_repeats_its_trials_and_another_seed_differs(cls):
    first, _ = run(cls, random_state=3)
    again, _ = run(cls, random_state=3)
    other, _ = run(cls, random_state=4)
    pd.testing.assert_frame_equal(first.logs.drop(columns="Time"), again.logs.drop(columns="Time"))
    assert not first.logs["rate"].equals(other.logs["rate"])


@pytest.mark.parametrize("cls", SEARCHES)
def test_every_trial_gets_every_key_in_order_with_whole_draws_as_int(cls):
    search, trial = run(cls, max_runs=12)
    assert len(trial.calls) == 12
    calls = trial.calls
    assert {type(p) for p in calls} == {dict}
    assert {tuple(p) for p in calls} == {tuple(space())}
    # the types each key is drawn as, across every trial
    assert {k: {type(p[k]) for p in calls} for k in space() if k != "kind"} == {
        "depth": {int},
        "trees": {int},
        "big": {int},
        "rate": {float},
        "half": {float},
        "flag": {bool},
    }
    assert {p["depth"] for p in calls} <= {1, 2} and {p["big"] for p in calls} <= {7, 8}
    assert all(100 <= p["trees"] <= 110 and 0.01 <= p["rate"] <= 1 for p in calls)
    assert {p["half"] for p in calls} <= {0.5, 1.5}
    assert {p["kind"] for p in calls} <= {"gini", "entropy"}
    # Both values of a two-value grid are reached in 12 draws.
    assert {p["depth"] for p in trial.calls} == {1, 2}


@pytest.mark.parametrize("cls", SEARCHES)
def test_logs_hold_the_handed_values_then_score_and_time(cls):
    search, trial = run(cls, max_runs=5)
    logs = search.logs
    assert search.para_names == list(space())
    assert list(logs.columns) == list(space()) + ["Score", "Time"]
    assert isinstance(logs.index, pd.RangeIndex) and list(logs.index) == [0, 1, 2, 3, 4]
    assert logs["depth"].dtype == np.int64 and logs["trees"].dtype == np.int64
    assert logs["Score"].dtype == np.float64 and logs["Time"].dtype == np.float64
    assert [logs.loc[row, list(space())].tolist() for row in range(len(trial.calls))] == [
        list(p.values()) for p in trial.calls
    ]
    assert logs["Score"].tolist() == [p["depth"] + p["rate"] for p in trial.calls]
    assert logs["Time"].tolist() == [0.25] * len(trial.calls)
    assert search.failures == {}


@pytest.mark.parametrize("cls", SEARCHES)
def test_a_column_with_none_or_text_keeps_the_values_the_trials_used(cls):
    config = {
        "depth": {"Type": "integer", "Mapping": [None, 2]},
        "kind": {"Type": "integer", "Mapping": ["gini", None]},
        "rate": {
            "Type": "continuous",
            "Range": [0, 1],
            "Wrapper": lambda x: None if x < 0.5 else x,
        },
        "trees": {"Type": "integer", "Mapping": np.array([7, 8], dtype=np.int64)},
    }
    search, trial = run(
        cls, config=config, max_runs=12, random_state=3, trial=Recorder(lambda p: 1.0)
    )
    logs = search.logs
    assert [logs[name].dtype for name in config] == [object, object, object, np.int64]
    names = ("depth", "kind", "rate")
    assert {n: logs[n].tolist() for n in names} == {n: [p[n] for p in trial.calls] for n in names}
    assert {n: {type(v) for v in logs[n]} for n in names} == {
        n: {type(p[n]) for p in trial.calls} for n in names
    }
    # Both values of every two-value entry are reached, None among them.
    assert {p["depth"] for p in trial.calls} == {None, 2}
    assert {p["kind"] for p in trial.calls} == {"gini", None}
    assert None in logs["rate"].tolist()


def failing_trial(parameters):
    if parameters["depth"] == 2:
        raise ValueError("Invalid parameter 'depth'")
    if parameters["kind"] == "gini":
        warnings.warn("an unrelated warning", UserWarning)
        warnings.warn("\n5 fits failed out of a total of 5.", FitFailedWarning)
        return np.float64(np.nan), 0.5
    if parameters["rate"] < 0.1:
        return float("nan"), 0.5
    return 1.0, 0.5


@pytest.mark.parametrize("cls", SEARCHES)
def test_failed_trials_keep_their_parameters_and_the_search_runs_to_its_budget(cls):
    search, _ = run(cls, max_runs=20, trial=failing_trial)
    logs = search.logs
    assert len(logs) == 20
    raised = logs["depth"] == 2
    warned = ~raised & (logs["kind"] == "gini")
    silent = ~raised & ~warned & (logs["rate"] < 0.1)
    assert raised.any() and warned.any() and (~raised & ~warned & ~silent).any()
    assert logs.loc[raised, ["Score", "Time"]].isna().all().all()
    assert logs.loc[warned | silent, "Score"].isna().all()
    assert (logs.loc[warned | silent, "Time"] == 0.5).all()
    assert (logs.loc[~raised & ~warned & ~silent, "Score"] == 1.0).all()
    expected = {int(i): "ValueError: Invalid parameter 'depth'" for i in logs.index[raised]}
    expected.update(
        {
            int(i): "FitFailedWarning: \n5 fits failed out of a total of 5."
            for i in logs.index[warned]
        }
    )
    assert search.failures == expected


def test_a_scoring_failure_warning_names_the_nan_trial():
    def trial(parameters):
        warnings.warn("Scoring failed. The score on this train-test partition ...", UserWarning)
        return float("nan"), 0.1

    search, _ = run(TPE, max_runs=2, trial=trial)
    assert search.failures == {
        0: "UserWarning: Scoring failed. The score on this train-test partition ...",
        1: search.failures[0],
    }


def test_tpe_maximises_the_first_element():
    # The score grows with x: a maximising search moves its later draws to the top of the range.
    target = {"x": {"Type": "continuous", "Range": [0, 10], "Wrapper": lambda u: u}}
    search, _ = run(TPE, config=target, max_runs=40, trial=Recorder(rule=lambda p: p["x"]))
    x = search.logs["x"].to_numpy()
    assert np.mean(x[20:]) > 7.5 > np.mean(x[:10])
    assert search.logs["Score"].idxmax() == int(np.argmax(x))


class StoppedAtTheFourth:
    """A trial whose fourth call raises `stop` or, for "malformed", returns no result."""

    def __init__(self, stop):
        self.stop = stop
        self.count = 0

    def __call__(self, parameters):
        self.count += 1
        if self.count < 4:
            return 1.0, 0.1
        if self.stop == "malformed":
            return None
        raise self.stop()


@pytest.mark.parametrize(
    "stop, error",
    [(KeyboardInterrupt, KeyboardInterrupt), ("malformed", TypeError)],
    ids=["interrupt", "malformed-result"],
)
def test_a_stopped_search_stores_nothing(stop, error):
    trial = StoppedAtTheFourth(stop)
    search = TPE(config=space(), max_runs=10, random_state=0)
    with leaves_unchanged(search, error):
        search.fmax(trial)
    assert trial.count == 4


def test_warnings_inside_a_trial_are_dropped_even_under_an_error_filter():
    def trial(parameters):
        warnings.warn("model warning", RuntimeWarning)
        return 2.0, 0.1

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        search, _ = run(TPE, max_runs=2, trial=trial)
    assert search.logs["Score"].tolist() == [2.0, 2.0]


def test_verbose_prints_one_line_per_trial_and_optuna_stays_quiet(capsys, caplog):
    optuna.logging.set_verbosity(optuna.logging.INFO)
    try:
        with caplog.at_level(logging.INFO, logger="optuna"):
            run(RandomSearch, max_runs=3, verbose=True)
            run(TPE, max_runs=2)
        assert optuna.logging.get_verbosity() == optuna.logging.INFO
    finally:
        optuna.logging.set_verbosity(optuna.logging.INFO)
    lines = capsys.readouterr().out.splitlines()
    assert [line.split()[:2] for line in lines] == [["trial", "0"], ["trial", "1"], ["trial", "2"]]
    assert not [r for r in caplog.records if r.name.startswith("optuna")]


def test_zero_runs_leave_an_empty_log_with_the_columns():
    search, trial = run(RandomSearch, max_runs=0, n_jobs=4)
    assert trial.calls == [] and search.n_jobs == 4
    assert list(search.logs.columns) == list(space()) + ["Score", "Time"]
    assert len(search.logs) == 0 and search.logs["Score"].dtype == np.float64


def test_arguments_are_stored_under_their_own_names():
    config = space()
    search = RandomSearch(config, 5, 2, 7, True)
    assert search.__dict__ == {
        "config": config,
        "max_runs": 5,
        "n_jobs": 2,
        "random_state": 7,
        "verbose": True,
    }
    assert search.config is config
    assert TPE(config, 5).__dict__ == {
        "config": config,
        "max_runs": 5,
        "random_state": None,
        "verbose": False,
    }
    assert math.isnan(run(TPE, max_runs=1, trial=lambda p: (float("nan"), 1))[0].logs["Score"][0])
