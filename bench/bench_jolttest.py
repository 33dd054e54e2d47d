"""Robustness.fit against the straightforward design, on a 10^5 x 20 table.

The straightforward design, written with numpy and joblib as the steps read: the five noise sizes
as five joblib tasks on threads; in each, per repetition j, `RandomState(j).normal` noise, a
`deepcopy` of the test matrix with the noise assigned into its columns, and one SturdixSingle
measuring the copy; then all 50 copies stacked with `np.vstack`, predicted in one call and cut
into slices scored with `mean_squared_error`. Every column is perturbed, `round_size` is 10 and the
model is a depth-8 regression tree, which predicts every row on its own, so both designs must agree
bit for bit: the results are checked equal.

Each variant runs in its own fresh process (large allocations go straight back to the system),
which reports its wall time and the peak resident memory it added above the level just before the
call (the kernel's high-water mark: C++ buffers included). Prints the time ratio, both peaks and
their ratio.
Run: PYTHONPATH=build/dev/python python3 bench/bench_jolttest.py
"""

import os
import pickle
import subprocess
import sys
import tempfile
import time
from copy import deepcopy

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from sklearn.metrics import mean_squared_error
from sklearn.tree import DecisionTreeRegressor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _harness import status_kib  # noqa: E402
from velto.diagnoser.jolttest import Robustness  # noqa: E402
from velto.diagnoser.sturdix import SturdixSingle  # noqa: E402

ROWS = 100_000
COLUMNS = 20
ROUNDS = 10
STD_STEP = 0.1
ALPHA_STEP = 0.1
REPEATS = 2
SEED = 11


def make_data():
    rng = np.random.default_rng(SEED)
    x = rng.normal(size=(ROWS + 20_000, COLUMNS))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] - 0.5 * x[:, 3] + 0.1 * rng.normal(size=len(x))
    model = DecisionTreeRegressor(max_depth=8, random_state=0).fit(x[ROWS:], y[ROWS:])
    names = [f"f{k}" for k in range(COLUMNS)]
    return model, np.ascontiguousarray(x[:ROWS]), y[:ROWS], names


def straightforward_fit(model, x, y, names):
    feature_names = np.array(names)
    change_col = list(names)
    positions = [np.where(feature_names == name)[0][0] for name in change_col]
    c = len(change_col)

    def cal_robust(i):
        copies, scores, ratios = [], [], []
        for j in range(ROUNDS):
            noise = np.random.RandomState(j).normal(0.0, STD_STEP * i, size=(len(x), c))
            copy = deepcopy(x)
            copy[:, positions] = x[:, positions] + noise.reshape(-1, c)
            copies.append(copy)
            worker = SturdixSingle(estimator=model, feature_names=feature_names)
            scores += list(worker.fit_for_robust(copy, y))
            ratios += [np.round(k * ALPHA_STEP, 8) for k in range(1, 11)]
        return copies, scores, worker.p, ratios

    results = Parallel(n_jobs=-1, backend="threading")(delayed(cal_robust)(i) for i in range(5))
    copies, resi, resi_p = [], {}, {}
    for i, (size_copies, scores, p, _) in enumerate(results):
        copies += size_copies
        key = np.round(STD_STEP * i, 8)
        resi[key], resi_p[key] = scores, p
    res_index = results[0][3]
    pred = model.predict(np.vstack(copies))
    m = len(y)
    rows = []
    for i in range(5):
        for j in range(ROUNDS):
            k = i * ROUNDS + j
            rows.append(
                [mean_squared_error(y, pred[k * m : (k + 1) * m]), np.round(STD_STEP * i, 8)]
            )
    res = pd.DataFrame(np.array(rows), columns=["mse", "std"])
    return res, resi, resi_p, res_index


def velto_fit(model, x, y, names, rounds=ROUNDS):
    runner = Robustness(
        model, feature_names=names, round_size=rounds, std_step=STD_STEP, alpha_step=ALPHA_STEP
    )
    runner.fit(x, y)
    return runner.res, runner.std_resi_dict, runner.std_resi_p, runner.res_index


VARIANTS = {
    "velto": velto_fit,
    "straightforward": straightforward_fit,
    # Twice the repetitions: the copies stream, so the peak should not move.
    "velto, round_size x2": lambda *data: velto_fit(*data, rounds=2 * ROUNDS),
}


def child(variant, out_path):
    """Runs one variant once; writes (seconds, added peak MiB, results) to `out_path`."""
    model, x, y, names = make_data()
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")  # resets the high-water mark to the current resident size
    except OSError:
        pass
    before = status_kib("VmRSS")
    t0 = time.perf_counter()
    result = VARIANTS[variant](model, x, y, names)
    seconds = time.perf_counter() - t0
    peak = (status_kib("VmHWM") - before) / 1024.0
    with open(out_path, "wb") as fh:
        pickle.dump((seconds, peak, result), fh)


def run_child(variant):
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_TRIM_THRESHOLD_="0")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "result.pickle")
        subprocess.run([sys.executable, __file__, "--child", variant, out], env=env, check=True)
        with open(out, "rb") as fh:
            return pickle.load(fh)


def check_equal(ours, base):
    res, resi, resi_p, res_index = ours
    res_b, resi_b, resi_p_b, res_index_b = base
    pd.testing.assert_frame_equal(res, res_b, check_exact=True)
    assert list(resi) == list(resi_b) and list(resi_p) == list(resi_p_b)
    for key in resi:
        np.testing.assert_array_equal(resi[key], resi_b[key])
        np.testing.assert_array_equal(resi_p[key], resi_p_b[key])
    assert res_index == res_index_b


def main():
    print(
        f"Robustness.fit: {ROWS} x {COLUMNS} float64, every column perturbed, round_size "
        f"{ROUNDS}, DecisionTreeRegressor(max_depth=8); best of {REPEATS} fresh processes"
    )
    measured = {}
    for variant in VARIANTS:
        runs = [run_child(variant) for _ in range(REPEATS)]
        measured[variant] = (min(r[0] for r in runs), min(r[1] for r in runs), runs[0][2])
        print(
            f"{variant:<22} {measured[variant][0]:7.2f} s   peak +{measured[variant][1]:8.1f} MiB"
        )
    check_equal(measured["velto"][2], measured["straightforward"][2])
    t_ours, m_ours, _ = measured["velto"]
    t_base, m_base, _ = measured["straightforward"]
    print(
        f"ratio (velto / straightforward): time {t_ours / t_base:.3f}, "
        f"peak memory {m_ours / m_base:.3f}   (results equal)"
    )


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3])
    else:
        main()
