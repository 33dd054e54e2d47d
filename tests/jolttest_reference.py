"""Plain numpy transcriptions of the noise run and of the worst-sample scores, step by step and on
one thread, for the tests to compare the compiled modules with."""

import functools

import numpy as np
import pandas as pd
from sklearn.base import is_regressor
from sklearn.metrics import mean_squared_error, roc_auc_score


def worst_sample_scores(estimator, x, y):
    """(ten share scores, per-sample losses), shares of ceil(k n / 10) worst rows, NaN first."""
    y = np.ravel(y)
    n = len(y)
    if is_regressor(estimator):
        pred = np.ravel(estimator.predict(x)).astype(np.float64)
        loss = (y.astype(np.float64) - pred) ** 2
    else:
        proba = np.asarray(estimator.predict_proba(x), dtype=np.float64)
        classes = list(estimator.classes_)
        cls = np.array([classes.index(v) for v in y])
        loss = 1.0 - proba[np.arange(n), cls]
    # Worst first: NaN, then the largest losses; ties by row.
    order = np.lexsort((np.arange(n), -np.nan_to_num(loss, nan=np.inf), ~np.isnan(loss)))
    scores = []
    for k in range(1, 11):
        rows = np.sort(order[: (k * n + 9) // 10])
        if is_regressor(estimator):
            scores.append(float(mean_squared_error(y[rows], pred[rows])))
            continue
        kinds = proba.shape[1]
        if len(np.unique(cls[rows])) < (kinds if kinds >= 3 else 2):
            scores.append(float("nan"))
        elif kinds >= 3:
            scores.append(
                float(
                    roc_auc_score(
                        y[rows], proba[rows], multi_class="ovr", labels=estimator.classes_
                    )
                )
            )
        else:
            scores.append(float(roc_auc_score(y[rows], proba[rows, -1])))
    return scores, loss


def noise_run(
    estimator,
    x,
    y,
    change_col,
    feature_names,
    round_size=10,
    std_step=0.01,
    alpha_step=0.1,
    sturdix=None,
):
    """What Robustness.fit leaves: (score, base, res, std_resi_dict, std_resi_p, res_index)."""
    names = np.asarray(feature_names)
    positions = [np.where(names == name)[0][0] for name in change_col]
    x64 = np.asarray(x, dtype=np.float64)
    if is_regressor(estimator):
        score = mean_squared_error

        def predictions(data):
            return estimator.predict(data)
    else:
        proba = estimator.predict_proba(x)
        if proba.shape[1] >= 3:
            score = functools.partial(roc_auc_score, multi_class="ovr", labels=estimator.classes_)

            def predictions(data):
                return estimator.predict_proba(data)
        else:
            score = roc_auc_score

            def predictions(data):
                return estimator.predict_proba(data)[:, -1]

    base = score(y, predictions(x))
    rows, resi, resi_p, res_index = [], {}, {}, []
    for i in range(5):
        key = np.round(std_step * i, 8)
        scores = []
        for j in range(round_size):
            noise = np.random.RandomState(j).normal(
                0.0, std_step * i, size=(len(x64), len(positions))
            )
            copy = x64.copy()
            copy[:, positions] = x64[:, positions] + noise.reshape(-1, len(positions))
            worker = sturdix(estimator=estimator, feature_names=feature_names)
            scores += list(worker.fit_for_robust(copy, y))
            rows.append([score(y, predictions(copy)), key])
            if i == 0:
                res_index += [np.round(k * alpha_step, 8) for k in range(1, 11)]
        resi[key] = scores
        resi_p[key] = worker.p
    res = pd.DataFrame(np.array(rows), columns=["mse", "std"])
    return score, base, res, resi, resi_p, res_index
