"""Robustness.fit: the noise run against a sequential numpy transcription, its threads and copies,
and what a failing run leaves."""

import functools
import os
import threading
import warnings
import weakref

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, roc_auc_score
from sklearn.tree import DecisionTreeRegressor

from velto.diagnoser import jolttest
from velto.diagnoser.jolttest import Robustness
from velto.diagnoser.sturdix import SturdixSingle
from unchanged import leaves_unchanged

from jolttest_reference import noise_run
from model_stubs import Returns
from child_process import run_child

NAMES = ["a", "b", "c", "d"]


def make_case(kind, rows=150):
    rng = np.random.default_rng(5)
    x = rng.normal(size=(rows, 4))
    if kind == "integer x":
        x = np.round(3 * x).astype(np.int64)
        y = x @ [1.0, 2.0, -1.0, 0.5] + rng.normal(size=rows)
        return LinearRegression().fit(x, y), x, y
    if kind == "binary":
        y = (x[:, 0] - x[:, 2] + rng.normal(size=rows) > 0).astype(int)
        return LogisticRegression().fit(x, y), x, y
    if kind == "three classes":
        y = np.digitize(x[:, 1] + rng.normal(scale=0.5, size=rows), [-0.5, 0.5])
        return LogisticRegression().fit(x, y), x, y
    y = x @ [1.0, -2.0, 0.5, 3.0] + rng.normal(scale=0.3, size=rows)
    return DecisionTreeRegressor(max_depth=5, random_state=0).fit(x, y), x, y


def assert_same_run(runner, expected):
    score, base, res, resi, resi_p, res_index = expected
    if isinstance(score, functools.partial):
        assert runner.score.func is jolttest.roc_auc_score
        assert runner.score.keywords.keys() == score.keywords.keys()
        np.testing.assert_array_equal(runner.score.keywords["labels"], score.keywords["labels"])
    else:
        assert runner.score is score
    assert runner.base == base
    pd.testing.assert_frame_equal(runner.res, res, check_exact=True)
    assert list(runner.std_resi_dict) == list(resi)
    for key in resi:
        np.testing.assert_array_equal(runner.std_resi_dict[key], resi[key])
        np.testing.assert_array_equal(runner.std_resi_p[key], resi_p[key])
    assert runner.res_index == res_index
    assert all(type(v) is np.float64 for v in list(runner.std_resi_dict) + runner.res_index)


@pytest.mark.parametrize(
    "kind, change_col",
    [
        ("regressor", ["b", "d", "b"]),
        ("integer x", ["a", "c"]),
        ("binary", ["a", "c"]),
        ("three classes", ["b"]),
        ("regressor", []),
    ],
    ids=["duplicated name", "integer x", "binary", "three classes", "default change_col"],
)
def test_fit_equals_the_sequential_numpy_steps(kind, change_col):
    model, x, y = make_case(kind)
    runner = Robustness(
        model, feature_names=NAMES, round_size=3, std_step=0.2, change_col=change_col
    )
    runner.fit(x, y)
    expected = noise_run(
        model,
        x,
        y,
        change_col or NAMES,
        runner.feature_names,
        round_size=3,
        std_step=0.2,
        sturdix=SturdixSingle,
    )
    assert_same_run(runner, expected)
    # Size 0 adds nothing: those copies score exactly as the data itself.
    assert (runner.res["mse"][:3] == runner.base).all()
    runner.fit(x, y)
    assert_same_run(runner, expected)


def test_an_empty_change_col_perturbs_every_feature_and_stays_empty():
    model, x, y = make_case("regressor")
    given = []
    runner = Robustness(model, feature_names=NAMES, round_size=3, std_step=0.2, change_col=given)
    runner.fit(x, y)
    assert runner.change_col == NAMES and given == []


def test_defaults_names_and_keys():
    _, x, y = make_case("regressor", rows=40)
    model = LinearRegression().fit(x[:, :3], y)
    runner = Robustness(model, round_size=1, std_step=0.1, alpha_step=0.1)
    runner.fit(x[:, :3], y)
    np.testing.assert_array_equal(runner.feature_names, ["x0", "x1", "x2"])
    assert runner.change_col == ["x0", "x1", "x2"]
    assert Robustness.__init__.__defaults__[4] == []  # the shared default is left empty
    assert list(runner.std_resi_dict) == [0.0, 0.1, 0.2, 0.3, 0.4]  # 0.1 * 3 rounds to 0.3
    assert runner.res["std"].tolist() == [0.0, 0.1, 0.2, 0.3, 0.4]
    assert runner.res_index == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
    assert list(runner.res.columns) == ["mse", "std"] and (runner.res.dtypes == np.float64).all()
    assert runner.fit(x[:, :3], y) is None


def test_frames_series_and_column_labels_give_the_array_result():
    model, x, y = make_case("regressor")
    frame = pd.DataFrame(x, columns=NAMES, index=np.arange(150)[::-1])
    # A model fitted on a frame warns (an error here) when it is handed a bare array: the run
    # hands it frames.
    on_frame = DecisionTreeRegressor(max_depth=5, random_state=0).fit(frame, y)
    frames = Robustness(on_frame, feature_names=NAMES, round_size=2, change_col=["a", "c"])
    frames.fit(frame, pd.Series(y, index=frame.index))
    arrays = Robustness(on_frame, feature_names=NAMES, round_size=2, change_col=["a", "c"])
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "X does not have valid feature names", UserWarning)
        arrays.fit(x, y)
    pd.testing.assert_frame_equal(frames.res, arrays.res, check_exact=True)
    column = Robustness(model, feature_names=NAMES, round_size=2, change_col=["a", "c"])
    column.fit(x, y[:, None])
    plain = Robustness(model, feature_names=NAMES, round_size=2, change_col=["a", "c"])
    plain.fit(x, y)
    pd.testing.assert_frame_equal(column.res, plain.res, check_exact=True)


def fitted_with_names(cls, names, change_col):
    _, x, y = make_case("regressor", rows=40)
    frame = pd.DataFrame(x, columns=NAMES)
    model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(frame, y)
    settings = dict(feature_names=names, round_size=2, change_col=change_col)
    if cls == "Robustness":
        runner = Robustness(model, **settings)
        runner.fit(frame, y)
        return runner.res, runner.change_col
    comp = jolttest.RobustnessComp({"m": model}, **settings)
    comp.fit(frame, y)
    return comp.res_dict["m"], comp.change_col


# Names that compare element by element with a name, as an array does, give each name its
# position; the frame's own labels (`frame.columns`) are the common case.
@pytest.mark.parametrize("change_col", [["d", "b"], []], ids=["two names", "every feature"])
@pytest.mark.parametrize(
    "names_of",
    [np.array, pd.Index, lambda names: pd.Series(names, index=[7, 6, 5, 4])],
    ids=["array", "pandas Index", "pandas Series"],
)
@pytest.mark.parametrize("cls", ["Robustness", "RobustnessComp"])
def test_names_that_compare_by_element_give_the_list_result(cls, names_of, change_col):
    res, kept = fitted_with_names(cls, names_of(NAMES), list(change_col))
    expected, expected_kept = fitted_with_names(cls, NAMES, list(change_col))
    pd.testing.assert_frame_equal(res, expected, check_exact=True)
    assert kept == expected_kept == (change_col or NAMES)


@pytest.mark.parametrize(
    "as_objects",
    [
        lambda y: y.astype(object),
        lambda y: pd.DataFrame({"target": y.astype(object)}),
    ],
    ids=["object array", "object (n, 1) frame"],
)
@pytest.mark.parametrize("kind", ["binary", "three classes"])
def test_class_labels_held_as_objects_give_the_integer_result(kind, as_objects):
    # A label column read from a frame of mixed types holds its numbers as objects.
    model, x, y = make_case(kind)
    settings = dict(feature_names=NAMES, round_size=2, change_col=["a", "c"])
    objects = Robustness(model, **settings)
    objects.fit(x, as_objects(y))
    integers = Robustness(model, **settings)
    integers.fit(x, y)
    assert objects.base == integers.base
    pd.testing.assert_frame_equal(objects.res, integers.res, check_exact=True)
    for key, scores in integers.std_resi_dict.items():
        np.testing.assert_array_equal(objects.std_resi_dict[key], scores)


class TrackingSturdix:
    """Keeps weak references to the copies it is handed and writes into them."""

    lock = threading.Lock()

    def __init__(self, estimator, feature_names=None):
        self.estimator = estimator

    def fit_for_robust(self, x, y):
        cls = type(self)
        with cls.lock:
            cls.copies.append(weakref.ref(x))
            cls.peak = max(cls.peak, sum(r() is not None for r in cls.copies))
            cls.threads.add(threading.get_ident())
        x[:, 0] = 1e6
        self.p = np.zeros(len(x))
        return [0.0] * 10


def test_copies_live_one_per_worker_and_writing_into_them_leaves_x(monkeypatch):
    monkeypatch.setattr(TrackingSturdix, "copies", [], raising=False)
    monkeypatch.setattr(TrackingSturdix, "peak", 0, raising=False)
    monkeypatch.setattr(TrackingSturdix, "threads", set(), raising=False)
    monkeypatch.setattr(jolttest, "SturdixSingle", TrackingSturdix)
    model, x, y = make_case("regressor")
    before = x.copy()
    runner = Robustness(model, feature_names=NAMES, round_size=10, change_col=["b"])
    runner.fit(x, y)
    # One worker per CPU the process may run on (its affinity mask), five at most.
    workers = min(5, len(os.sched_getaffinity(0)))
    assert len(TrackingSturdix.copies) == 50
    assert 1 <= TrackingSturdix.peak <= workers
    assert len(TrackingSturdix.threads) == workers
    assert all(r() is None for r in TrackingSturdix.copies)
    np.testing.assert_array_equal(x, before)
    # The score sees the copy after SturdixSingle wrote into it: the run reads nothing back
    # from x itself.
    assert (runner.res["mse"] != runner.base).all()


def fitted_runner():
    model, x, y = make_case("regressor", rows=60)
    runner = Robustness(model, feature_names=NAMES, round_size=2, change_col=["a"])
    runner.fit(x, y)
    return runner, x, y


class Boom(Exception):
    pass


def failing_predict(model):
    calls = {"n": 0}
    lock = threading.Lock()
    original = model.predict

    def predict(data):
        with lock:
            calls["n"] += 1
            if calls["n"] == 7:  # inside the noise run, on whichever worker gets there
                raise Boom("seventh prediction")
        return original(data)

    return predict


class NineScores:
    def __init__(self, estimator, feature_names=None):
        pass

    def fit_for_robust(self, x, y):
        self.p = None
        return [0.0] * 9


@pytest.mark.parametrize(
    "change, error, message",
    [
        (
            lambda r, m: m.setattr(jolttest, "SturdixSingle", NineScores),
            ValueError,
            "returned 9 values",
        ),
        (
            lambda r, m: m.setattr(r.estimator, "predict", failing_predict(r.estimator)),
            Boom,
            "seventh prediction",
        ),
    ],
    ids=["nine scores", "model error in a worker"],
)
def test_a_failing_run_stores_nothing_of_the_run(monkeypatch, change, error, message):
    runner, x, y = fitted_runner()
    change(runner, monkeypatch)
    with leaves_unchanged(runner, error, message):
        runner.fit(x, y)
    assert runner.base == mean_squared_error(y, runner.estimator.predict(x))


CTRL_C_CHILD = """
    import os
    import signal
    import threading
    import time

    import numpy as np
    from sklearn.linear_model import LinearRegression
    from velto.diagnoser.jolttest import Robustness

    class Slow(LinearRegression):
        \"\"\"Counts its predictions; once asked to, takes `pause` seconds for each off the main
        thread, so that whatever share of the work the calling thread has is done first.\"\"\"

        pause = 0.0
        calls = main_calls = 0
        lock = threading.Lock()
        working = threading.Event()

        def predict(self, x):
            main = threading.current_thread() is threading.main_thread()
            with Slow.lock:
                Slow.calls += 1
                Slow.main_calls += main
            if not main:
                Slow.working.set()
                time.sleep(Slow.pause)
            return super().predict(x)

    rng = np.random.default_rng(5)
    x = rng.normal(size=(60, 4))
    y = x @ [1.0, -2.0, 0.5, 3.0]
    runner = Robustness(Slow().fit(x, y), feature_names=list("abcd"), round_size=2,
                        change_col=["a"])
    runner.fit(x, y)
    runner.round_size = 40  # 401 predictions, those of the workers 0.05 s each
    state = dict(vars(runner))
    Slow.pause, Slow.calls = 0.05, 0
    Slow.working.clear()

    def ctrl_c():
        # From another thread, as a terminal's Ctrl-C reaches the process, once the workers
        # predict and the calling thread has stopped predicting.
        Slow.working.wait()
        seen = -1
        while seen != Slow.main_calls:
            seen = Slow.main_calls
            time.sleep(0.2)
        os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=ctrl_c)
    sender.start()
    try:
        runner.fit(x, y)
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    sender.join()
    unchanged = list(vars(runner)) == list(state) and all(
        vars(runner)[name] is value for name, value in state.items())
    print(outcome, unchanged, Slow.calls < 200)
"""


def test_ctrl_c_while_the_model_predicts_ends_fit_within_a_few_predictions():
    # The calling thread waits for the workers; an interrupt stops them after their current
    # prediction, and fit raises it with the object as it was.
    done = run_child(CTRL_C_CHILD)
    assert (done.returncode, done.stdout, done.stderr) == (0, "KeyboardInterrupt True True\n", "")


@pytest.mark.parametrize(
    "setting, value, error, message",
    [
        ("round_size", 0, ValueError, "round_size must be between 1 and 4294967296; got 0"),
        ("round_size", 2.5, TypeError, "round_size must be an integer; got 2.5"),
        ("std_step", -0.01, ValueError, "std_step must be a non-negative number.*got -0.01"),
        ("std_step", -0.0, ValueError, "std_step must be a non-negative number.*got -0.0"),
    ],
    ids=["round_size 0", "round_size float", "negative step", "negative zero step"],
)
def test_a_bad_setting_is_refused_before_anything_changes(setting, value, error, message):
    runner, x, y = fitted_runner()
    setattr(runner, setting, value)
    before = dict(vars(runner))
    with pytest.raises(error, match=message):
        runner.fit(x, y)
    assert vars(runner) == before


def first_three(x):
    return x[:, :3]


def labelled(*labels):
    return lambda x: pd.DataFrame(x, columns=list(labels))


@pytest.mark.parametrize(
    "settings, x_of, error, message",
    [
        ({"estimator": object()}, np.asarray, TypeError, "regressor or a classifier; got object"),
        (
            {"change_col": ["a", "zz"]},
            np.asarray,
            IndexError,
            r"^change_col: 'zz' is not in feature_names \['a', 'b', 'c', 'd'\]$",
        ),
        (
            {"feature_names": ("a", "b", "c", "d"), "change_col": ["a"]},
            np.asarray,
            IndexError,
            "'a' is not in feature_names",
        ),
        # Every feature is asked for: the message blames no name the caller did not give.
        (
            {"feature_names": ("a", "b", "c", "d"), "change_col": []},
            np.asarray,
            IndexError,
            r"^change_col is empty, so noise is added to every feature, but feature_names, a "
            r"tuple, compares as one value and names no column; give the constructor",
        ),
        ({"change_col": ["d"]}, first_three, ValueError, "4 names .* but the data has 3 columns"),
        # A frame's columns are read by position: its labels must not name other columns.
        (
            {},
            labelled("b", "a", "c", "d"),
            ValueError,
            r"^the columns of x come in another order than feature_names: 'a' is name 0 of "
            r"feature_names but column 1 of x \(feature_names: \['a', 'b', 'c', 'd'\]; columns "
            r"of x: \['b', 'a', 'c', 'd'\]\)",
        ),
        (
            {"feature_names": None, "change_col": ["c"]},
            labelled("a", "b", "c", "d"),
            IndexError,
            r"^change_col: 'c' is not in feature_names \['x0', 'x1', 'x2', 'x3'\]; feature_names "
            r"were not given, so the names are x0, x1, \.\.\.: pass feature_names to use the "
            r"column labels of x$",
        ),
        # A repeated label is the name of another column at one of its positions.
        (
            {},
            labelled("a", "b", "c", "a"),
            ValueError,
            r"^the columns of x come in another order than feature_names: 'a' is name 0 of "
            r"feature_names but column 3 of x",
        ),
        # Without names the defaults are read against the labels, and the message says so.
        (
            {"feature_names": None, "change_col": []},
            labelled("x1", "x2", "x3", "x4"),
            ValueError,
            r"^feature_names were not given, so the names are x0, x1, \.\.\., and the columns of "
            r"x are labelled otherwise: 'x1' is name 1 but labels column 0 of x \(names: \['x0', "
            r"'x1', 'x2', 'x3'\]; columns of x: \['x1', 'x2', 'x3', 'x4'\]\); columns are read by "
            r"position: pass feature_names to use the column labels of x$",
        ),
    ],
    ids=[
        "neither kind",
        "unknown name",
        "names as a tuple",
        "names as a tuple, every feature",
        "name beyond x's columns",
        "frame in another order",
        "frame label without names",
        "frame repeating a name",
        "frame labels shifted without names",
    ],
)
def test_errors_before_the_run(settings, x_of, error, message):
    _, x, y = make_case("regressor", rows=30)
    model = LinearRegression().fit(np.asarray(x_of(x)), y)
    options = {"estimator": model, "feature_names": NAMES, "round_size": 2, "change_col": ["a"]}
    options.update(settings)
    runner = Robustness(**options)
    with pytest.raises(error, match=message):
        runner.fit(x_of(x), y)
    assert {"res", "std_resi_dict", "score"}.isdisjoint(vars(runner))


def test_mismatched_rows_fail_before_anything_is_stored():
    model, x, y = make_case("regressor", rows=30)
    runner = Robustness(model)
    with pytest.raises(ValueError, match=r"\[30, 29\] \(x: 30, y: 29\)"):
        runner.fit(x, y[:-1])
    assert runner.feature_names is None and "score" not in vars(runner)


def test_classifier_scores_are_auc_of_the_last_column():
    model, x, y = make_case("binary")
    runner = Robustness(model, feature_names=NAMES, round_size=2, change_col=["a"])
    runner.fit(x, y)
    assert runner.score is jolttest.roc_auc_score
    assert runner.base == roc_auc_score(y, model.predict_proba(x)[:, -1])
    assert runner.res["mse"].between(0, 1).all()


def test_ctrl_c_ends_the_run(monkeypatch):
    import _thread

    runner, x, y = fitted_runner()
    original = runner.estimator.predict
    calls = {"n": 0}

    def predict(data):
        calls["n"] += 1
        if calls["n"] == 5:
            _thread.interrupt_main()  # what Ctrl-C does, from whichever thread predicts
        return original(data)

    monkeypatch.setattr(runner.estimator, "predict", predict)
    runner.round_size = 10
    with leaves_unchanged(runner, KeyboardInterrupt):
        runner.fit(x, y)


def diabetes_with_a_category():
    from sklearn.datasets import load_diabetes

    x, y = load_diabetes(return_X_y=True, as_frame=True, scaled=False)
    x = x.iloc[:200].copy()
    x["sex"] = x["sex"].astype("category")
    return x, y.iloc[:200]


@pytest.mark.parametrize("cls", ["Robustness", "RobustnessComp"])
def test_a_frame_with_a_category_column_keeps_its_dtypes_in_every_copy(cls, monkeypatch):
    import lightgbm

    x, y = diabetes_with_a_category()
    model = lightgbm.LGBMRegressor(n_estimators=20, verbose=-1).fit(x, y)
    seen = []
    original = model.predict

    def predict(data):
        seen.append((type(data), dict(data.dtypes), data.index))
        return original(data)

    monkeypatch.setattr(model, "predict", predict)
    settings = dict(feature_names=list(x.columns), round_size=2, change_col=["age", "bmi"])
    if cls == "Robustness":
        runner = Robustness(model, **settings)
    else:
        runner = jolttest.RobustnessComp({"lgbm": model}, **settings)
    runner.fit(x, y)
    expected = dict(x.dtypes, age=np.dtype(np.float64), bmi=np.dtype(np.float64))
    assert len(seen) == 1 + 2 * 5 * 2  # the clean data; per copy, the score and the worst samples
    assert all(t is pd.DataFrame and d == expected and i.equals(x.index) for t, d, i in seen[1:])
    # The noise on the perturbed columns is the float array's.
    as_floats = x.astype({"sex": np.float64})
    res = runner.res if cls == "Robustness" else runner.res_dict["lgbm"]
    plain = Robustness(
        DecisionTreeRegressor(random_state=0).fit(as_floats.to_numpy(), y), **settings
    )
    framed = Robustness(
        DecisionTreeRegressor(random_state=0).fit(as_floats.to_numpy(), y), **settings
    )
    plain.fit(as_floats.to_numpy(), y)
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "X has feature names", UserWarning)
        framed.fit(x.astype({"age": np.float64}), y)
    pd.testing.assert_frame_equal(framed.res, plain.res, check_exact=True)
    assert res.shape == (10, 2)


@pytest.mark.parametrize(
    "dates, change_col, message",
    [
        (False, ["age", "sex"], "change_col name 'sex' is column 1 of x, of dtype category"),
        (True, ["age"], "got DataFrame whose column 'when' \\(position 10\\) has dtype datetime64"),
        # An empty change_col means every feature: the message says so, not "change_col name".
        (
            False,
            [],
            "change_col is empty, so noise is added to every feature, but 'sex' is column 1",
        ),
    ],
    ids=["category", "dates", "every feature"],
)
@pytest.mark.parametrize("cls", ["Robustness", "RobustnessComp"])
def test_a_change_col_that_is_no_number_is_refused_before_any_model_call(
    cls, dates, change_col, message
):
    x, y = diabetes_with_a_category()
    if dates:
        x["when"] = pd.Timestamp("2020-01-01")
    model = Returns(lambda v: np.zeros(len(v)))
    model.predict = lambda data: pytest.fail("the model was called")
    settings = dict(feature_names=list(x.columns), round_size=2, change_col=change_col)
    runner = (
        Robustness(model, **settings)
        if cls == "Robustness"
        else jolttest.RobustnessComp({"m": model}, **settings)
    )
    with pytest.raises(TypeError, match=message):
        runner.fit(x, y)
