"""AdaptiveConformalClassifier: prediction sets from probability tables and their statistics,
compared with known answers and the numpy transcription."""

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin

from velto.diagnoser import trustband

import trustband_reference as ref
from child_process import run_child


class Tables(ClassifierMixin, BaseEstimator):
    """predict_proba returns the table stored under the value of the first feature of the first
    row: 0 for the calibration rows, 1 for the test rows."""

    def __init__(self, calib, test, classes=None):
        self.calib, self.test = calib, test
        if classes is not None:
            self.classes_ = np.asarray(classes)

    def predict_proba(self, x):
        return self.calib if np.asarray(x)[0, 0] == 0 else self.test


def fit(calib, calib_y, test, test_y, alpha=0.1, classes=None):
    c = trustband.AdaptiveConformalClassifier(alpha)
    c.fit(
        Tables(np.asarray(calib), np.asarray(test), classes),
        None,
        None,
        np.ones((len(test), 1)),
        test_y,
        np.zeros((len(calib), 1)),
        calib_y,
    )
    return c


@pytest.fixture
def known():
    """Ten calibration rows [0.9, 0.1] of class 0 give q 0.9."""
    test = [[0.95, 0.05], [0.6, 0.4], [0.3, 0.7], [0.5, 0.5]]
    return fit(np.tile([0.9, 0.1], (10, 1)), np.zeros(10), test, [0, 0, 1, 1])


def test_known_sets_and_statistics(known):
    c = known
    assert c.q == 0.9 and c.max_test == 0.95 and c.diagnosed == 0
    assert c.test_class == [[0], [0, 1], [0, 1], [0, 1]]
    np.testing.assert_array_equal(c.test_sorted_index[3], [1, 0])  # tie: higher position first
    assert c.test_sorted_index.dtype == np.intp
    record = c.diagnose_perf()
    assert list(record) == ["key", "data", "hue_order", "number of class", "sample count"]
    assert (c.coverage, c.width, c.diagnosed) == (1.0, 0.375, 1)
    assert record["data"].values.tolist() == [[0, "{0}", 1], [0, "{0, 1}", 1], [1, "{0, 1}", 2]]
    assert record["data"]["Pred"].dtype == object
    assert record["hue_order"] == ["{0}", "{0, 1}"]
    np.testing.assert_array_equal(record["number of class"], [1, 2])
    np.testing.assert_array_equal(record["sample count"], [1, 3])
    assert c.label_list == [[0], [0, 1]]
    assert c.class_conf == {0: {"[0]": 1, "[0, 1]": 1}, 1: {"[0, 1]": 2}}
    assert c.diagnose_result() == {
        "key": "reliability_result",
        "title": "Results:",
        "coverage": "Empirical Coverage: 1.0",
        "bandwidth": "Average Bandwidth: 0.375",
    }
    assert list(vars(c)) == [
        "alpha",
        "diagnosed",
        "max_test",
        "test_class",
        "test_y",
        "test_sorted_index",
        "test_sorted_value",
        "q",
        "label_list",
        "coverage",
        "width",
        "class_conf",
    ]


def test_threshold_above_every_probability_gives_every_class(rng):
    # Class 0 ranked last in every calibration row: each score is 1.
    c = fit(
        np.tile([0.2, 0.3, 0.5], (10, 1)),
        np.zeros(10),
        [[0.4, 0.35, 0.25], [0.2, 0.3, 0.5]],
        [0, 2],
    )
    assert c.q >= c.max_test
    assert c.test_class == [[0, 1, 2], [0, 1, 2]]
    assert c.test_class[0] is not c.test_class[1]
    record = c.diagnose_perf()
    assert c.label_list == ["[0, 1, 2]"]
    assert c.width == 1 - 1 / 3 and c.coverage == 1.0
    assert record["data"].values.tolist() == [[0, "{0, 1, 2}", 1], [2, "{0, 1, 2}", 1]]
    assert record["hue_order"] == ["{0, 1, 2}"]


@pytest.mark.parametrize(
    "calib, calib_y, test, expected",
    [
        # [0.5, 0.5] ranks class 1 first; with q 0.5 its set is [1].
        ([[0.5, 0.5]] * 9, [1] * 9, [[0.5, 0.5], [0.8, 0.2]], [[1], [0]]),
        # q 0.9: a running sum equal to q reaches it; [1, 0] is written [0, 1].
        ([[0.9, 0.1]] * 9, [0] * 9, [[0.5, 0.5], [0.9, 0.1], [0.95, 0.05]], [[0, 1], [0], [0]]),
        # Three classes, q 0.8: a set stops where the running sum reaches q, in probability
        # order, except that the pair 1, 0 is written [0, 1].
        (
            [[0.5, 0.3, 0.2]] * 9,
            [1] * 9,
            [[0.3, 0.5, 0.2], [0.3, 0.1, 0.6], [0.9, 0.05, 0.05], [0.35, 0.4, 0.25]],
            [[0, 1], [2, 0], [0], [1, 0, 2]],
        ),
        # q 0.9: a row whose probabilities never add up to q gets its whole ordered row.
        ([[0.6, 0.3, 0.1]] * 9, [1] * 9, [[0.3, 0.2, 0.1], [0.95, 0.03, 0.02]], [[0, 1, 2], [0]]),
    ],
    ids=["tie-order", "sum-equal-to-q", "three-classes", "never-reaches-q"],
)
def test_set_rules(calib, calib_y, test, expected):
    c = fit(calib, calib_y, test, [0] * len(test), classes=range(len(test[0])))
    assert c.q < c.max_test
    assert c.test_class == expected


@pytest.mark.parametrize(
    "classes, low, high",
    [(None, 1, 2), ([1, 2], 1, 2), (None, False, True), ([False, True], False, True)],
    ids=["shift", "classes_", "shift-bool", "classes_-bool"],
)
def test_labels_become_class_positions(classes, low, high):
    # The labels of a two-class model are positions 0 and 1, in calibration and test alike.
    c = fit(
        np.tile([0.3, 0.7], (10, 1)),
        np.array([high] * 9 + [low]),
        [[0.8, 0.2], [0.1, 0.9]],
        np.array([low, high]),
        classes=classes,
    )
    np.testing.assert_array_equal(c.test_y, [0, 1])
    assert c.test_y.dtype == np.int64
    c.diagnose_perf()
    assert c.coverage == 1.0


@pytest.mark.parametrize(
    "calib_y, test_y, classes, match",
    [
        ([0] * 9 + [3], [0, 1], None, "calib_y holds labels whose class position"),
        ([0] * 10, [0, 5], None, "test_y holds labels whose class position"),
        ([0] * 10, [0, np.inf], None, r"test_y holds labels .*\[inf\]"),
        ([0] * 9 + [7], [0, 1], [0, 1], r"calib_y holds labels that are not among .*\[7\]"),
        ([0] * 10, [0, 1], [0, 1, 2], "predict_proba returned 2 columns for 3 classes"),
    ],
    ids=["calib-outside", "test-outside", "test-infinite", "not-a-class", "classes-count"],
)
def test_labels_outside_the_table_are_refused_before_storing(
    known, calib_y, test_y, classes, match
):
    state = dict(vars(known))
    with pytest.raises(ValueError, match=match):
        known.fit(
            Tables(np.tile([0.9, 0.1], (10, 1)), np.array([[0.7, 0.3], [0.2, 0.8]]), classes),
            None,
            None,
            np.ones((2, 1)),
            test_y,
            np.zeros((10, 1)),
            calib_y,
        )
    assert vars(known) == state


@pytest.mark.parametrize(
    "rows, score_max",
    [(8, 0.9), (9, 0.9), (1, 0.7)],
    ids=["level-above-one", "level-one", "one-row"],
)
def test_few_calibration_rows_give_the_largest_score(rows, score_max):
    calib = np.tile([0.1, 0.9], (rows, 1))
    calib[-1] = [0.3, 0.7]
    c = fit(calib, [1] * rows, [[0.6, 0.4]], [0], classes=[0, 1])
    assert c.q == score_max


@pytest.mark.parametrize(
    "calib_x, calib_y, match",
    [
        (None, None, "calib_x and calib_y are None"),
        (np.zeros((0, 1)), [], "calib_x must hold"),
        (np.zeros((3, 1)), [0, 1], r"calib_x: 3, calib_y: 2"),
    ],
    ids=["none", "empty", "lengths"],
)
def test_fit_refuses_missing_calibration_data(calib_x, calib_y, match):
    c = trustband.AdaptiveConformalClassifier()
    with pytest.raises(ValueError, match=match):
        c.fit(Tables(None, None), None, None, np.ones((2, 1)), [0, 1], calib_x, calib_y)
    assert list(vars(c)) == ["alpha", "diagnosed"]
    with pytest.raises(ValueError, match="test_x must hold at least one row"):
        c.fit(Tables(None, None), None, None, np.ones((0, 1)), [], np.zeros((3, 1)), [0, 1, 0])


def test_refit_resets_the_diagnosis(known):
    known.diagnose_result()
    test = [[0.95, 0.05], [0.92, 0.08]]
    known.fit(
        Tables(np.tile([0.9, 0.1], (10, 1)), np.array(test)),
        None,
        None,
        np.ones((2, 1)),
        [1, 1],
        np.zeros((10, 1)),
        np.zeros(10),
    )
    assert known.diagnosed == 0
    assert known.diagnose_result()["coverage"] == "Empirical Coverage: 0.0"


def test_diagnose_perf_twice_gives_equal_records_and_keeps_the_sets(known):
    sets = list(known.test_class)
    first = known.diagnose_perf()
    assert isinstance(known.test_class, np.ndarray) and known.test_class.dtype == object
    assert known.test_class.shape == (4,)
    assert all(a is b for a, b in zip(known.test_class, sets))
    second = known.diagnose_perf()
    pd.testing.assert_frame_equal(first["data"], second["data"])
    assert first["hue_order"] == second["hue_order"]


SETS_CHILD = """
    import numpy as np
    from velto.diagnoser import trustband

    class Clearing:
        \"\"\"Class 0, whose conversion empties the list `owner`.\"\"\"
        owner = None

        def __index__(self):
            self.owner.clear()
            return 0

    def statistics(sets):
        c = trustband.AdaptiveConformalClassifier()
        c.q, c.max_test, c.test_class, c.test_y = 0.5, 0.9, sets, np.array([0, 1, 2, 2])
        record = c.diagnose_perf()
        return (c.coverage, c.width, c.label_list, c.class_conf, record["data"].values.tolist(),
                record["hue_order"])

    member = Clearing()
    sets = [[2, 0], [0], [member, 2], [1, 2]]
    given = {given}
    print(statistics(given) == statistics({expected}))
"""


# A sequence of sets other than a list, and set members whose conversion changes the lists being
# read (Python code running while the sets are read): each gives the statistics of the sets as
# Python would iterate them.
@pytest.mark.parametrize(
    "given, expected",
    [
        ("tuple(map(list, [[2, 0], [0], [0, 2], [1, 2]]))", "[[2, 0], [0], [0, 2], [1, 2]]"),
        ("tuple(tuple(s) for s in [[2, 0], [0], [0, 2], [1, 2]])", "[[2, 0], [0], [0, 2], [1, 2]]"),
        ("(s for s in [[2, 0], [0], [0, 2], [1, 2]])", "[[2, 0], [0], [0, 2], [1, 2]]"),
        ("setattr(member, 'owner', sets[2]) or sets", "[[2, 0], [0], [0], [1, 2]]"),
        ("setattr(member, 'owner', sets) or sets", "[[2, 0], [0], [0, 2], [1, 2]]"),
    ],
    ids=[
        "tuple of lists",
        "tuple of tuples",
        "generator",
        "member empties its set",
        "member empties test_class",
    ],
)
def test_any_sequence_of_sets_gives_the_statistics_of_the_sets_it_holds(given, expected):
    done = run_child(SETS_CHILD.format(given=given, expected=expected))
    assert (done.returncode, done.stdout, done.stderr) == (0, "True\n", "")


@pytest.mark.parametrize(
    "sets, labels, hue",
    [
        ([[0, 1], [1]], [0, 0], ["{1}", "{0, 1}"]),
        ([[1], [0]], [0, 1], ["{1}", "{0}"]),
        ([[2, 0], [0], [0, 2], [1, 2]], [0, 1, 2, 2], ["{0}", "{0, 2}", "{1, 2}", "{2, 0}"]),
    ],
    ids=["pair-moved-last", "pair-kept", "by-size-then-text"],
)
def test_hue_order(sets, labels, hue):
    c = trustband.AdaptiveConformalClassifier()
    c.q, c.max_test, c.test_class, c.test_y = 0.5, 0.9, sets, np.array(labels)
    record = c.diagnose_perf()
    assert record["hue_order"] == hue
    expected = ref.set_statistics(0.5, 0.9, sets, np.array(labels))
    pd.testing.assert_frame_equal(record["data"], expected["data"])


@pytest.mark.parametrize("k", [2, 3, 5])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_equals_the_numpy_transcription(rng, k, dtype):
    def table(n):
        # Coarse probabilities: many ties.
        return rng.integers(0, 6, size=(n, k)).astype(dtype) / dtype(10)

    calib, test = table(400), table(700)
    calib_y = rng.integers(0, k, 400)
    test_y = rng.integers(0, k, 700)
    c = fit(calib, calib_y, test, test_y, alpha=0.2)
    q, max_test, sets, order, values = ref.classifier_fit(calib, calib_y, test, 0.2)
    assert c.q == q and c.q.dtype == q.dtype == dtype
    np.testing.assert_array_equal(c.max_test, max_test)
    assert c.max_test.dtype == dtype
    assert c.test_class == sets
    np.testing.assert_array_equal(c.test_sorted_index, order)
    np.testing.assert_array_equal(c.test_sorted_value, values)
    assert c.test_sorted_value.dtype == dtype

    record = c.diagnose_perf()
    want = ref.set_statistics(q, max_test, sets, test_y)
    assert c.label_list == want["label_list"]
    assert c.class_conf == want["class_conf"]
    assert c.coverage == want["coverage"] and c.width == want["width"]
    pd.testing.assert_frame_equal(record["data"], want["data"])
    assert record["hue_order"] == want["hue_order"]
    np.testing.assert_array_equal(record["number of class"], want["number of class"])
    np.testing.assert_array_equal(record["sample count"], want["sample count"])


def test_probability_tables_of_the_wrong_shape():
    c = trustband.AdaptiveConformalClassifier()
    with pytest.raises(ValueError, match=r"predict_proba returned shape \(3,\) for 3 rows"):
        c.fit(
            Tables(np.ones(3), np.ones((2, 2))),
            None,
            None,
            np.ones((2, 1)),
            [0, 1],
            np.zeros((3, 1)),
            [0, 1, 0],
        )
    with pytest.raises(ValueError, match="3 columns for calib_x but 2 for test_x"):
        c.fit(
            Tables(np.ones((3, 3)) / 3, np.ones((2, 2))),
            None,
            None,
            np.ones((2, 1)),
            [0, 1],
            np.zeros((3, 1)),
            [0, 1, 0],
        )


def set_classified(data, y):
    """q, prediction sets, coverage and width of a logistic model's sets on `data`."""
    from sklearn.linear_model import LogisticRegression

    model = LogisticRegression().fit(data[:100], y[:100])
    c = trustband.AdaptiveConformalClassifier(0.1)
    c.fit(
        model, None, None, data[200:], pd.Series(y[200:]), data[100:200], y[100:200].reshape(-1, 1)
    )
    c.diagnose_perf()
    return c.q, list(c.test_class), c.coverage, c.width


def test_a_real_classifier_on_frames(rng):
    x = rng.normal(size=(300, 3))
    y = (x[:, 0] + 0.5 * rng.normal(size=300) > 0).astype(int)
    results = [set_classified(data, y) for data in (x, pd.DataFrame(x, columns=list("abc")))]
    assert results[0] == results[1]
    assert 0.8 <= results[0][2] <= 1.0
