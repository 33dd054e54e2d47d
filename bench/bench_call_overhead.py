"""What a method call costs besides its body, on objects that hold their data as Python lists.

Every instance method is all-or-nothing: before its body runs, the class builder records what a
failed call must put back. That record must not grow with the data the object holds. Each workload
fits a front end once on rows handed over as lists (10^5 and 10^6 rows, and the same rows as
numpy arrays for comparison), then times a query that reads none of the data: `parse_params`,
which only resolves a feature name. Printed: the time per call (best of `REPEAT` rounds of up
to `CALLS` calls, about `ROUND_SECONDS` each) and its ratio to the same call on the object that
holds arrays; the goal is a call under 0.2 ms whatever the rows.

    PYTHONPATH=build/dev/python python3 bench/bench_call_overhead.py [workload name ...]
"""

import sys
import time

import numpy as np
from sklearn.linear_model import LinearRegression

from velto.diagnoser import frailscan, gapscan

COLUMNS = 3
CALLS = 2000  # at most, per round; fewer when one call is slow
ROUND_SECONDS = 0.5
REPEAT = 5


def data(rows, as_lists):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(rows, COLUMNS))
    y = x @ np.arange(1.0, COLUMNS + 1)
    if as_lists:
        return x.tolist(), y.tolist()
    return x, y


MODEL = LinearRegression().fit(*data(100, False))


def overfit(rows, as_lists):
    x, y = data(rows, as_lists)
    front = gapscan.OverFit(MODEL)
    front.fit(x, y, x, y)
    return front


def weakspot(rows, as_lists):
    x, y = data(rows, as_lists)
    front = frailscan.WeakSpot(MODEL)
    front.fit(x, y, x, y)
    return front


WORKLOADS = {
    f"{name} {rows:.0e} rows": (make, rows)
    for name, make in (("OverFit", overfit), ("WeakSpot", weakspot))
    for rows in (10**5, 10**6)
}


def per_call(front):
    query = front.parse_params
    start = time.perf_counter()
    query("X0", None, None, None)
    once = time.perf_counter() - start
    calls = max(1, min(CALLS, int(ROUND_SECONDS / max(once, 1e-9))))
    best = float("inf")
    for _ in range(REPEAT):
        start = time.perf_counter()
        for _ in range(calls):
            query("X0", None, None, None)
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def main(names):
    for name in names or WORKLOADS:
        make, rows = WORKLOADS[name]
        lists = per_call(make(rows, True))
        arrays = per_call(make(rows, False))
        print(
            f"{name}: parse_params {lists * 1e3:.4f} ms per call on lists, "
            f"{arrays * 1e3:.4f} ms on arrays, ratio {lists / arrays:.2f}, "
            f"{'under' if lists < 2e-4 else 'OVER'} 0.2 ms"
        )


if __name__ == "__main__":
    main(sys.argv[1:])
