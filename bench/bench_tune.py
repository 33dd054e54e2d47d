"""Tuning overhead per trial and the Pareto plot on 10^6 trials, against plain implementations.

1. Tuning overhead: `Tuner.tune` with TPE against a plain loop of optuna's `TPESampler(seed=0)`
   (ask and tell), the same encoding, `set_params`, `cross_val_score`, the same MLflow run per
   trial and a DataFrame at the end. 200 trials over an integer grid and a `pow10` range, 5-fold
   `KFold`, negated MSE. The model is a trivial estimator that adds its own fit and predict time
   to a counter, which is subtracted: what remains is the overhead (sampler, glue, MLflow run,
   logs and summaries). Each loop runs in a fresh process with a fresh store made before timing
   (MLflow binds a relative store to the process's first directory); the two loops alternate and
   the medians are compared. The trial table display is discarded.
2. `pareto_plot` on 10^6 trials (uniform scores, integer counts 1 to 200, some exact duplicates)
   against numpy: the front by lexsort and a running maximum, then the described argsort, n x 3
   stack and reorder. Drawing is replaced by recorders in both (pylab's functions, which both
   import at call time); the recorded arrays, texts and positions are checked equal.

Prints the ratios (velto / plain) and, for the plot, the peak resident memory each one added.
Run: PYTHONPATH=build/dev/python python3 bench/bench_tune.py
"""

import importlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _harness import best_of, peak_added_mib  # noqa: E402

TRIALS = 200
ROUNDS = 5
N_PARETO = 1_000_000
SEED = 3


# ------------------------------------------------------------------------------------------
# 1. Tuning overhead


class Timed(RegressorMixin, BaseEstimator):
    """Predicts the training mean; counts its own fit and predict time."""

    spent = 0.0

    def __init__(self, depth=1, rate=0.1):
        self.depth = depth
        self.rate = rate

    def fit(self, x, y):
        t0 = time.perf_counter()
        self.mean_ = float(np.mean(y))
        Timed.spent += time.perf_counter() - t0
        return self

    def predict(self, x):
        t0 = time.perf_counter()
        out = np.full(len(x), self.mean_)
        Timed.spent += time.perf_counter() - t0
        return out


def tuning_data():
    rng = np.random.default_rng(SEED)
    x = rng.normal(size=(500, 4))
    return x, x[:, 0] + rng.normal(size=500)


def pow10(x):
    return 10**x


def space():
    return {
        "depth": {"Type": "integer", "Mapping": np.linspace(1, 20, 20)},
        "rate": {"Type": "continuous", "Range": [-3, 0], "Wrapper": pow10},
    }


def fresh_store():
    """A new folder holding a migrated, empty "mlruns.db"; the process works there."""
    from mlflow import MlflowClient

    folder = tempfile.mkdtemp(prefix="bench-tune-")
    os.chdir(folder)
    MlflowClient(tracking_uri="sqlite:///" + os.path.join(folder, "mlruns.db")).search_experiments()
    return folder


def velto_loop(x, y):
    from velto.automl import tune

    tune.display = lambda table: None
    t = tune.Tuner(space(), Timed(), TRIALS, random_state=0)
    t.tune(x, y)
    return t.logs


def plain_loop(x, y):
    import mlflow
    import optuna
    import pandas as pd
    from optuna.distributions import FloatDistribution, IntDistribution
    from sklearn.metrics import get_scorer
    from sklearn.model_selection import KFold, cross_val_score

    mlflow.set_tracking_uri("sqlite:///mlruns.db")
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    grid = space()["depth"]["Mapping"]
    scorer = get_scorer("neg_mean_squared_error")
    cv = KFold(n_splits=5, random_state=0, shuffle=True)
    estimator = Timed()
    study = optuna.create_study(direction="maximize", sampler=optuna.samplers.TPESampler(seed=0))
    dists = {"depth": IntDistribution(0, len(grid) - 1), "rate": FloatDistribution(-3, 0)}
    rows = []
    for _ in range(TRIALS):
        trial = study.ask(dists)
        params = {"depth": int(grid[trial.params["depth"]]), "rate": 10 ** trial.params["rate"]}
        estimator.set_params(**params)
        t0 = time.time()
        score = np.mean(cross_val_score(estimator, x, y, cv=cv, scoring=scorer))
        seconds = time.time() - t0
        with mlflow.start_run(experiment_id=0, run_name="tune"):
            mlflow.log_metrics({"score": score})
            mlflow.set_tag("trial_name", "tuning_model")
        study.tell(trial, score)
        rows.append([params["depth"], params["rate"], score, seconds])
    return pd.DataFrame(rows, columns=["depth", "rate", "Score", "Time"])


def overhead_in_child(impl):
    out = subprocess.run(
        [sys.executable, __file__, "--overhead", impl], check=True, capture_output=True, text=True
    ).stdout
    return json.loads(out.strip().splitlines()[-1])


def run_overhead(impl):
    x, y = tuning_data()
    if impl == "velto":
        import velto.automl.tune  # noqa: F401  (before leaving the starting directory)
    folder = fresh_store()
    loop = velto_loop if impl == "velto" else plain_loop
    try:
        t0 = time.perf_counter()
        logs = loop(x, y)
        total = time.perf_counter() - t0
    finally:
        os.chdir(os.path.dirname(folder))
        shutil.rmtree(folder, ignore_errors=True)
    return {
        "overhead": (total - Timed.spent) / TRIALS,
        "model": Timed.spent / TRIALS,
        "scores": logs["Score"].round(12).tolist(),
    }


# ------------------------------------------------------------------------------------------
# 2. Pareto plot


def pareto_data():
    rng = np.random.default_rng(SEED)
    score = rng.uniform(size=N_PARETO)
    count = rng.integers(1, 201, N_PARETO)
    dup = rng.choice(N_PARETO, 1000, replace=False)
    score[dup[500:]] = score[dup[:500]]
    count[dup[500:]] = count[dup[:500]]
    return score, count


def numpy_pareto(score, nllms, sign=1, xlim=None, ylim=None, plot_arrow=False, figsize=(6, 4)):
    """The described steps with the pairwise front replaced by lexsort and a running maximum."""
    plt = importlib.import_module("matplotlib.pylab")
    hpo_results = np.vstack([np.ravel(np.array(score)), np.ravel(np.array(nllms))]).T
    hpo_results = hpo_results.astype(np.float64)
    data = hpo_results * np.array([sign, -1])
    valid = ~np.isnan(data).any(axis=1)
    gain, count = data[:, 0], hpo_results[:, 1]
    order = np.lexsort((-gain, count))
    order = order[valid[order]]
    g, c = gain[order], count[order]
    first = np.r_[True, c[1:] != c[:-1]]
    group = np.cumsum(first) - 1
    group_best = g[first]
    before = np.r_[-np.inf, np.maximum.accumulate(group_best)[:-1]]
    dominated = ((group > 0) & (before[group] >= g)) | (group_best[group] > g)
    in_pareto_front = np.zeros(len(gain), bool)
    in_pareto_front[order[~dominated]] = True
    sort_idx = np.argsort(hpo_results[:, 1])
    stacked = np.hstack([hpo_results, in_pareto_front.reshape(-1, 1)])[sort_idx]
    keep = valid[sort_idx]
    sorted_index = np.arange(len(hpo_results))[sort_idx]
    front = stacked[:, 2].astype(bool)
    plt.figure(figsize=figsize)
    plt.scatter(stacked[~front & keep, 0], stacked[~front & keep, 1], color="blue", alpha=0.5)
    plt.scatter(stacked[front, 0], stacked[front, 1], color="blue", s=50)
    plt.plot(stacked[front, 0], stacked[front, 1], color="blue", linewidth=1)
    xrange = (
        np.max(gain[valid] * sign) - np.min(gain[valid] * sign)
        if xlim is None
        else xlim[1] - xlim[0]
    )
    yrange = np.max(count[valid]) - np.min(count[valid]) if ylim is None else ylim[1] - ylim[0]
    idx_list = np.where(front)[0]
    locations = stacked[idx_list, :2]
    for i, idx in enumerate(idx_list):
        plt.annotate(
            str(sorted_index[idx]),
            xy=(locations[i, 0] + 0.005 * xrange, locations[i, 1] + 0.01 * yrange),
            xycoords="data",
            color="red",
            fontsize=16,
        )
    plt.xlabel("Score")
    plt.ylabel("#LLMs")
    plt.xlim(xlim)
    plt.ylim(ylim)
    plt.title("Bi-objective Pareto Plot")
    plt.show()


CALLS = []
NAMES = [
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


def install_recorders():
    import matplotlib.pylab as pylab

    for name in NAMES:
        setattr(pylab, name, lambda *a, _n=name, **k: CALLS.append((_n, a, k)))


def pareto_impls():
    from velto.automl import tune

    score, count = pareto_data()
    return {
        "velto": lambda: tune.pareto_plot(score, count),
        "numpy": lambda: numpy_pareto(score, count),
    }


def recorded(fn):
    del CALLS[:]
    fn()
    return list(CALLS)


def check_same_calls(ours, base):
    assert [c[0] for c in ours] == [c[0] for c in base]
    for (name, a, k), (_, b, kb) in zip(ours, base):
        assert len(a) == len(b) and k.keys() == kb.keys(), name
        for u, v in zip(a, b):
            np.testing.assert_array_equal(u, v, err_msg=name)
        for key in k:
            np.testing.assert_equal(k[key], kb[key], err_msg=f"{name} {key}")


def peak_in_child(impl):
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_TRIM_THRESHOLD_="0")
    out = subprocess.run(
        [sys.executable, __file__, "--peak", impl],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return float(out.strip().splitlines()[-1])


# ------------------------------------------------------------------------------------------


def main():
    print(f"tuning: {TRIALS} trials, 5-fold CV, {ROUNDS} alternating rounds per loop")
    runs = {"velto": [], "plain": []}
    for _ in range(ROUNDS):
        for impl in runs:
            runs[impl].append(overhead_in_child(impl))
    assert runs["velto"][0]["scores"] == runs["plain"][0]["scores"], "the two loops differ"
    med = {impl: statistics.median(r["overhead"] for r in rs) for impl, rs in runs.items()}
    model = statistics.median(r["model"] for r in runs["velto"])
    print(
        f"  overhead per trial: velto {med['velto'] * 1e3:6.2f} ms  plain {med['plain'] * 1e3:6.2f}"
        f" ms  ratio {med['velto'] / med['plain']:5.2f}   (model fit+predict {model * 1e3:.2f} ms)"
    )

    install_recorders()
    impls = pareto_impls()
    ours, base = recorded(impls["velto"]), recorded(impls["numpy"])
    check_same_calls(ours, base)
    labels = sum(c[0] == "annotate" for c in ours)
    t_ours, t_base = (best_of(impls[impl], 5).seconds for impl in ("velto", "numpy"))
    m_ours, m_base = peak_in_child("velto"), peak_in_child("numpy")
    print(f"pareto_plot: {N_PARETO} trials, {labels} on the front")
    print(
        f"  velto {t_ours * 1e3:7.1f} ms  numpy {t_base * 1e3:7.1f} ms  ratio {t_ours / t_base:5.2f}"
        f"   peak +{m_ours:6.1f} MiB vs +{m_base:6.1f} MiB"
    )


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--overhead":
        print(json.dumps(run_overhead(sys.argv[2])))
    elif len(sys.argv) == 3 and sys.argv[1] == "--peak":
        install_recorders()
        fn = pareto_impls()[sys.argv[2]]
        print(peak_added_mib(fn))
    else:
        main()
