"""pareto_plot: the front, its order and labels, the crowding arrows and the scales, against a
numpy transcription of the same steps."""

import matplotlib.pylab
import matplotlib.pyplot as plt
import numpy as np
import pytest

from tune_reference import pareto_calls
from velto.automl import tune

DRAWN = [
    "figure",
    "scatter",
    "plot",
    "annotate",
    "xlabel",
    "ylabel",
    "xlim",
    "ylim",
    "title",
    "show",
]


@pytest.fixture
def recorded(monkeypatch):
    """Replaces pylab's drawing functions, which pareto_plot imports, by a recorder."""
    calls = []
    for name in DRAWN:
        monkeypatch.setattr(
            matplotlib.pylab,
            name,
            lambda *args, _name=name, **kwargs: calls.append((_name, args, kwargs)),
        )
    return calls


def assert_same_calls(got, want):
    assert [c[0] for c in got] == [c[0] for c in want]
    for (name, args, kwargs), (_, want_args, want_kwargs) in zip(got, want):
        assert len(args) == len(want_args), name
        for a, b in zip(args, want_args):
            np.testing.assert_array_equal(a, b, err_msg=name)
        assert kwargs.keys() == want_kwargs.keys(), name
        for key in kwargs:
            np.testing.assert_equal(kwargs[key], want_kwargs[key], err_msg=f"{name} {key}")
            assert type(kwargs[key]) is type(want_kwargs[key]) or key in ("xy", "xytext")


def labels(calls):
    return [(args[0], "arrowprops" in kw) for name, args, kw in calls if name == "annotate"]


def draw(calls, *args, seed=0, **kwargs):
    np.random.seed(seed)
    del calls[:]
    assert tune.pareto_plot(*args, **kwargs) is None
    return list(calls)


def random_trials(seed, n, duplicates=True, nans=0):
    rng = np.random.default_rng(seed)
    score = np.round(rng.uniform(0.5, 0.9, n), 2)
    count = rng.integers(1, 12, n)
    if duplicates:
        score[n // 2 : n // 2 + 3] = score[0]
        count[n // 2 : n // 2 + 3] = count[0]
    score = score.astype(float)
    count = count.astype(float)
    score[rng.choice(n, nans, replace=False)] = np.nan
    count[rng.choice(n, nans, replace=False)] = np.nan
    return score, count


CASES = [
    ("plain", dict(n=40), {}),
    ("arrows", dict(n=40), {"plot_arrow": True}),
    ("arrows-smaller-is-better", dict(n=40), {"plot_arrow": True, "sign": -1}),
    ("limits", dict(n=30), {"plot_arrow": True, "xlim": (0.4, 1.0), "ylim": [0, 20]}),
    ("limits-high-to-low", dict(n=30), {"plot_arrow": True, "xlim": (1.0, 0.4)}),
    ("failed-trials", dict(n=50, nans=4), {"plot_arrow": True}),
    ("no-duplicates", dict(n=25, duplicates=False), {"plot_arrow": True, "figsize": (3, 2)}),
]


def moved_labels(recorded, seed, trials, kwargs):
    """Draws one set of trials; the number of labels moved aside."""
    got = draw(recorded, *random_trials(seed, **trials), seed=seed, **kwargs)
    return sum(arrow for _, arrow in labels(got))


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("trials, kwargs", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_calls_equal_the_numpy_transcription(recorded, trials, kwargs, seed):
    score, count = random_trials(seed, **trials)
    got = draw(recorded, score, count, seed=seed, **kwargs)
    after = np.random.get_state()[1].copy()
    np.random.seed(seed)
    want = pareto_calls(score, count, **kwargs)
    assert_same_calls(got, want)
    # Two draws per moved label, as in the transcription.
    assert (np.random.get_state()[1] == after).all()


# Arrows drawn on trials with duplicates and no failed trial: some labels move.
MOVING = [
    c
    for c in CASES
    if c[2].get("plot_arrow") and c[1].get("duplicates", True) and not c[1].get("nans")
]


@pytest.mark.parametrize("trials, kwargs", [c[1:] for c in MOVING], ids=[c[0] for c in MOVING])
def test_crowded_labels_are_moved(recorded, trials, kwargs):
    assert sum(moved_labels(recorded, seed, trials, kwargs) for seed in range(3)) > 0


def test_known_front_in_count_order(recorded):
    score, count = [0.9, 0.8, 0.95, 0.85], [5, 2, 8, 6]
    calls = draw(recorded, score, count, plot_arrow=True)
    assert labels(calls) == [("1", False), ("0", False), ("2", False)]
    _, faint, front, line = calls[:4]
    np.testing.assert_array_equal(faint[1][0], [0.85])
    np.testing.assert_array_equal(line[1][0], [0.8, 0.9, 0.95])
    np.testing.assert_array_equal(line[1][1], [2, 5, 8])
    assert labels(draw(recorded, score, count, sign=-1)) == [("1", False)]


def test_one_trial_is_labelled_at_its_point_without_drawing_random_numbers(recorded):
    np.random.seed(5)
    state = np.random.get_state()[1].copy()
    calls = draw(recorded, [0.7], np.array([[3]]), seed=5, plot_arrow=True)
    assert (np.random.get_state()[1] == state).all()
    (label,) = [c for c in calls if c[0] == "annotate"]
    assert label[1] == ("0",) and label[2]["xy"] == (0.7, 3.0)
    assert calls[1][1][0].size == 0


def test_duplicates_on_the_front_both_labelled_the_second_moved(recorded):
    score, count = [0.5, 0.9, 0.9, 0.2], [1, 4, 4, 3]
    calls = draw(recorded, score, count, plot_arrow=True)
    assert labels(calls) == [("0", False), ("1", False), ("2", True)]
    moved = [c for c in calls if c[0] == "annotate"][2][2]
    # Pushed towards worse scores (left for sign 1) and upwards.
    assert moved["xytext"][0] < 0.9 + 0.005 * 0.7 and moved["xytext"][1] > 4 + 0.01 * 3
    assert labels(draw(recorded, score, count)) == [("0", False), ("1", False), ("2", False)]


def test_one_shared_score_keeps_the_smallest_counts_and_moves_nothing(recorded):
    calls = draw(recorded, [0.5, 0.5, 0.5, 0.5], [3, 1, 1, 2], plot_arrow=True)
    assert labels(calls) == [("1", False), ("2", False)]


def test_failed_trials_are_not_drawn_and_keep_the_numbers_of_the_others(recorded):
    score = [0.6, np.nan, 0.9, 0.7, 0.95]
    count = [1, 2, 3, np.nan, 100]
    calls = draw(recorded, score, count)
    assert labels(calls) == [("0", False), ("2", False), ("4", False)]
    assert calls[1][1][0].size == 0
    # Scales from the others: the first label's offset is 0.005 * (0.95 - 0.6).
    assert calls[4][2]["xy"] == (0.6 + 0.005 * (0.95 - 0.6), 1 + 0.01 * 99)


def test_empty_plot_with_both_limits(recorded):
    calls = draw(recorded, [np.nan], [np.nan], xlim=(0, 1), ylim=(0, 5))
    assert labels(calls) == [] and [c[0] for c in calls][-1] == "show"


def test_draws_a_real_figure():
    tune.pareto_plot([0.9, 0.8, 0.95, 0.85], [5, 2, 8, 6], plot_arrow=True, figsize=(5, 3))
    fig = plt.gcf()
    ax = fig.axes[0]
    assert tuple(fig.get_size_inches()) == (5, 3)
    assert ax.get_title() == "Bi-objective Pareto Plot"
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Score", "#LLMs")
    assert [t.get_text() for t in ax.texts] == ["1", "0", "2"]
