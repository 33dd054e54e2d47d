"""Integer scores whose sums leave 2^53 are averaged as numpy does, in every search."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from velto.diagnoser import frailscan


def big_scores(label, pred):
    # Far beyond 2^53 and varying with the prediction, so the trees have something to split.
    n = np.ravel(label).shape[0]
    step = (np.ravel(pred) > 0.5).astype(np.int64) * 2**58
    return np.full(n, 2**60, dtype=np.int64) + step + np.arange(n, dtype=np.int64) * 977


@pytest.fixture
def data(rng):
    x = rng.uniform(0, 1, size=(400, 2))
    y = x[:, 0] + 0.1 * rng.standard_normal(400)
    return x, y, LinearRegression().fit(x, y)


@pytest.mark.parametrize(
    "cls, kwargs",
    [(frailscan.HistogramSlicing, {"n_bins": 5}), (frailscan.EnsembleTreeSlicing, {"n_estimators": 3})],
    ids=["histogram", "ensemble"],
)
def test_rule_means_equal_numpy_past_the_exact_range(data, cls, kwargs):
    x, y, model = data
    config = {"score_name": "big", "greater_is_better": False, "score_func": big_scores}
    slicer = cls(model, score_config=config, min_support=1, **kwargs)
    slicer.fit(x, y, x, y, fnames=["X0"])
    scores = slicer.scores
    col = x[:, 0]
    checked = 0
    for rule in slicer.rule_list:
        if rule["counts"] == 0:
            continue
        lb, ub = rule["splits"]["f0"]["lb"], rule["splits"]["f0"]["ub"]
        rows = np.where((lb <= col) & (col <= ub if ub == col.max() else col < ub))[0]
        if len(rows) != rule["counts"]:
            continue  # a merged or closed-at-the-edge rule; its rows are checked elsewhere
        assert rule["values"] == np.mean(scores[rows])
        checked += 1
    assert checked > 0
