"""HistogramSlicing and HDRSlicing: construction, search hook, searches, density levels, figures."""

import os
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import KernelDensity

from velto.diagnoser import frailscan
from unchanged import leaves_unchanged

sys.path.insert(0, os.path.dirname(__file__))
import frailscan_reference as ref  # noqa: E402

Hist = frailscan.HistogramSlicing
HDR = frailscan.HDRSlicing


@pytest.fixture(scope="module")
def model():
    rng = np.random.default_rng(5)
    x = rng.normal(size=(50, 3))
    return LinearRegression().fit(x, x @ np.array([1.0, 2.0, 0.0]))


def same(a, b, path="result"):
    """Equal structure, key order, value types and values bit for bit (NaN equals NaN)."""
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), (path, a, b)
        for k in a:
            same(a[k], b[k], f"{path}[{k!r}]")
    elif isinstance(a, (list, tuple)):
        assert len(a) == len(b), (path, len(a), len(b))
        for i, (u, v) in enumerate(zip(a, b)):
            same(u, v, f"{path}[{i}]")
    elif isinstance(a, np.ndarray):
        assert a.dtype == b.dtype and np.array_equal(a, b, equal_nan=True), path
    else:
        assert type(a) is type(b), (path, type(a), type(b))
        assert a == b or (a != a and b != b), (path, a, b)
        if isinstance(a, (float, np.floating)) and a == 0:
            assert np.signbit(a) == np.signbit(b), (path, a, b)


def same_as_reference_2d(s, pair, scores, reference):
    """`_fit2d` on the column pair equals the per-slice numpy steps, `bin_stats` included."""
    s.fidx = [0, 1]
    got = list(s._fit2d(pair, scores))
    expected = ref.fit2d(s, pair, scores, reference)
    same(got, list(expected[: len(got)]))
    same(s.bin_stats, expected[3])
    return got


def searcher(cls, model, fidx, sign=-1, threshold=1.0, **kw):
    s = cls(model, **kw)
    s.fidx, s._sign, s.threshold = list(fidx), sign, threshold
    return s


def block_scores(x, weak_bins, n_bins=10):
    """Scores 1.0 in the given equal-width bins of x, 0.0 elsewhere."""
    edges = np.histogram(x, bins=n_bins)[1]
    bins = np.clip(np.digitize(x, edges[1:-1]), 0, n_bins - 1)
    return np.isin(bins, list(weak_bins)).astype(float), edges


# --- construction -------------------------------------------------------------------------------
def test_constructors_pass_keywords_to_the_base_looked_up_at_call_time(monkeypatch, model):
    seen = []

    class Recorder:
        def __init__(*args, **kwargs):  # noqa: N805
            seen.append((args, kwargs))

    monkeypatch.setattr(frailscan, "BaseSlicing", Recorder)
    s = HDR(model, ["a"], 2.0, 0.5, 7, 123, 4, None, 9)
    ((args, kwargs),) = seen
    assert args == (s,)
    assert list(kwargs.items()) == [
        ("estimator", model),
        ("feature_names", ["a"]),
        ("threshold_ratio", 2.0),
        ("threshold", 0.5),
        ("min_support", 7),
        ("n_bins", 4),
        ("score_config", None),
    ]
    assert list(vars(s)) == ["random_state", "kde_subsample_size"]
    assert (s.random_state, s.kde_subsample_size) == (9, 123)


def test_constructors_store_only_settings(model):
    h = Hist(model)
    d = HDR(model, None, 1.3, None, 30, 250)
    assert (h.n_bins, h.threshold_ratio, h._sign, h.score_name) == (10, 1.3, -1, "MSE")
    assert (d.kde_subsample_size, d.n_bins, d.random_state) == (250, 10, 0)
    names = ("kde", "bins1d", "bin_stats", "bins", "x", "fidx")
    assert [(type(s).__name__, n) for s in (h, d) for n in names if hasattr(s, n)] == []


# --- the search hook ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fnames, fidx, searched",
    [
        (["X1", "X1"], [1], "1d"),
        (["X2", "X0", "X2"], [2, 0], "2d"),
        (["X0", "X1", "X2"], [0, 1, 2], "2d"),
    ],
    ids=["repeat-is-one-feature", "first-mention-order", "third-feature-ignored"],
)
@pytest.mark.parametrize("cls", [Hist, HDR], ids=["hist", "hdr"])
def test_fit_hook_resolves_columns_and_dispatches(cls, model, rng, fnames, fidx, searched):
    calls = []

    class Probe(cls):
        def _fit1d(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
            calls.append(("1d", x.copy()))
            return ([{"lb1": 0, "ub1": 1}], ["rules"], "edges")[: 3 if cls is Hist else 2]

        def _fit2d(self, x, scores):
            calls.append(("2d", x.copy()))
            return ([], ["rules2"], "edges2")[: 3 if cls is Hist else 2]

    x = rng.normal(size=(20, 3))
    scores = rng.random(20)
    s = Probe(model)
    assert s._fit(x, None, scores, fnames) is None
    assert s.fidx == fidx and all(type(j) is int for j in s.fidx)
    ((kind, seen),) = calls
    assert kind == searched
    np.testing.assert_array_equal(seen, x[:, fidx[0]] if kind == "1d" else x[:, fidx[:2]])
    assert s.feature_names == ["X0", "X1", "X2"]
    assert s.threshold == 1.3 * np.mean(scores)
    assert hasattr(s, "bins1d") == (cls is Hist)


def test_fit_hook_keeps_first_threshold_and_names(model, rng):
    s = Hist(model, feature_names=("a", "b", "c"), min_support=1)
    first, second = rng.random(30), rng.random(30) + 5
    s._fit(rng.normal(size=(30, 3)), None, first, ["b"])
    names = s.feature_names
    s._fit(rng.normal(size=(30, 3)), None, second, ["a"])
    assert s.feature_names == ["a", "b", "c"] and s.feature_names is not names
    assert s.threshold == 1.3 * np.mean(first)
    z = Hist(model, threshold=0)
    z._fit(rng.normal(size=(30, 2)), None, first, ["X0"])
    assert z.threshold == 0 and type(z.threshold) is int


def test_fit_hook_errors_leave_the_slicer_as_it_was(model, rng):
    s = Hist(model)
    x, scores = rng.normal(size=(30, 2)), rng.random(30)
    with leaves_unchanged(
        s, ValueError, r"^fnames: 'nope' is not in feature_names \['X0', 'X1'\]$"
    ):
        s._fit(x, None, scores, ["nope"])
    assert not hasattr(s, "fidx") and s.feature_names is None
    s._fit(x, None, scores, ["X0"])
    with leaves_unchanged(s, ValueError):
        s._fit(x, None, scores, ["X0", "nope"])
    with leaves_unchanged(s, IndexError):
        s._fit(x, None, scores, [])
    assert s.fidx == [0] and s.feature_names == ["X0", "X1"]

    class Short(Hist):
        def _fit1d(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
            return [], []

    with pytest.raises(ValueError, match="not enough values to unpack"):
        Short(model)._fit(x, None, scores, ["X0"])


# --- one-feature histogram search and consolidation ---------------------------------------------


# 0..99 in 10 bins 9.9 wide; the weak bins score 1, the others 0 (mean 1 >= threshold 0.5).
@pytest.mark.parametrize(
    "weak_bins, min_support, regions, merged",
    [
        ({2, 3, 4}, 30, [(2, 5)], [(2, 5, 30)]),
        ({2, 3}, 30, [], []),
        ({8, 9}, 20, [(8, 10)], [(8, 10, 20)]),
        ({0, 2, 3}, 10, [(0, 1), (2, 4)], [(0, 1, 10), (2, 4, 20)]),
    ],
    ids=["three-bins-merge", "too-small-dropped", "closed-top-counts-max", "gap-splits"],
)
def test_histogram_search_merges_and_filters(model, weak_bins, min_support, regions, merged):
    x = np.arange(100, dtype=float)
    scores, edges = block_scores(x, weak_bins)
    s = searcher(Hist, model, [0], threshold=0.5, min_support=min_support)
    found, rules, bins1d = s._fit1d(x, scores)
    np.testing.assert_array_equal(bins1d, edges)
    assert [(r["lb1"], r["ub1"]) for r in found] == [(edges[a], edges[b]) for a, b in regions]
    covered = {i for a, b in regions for i in range(a, b)}
    expected = [(edges[a], edges[b], n, 1.0) for a, b, n in merged]
    expected += [
        (edges[i], edges[i + 1], 10, float(i in weak_bins)) for i in range(10) if i not in covered
    ]
    assert [
        (r["splits"]["f0"]["lb"], r["splits"]["f0"]["ub"], r["counts"], r["values"]) for r in rules
    ] == expected


def test_constant_column_region_is_clamped_and_keeps_its_bin_rule(model):
    x = np.full(40, 5.0)
    s = searcher(Hist, model, [0], threshold=0.0, min_support=30)
    found, rules, edges = s._fit1d(x, np.ones(40))
    np.testing.assert_array_equal(edges, [4.5, 5.5])
    same(found, [{"lb1": np.float64(5.0), "ub1": np.float64(5.0)}])
    assert len(rules) == 1 and rules[0]["counts"] == 40
    assert (rules[0]["splits"]["f0"]["lb"], rules[0]["splits"]["f0"]["ub"]) == (4.5, 5.5)


def test_second_feature_form_carries_first_feature_bounds(model, rng):
    x = rng.normal(size=200)
    scores = (x > 0.5).astype(float)
    s = searcher(Hist, model, [0, 1], threshold=0.5, min_support=5)
    found, rules, _ = s._fit1d(x, scores, lb1=0, ub1=10)
    assert found and all(
        list(r)[:2] == ["lb1", "ub1"] and (r["lb1"], r["ub1"]) == (0, 10) for r in found
    )
    assert all(r["splits"]["f0"] == {"lb": 0, "ub": 10} and "f1" in r["splits"] for r in rules)
    assert sum(r["counts"] for r in rules) == 200


def test_empty_bins_get_integer_zero_rules(model):
    x = np.array([0.0, 0.0, 1.0, 10.0])
    s = searcher(Hist, model, [0], n_bins=3)
    _, rules, _ = s._fit1d(x, np.array([1.0, 2.0, 3.0, 4.0]))
    empty = rules[1]
    assert empty["counts"] == 0 and empty["values"] == 0 and type(empty["values"]) is int
    assert type(rules[0]["values"]) is np.float64 and type(rules[0]["counts"]) is int


def random_search_case(seed, discrete, dtype):
    """Random columns (the first one discrete, the second rounded, when `discrete`) and scores
    that are higher in a band of the second column."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(60, 1500))
    x = rng.normal(size=(n, 2))
    if discrete:
        x[:, 0] = rng.integers(0, 6, n)
        x[:, 1] = np.round(x[:, 1], 1)
    raw = rng.exponential(size=n) * (1 + 3 * (np.abs(x[:, 1] - 0.5) < 0.4))
    scores = raw.astype(dtype) if dtype is np.float64 else (raw > 1).astype(dtype)
    return rng, x, scores


@pytest.mark.parametrize("seed", [11, 12, 13])
@pytest.mark.parametrize("discrete", [False, True], ids=["continuous", "discrete"])
@pytest.mark.parametrize("dtype", [np.float64, np.int64], ids=["float-scores", "int-scores"])
@pytest.mark.parametrize(
    "cls, reference", [(Hist, ref.histogram_fit1d), (HDR, ref.hdr_fit1d)], ids=["hist", "hdr"]
)
def test_searches_equal_the_per_slice_numpy_steps(model, cls, reference, dtype, discrete, seed):
    rng, x, scores = random_search_case(seed, discrete, dtype)
    s = searcher(
        cls,
        model,
        [1],
        sign=1 if dtype is np.int64 else -1,
        threshold=0.9 * np.mean(scores) if dtype is np.int64 else 1.3 * np.mean(scores),
        min_support=int(rng.integers(1, 40)),
        n_bins=int(rng.integers(2, 14)),
    )
    same(list(s._fit1d(x[:, 1], scores)), list(reference(s, x[:, 1], scores)))
    same_as_reference_2d(s, x, scores, reference)


@pytest.mark.parametrize(
    "column_dtype",
    [np.float32, np.int64, np.int32],
    ids=["float32-columns", "int64-columns", "int32-columns"],
)
@pytest.mark.parametrize(
    "cls, reference", [(Hist, ref.histogram_fit1d), (HDR, ref.hdr_fit1d)], ids=["hist", "hdr"]
)
def test_searches_on_other_column_dtypes(model, cls, reference, column_dtype):
    """float32 columns take numpy's own comparisons; integer columns the C++ passes."""
    rng = np.random.default_rng(12)
    x = (rng.normal(size=(700, 2)) * (1 if column_dtype is np.float32 else 20)).astype(column_dtype)
    scores = rng.exponential(size=700) * (1 + 2 * (x[:, 1] > 0))
    s = searcher(
        cls,
        model,
        [1],
        threshold=1.2 * np.mean(scores),
        min_support=15,
        **({"kde_subsample_size": 100} if cls is HDR else {}),
    )
    same(list(s._fit1d(x[:, 1], scores)), list(reference(s, x[:, 1], scores)))
    same_as_reference_2d(s, x, scores, reference)


@pytest.mark.parametrize("column_dtype", [np.float64, np.int64], ids=["float64", "int64"])
def test_histogram_search_on_columns_large_enough_for_threads(model, column_dtype):
    """Past the size where the column passes split over threads, the results are unchanged:
    strided columns of a wider matrix, ties on the edges, and bins of every size."""
    rng = np.random.default_rng(13)
    n = 300_000
    x = rng.uniform(0, 10, size=(n, 3))
    x[::7, 0] = np.floor(x[::7, 0])  # values exactly on the first feature's edges
    x[: n // 3, 0] = np.minimum(x[: n // 3, 0], 4.0)  # uneven bin sizes along the rows
    x = (x * (100 if column_dtype is np.int64 else 1)).astype(column_dtype)
    weak = (x[:, 2] > x[:, 2].mean()) & (x[:, 0] < x[:, 0].mean())
    scores = rng.exponential(size=n) * (1 + 2 * weak)
    s = searcher(Hist, model, [0], threshold=1.3 * np.mean(scores), min_support=30)
    same(list(s._fit1d(x[:, 0], scores)), list(ref.histogram_fit1d(s, x[:, 0], scores)))
    # Columns 0 and 2 as a strided view, as the fit hook passes them.
    got = same_as_reference_2d(s, x[:, ::2], scores, ref.histogram_fit1d)
    assert len(got[0]) > 0


@pytest.mark.parametrize(
    "column",
    [
        [0.0, -0.0, 1.0, 2.0, -0.0, 0.0] * 4,
        [-0.0, 0.0, 1.0, 2.0] * 4,
        [-1.0, 0.0, -0.0] * 4,
        [-1.0, -0.0, 0.0, -2.0, 0.0, -0.0, 0.5] * 3,
    ],
    ids=["zero-min-first-positive", "zero-min-first-negative", "zero-max", "zero-inside"],
)
@pytest.mark.parametrize(
    "cls, reference", [(Hist, ref.histogram_fit1d), (HDR, ref.hdr_fit1d)], ids=["hist", "hdr"]
)
@pytest.mark.parametrize("threshold", [0.0, 0.8, 1e9])
def test_signed_zero_extremes_follow_numpy(model, cls, reference, column, threshold):
    """Bounds and edges taken from a zero extreme keep the sign of zero that numpy's min/max give."""
    x = np.array(column)
    scores = np.random.default_rng(4).exponential(size=len(x))
    s = searcher(cls, model, [0], threshold=threshold, min_support=2)
    same(list(s._fit1d(x, scores)), list(reference(s, x, scores)))
    same_as_reference_2d(s, np.c_[x, scores], scores, reference)
    same_as_reference_2d(s, np.c_[scores, x], scores, reference)


def test_python_overrides_of_slice_methods_are_used(model, rng):
    calls = {"get_index": 0, "get_rule_list": 0, "evaluate_slice": 0}

    class Custom(Hist):
        def get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False):
            calls["get_index"] += 1
            return ref.get_index(self.fidx, x, lb1, ub1, lb2, ub2, right)

        def get_rule_list(self, x, scores, lb1, ub1, lb2=None, ub2=None, right=False):
            calls["get_rule_list"] += 1
            return ref.get_rule_list(self.fidx, x, scores, lb1, ub1, lb2, ub2, right)

        def evaluate_slice(self, x, scores, lb1, ub1, lb2=None, ub2=None, right=False):
            calls["evaluate_slice"] += 1
            return ref.evaluate_slice(self, x, scores, lb1, ub1, lb2, ub2, right)

    x = rng.normal(size=300)
    scores = (x > 0).astype(float)
    custom = searcher(Custom, model, [0], threshold=0.5, min_support=5)
    native = searcher(Hist, model, [0], threshold=0.5, min_support=5)
    same(list(custom._fit1d(x, scores)), list(native._fit1d(x, scores)))
    assert calls["get_rule_list"] == 10 and calls["evaluate_slice"] == 10
    assert calls["get_index"] >= 2  # support count and merged rule of the kept region

    # Instance attributes count as overrides too.
    native.get_rule_list = lambda *a, right=False: ref.get_rule_list([0], *a, right=right)
    native.evaluate_slice = lambda *a, **k: []
    found, rules, _ = native._fit1d(x, scores)
    assert found == [] and len(rules) == 10


def nan_at_row_3(s, x):
    x[3] = np.nan


def no_threshold(s, x):
    s.threshold = None


@pytest.mark.parametrize(
    "spoil, error, match",
    [
        (nan_at_row_3, ValueError, "not finite"),
        (no_threshold, TypeError, "threshold|NoneType"),
    ],
    ids=["nan-in-column", "threshold-none"],
)
def test_search_errors(model, rng, spoil, error, match):
    x = rng.normal(size=50)
    s = searcher(Hist, model, [0])
    spoil(s, x)
    with pytest.raises(error, match=match):
        s._fit1d(x, rng.random(50))


# --- two-feature search -------------------------------------------------------------------------


@pytest.mark.parametrize("cls", [Hist, HDR], ids=["hist", "hdr"])
def test_two_feature_bins_and_bin_stats(model, cls):
    x = np.array([[0.0, 1.0], [0.0, 2.0], [1.0, 3.0], [10.0, 4.0]])
    s = searcher(cls, model, [0, 1], threshold=1e9, n_bins=3, min_support=1)
    out = s._fit2d(x, np.ones(4))
    assert len(out) == (3 if cls is Hist else 2)
    same(
        s.bin_stats,
        [
            {
                "lb1": np.float64(0.0),
                "ub1": np.float64(10 / 3),
                "lb2": np.float64(1.0),
                "ub2": np.float64(3.0),
                "support": 3,
            },
            {
                "lb1": np.float64(10 / 3),
                "ub1": np.float64(20 / 3),
                "lb2": float("nan"),
                "ub2": float("nan"),
                "support": 0,
            },
            {
                "lb1": np.float64(20 / 3),
                "ub1": np.float64(10.0),
                "lb2": np.float64(4.0),
                "ub2": np.float64(4.0),
                "support": 1,
            },
        ],
    )
    assert hasattr(s, "bins") == (cls is HDR) and not hasattr(s, "bins1d")
    assert [r["splits"]["f0"]["lb"] for r in out[1]] == [0.0] * 3 + [20 / 3]


@pytest.mark.parametrize(
    "weak_values, lb2q, ub2q",
    [
        ([3.0, 4.0], 50.0, 100.0),
        ([1.0, 2.0], 0.0, 50.0),
    ],
    ids=["top-is-weak-percentile", "bottom-is-strict-percentile"],
)
def test_region_percentiles_within_the_bin(model, weak_values, lb2q, ub2q):
    x = np.array([[0.0, 1.0], [0.0, 2.0], [0.0, 3.0], [0.0, 4.0]])
    scores = np.isin(x[:, 1], weak_values).astype(float)
    s = searcher(Hist, model, [0, 1], threshold=0.5, n_bins=4, min_support=1)
    (region,), _, _ = s._fit2d(x, scores)
    assert list(region) == ["lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"]
    assert (region["lb2q"], region["ub2q"]) == (lb2q, ub2q)


def test_a_failing_bin_leaves_the_two_feature_stats_as_they_were(model):
    class Failing(Hist):
        def _fit1d(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
            raise KeyError("boom")

    s = searcher(Failing, model, [0, 1])
    s.bin_stats = ["old"]
    with leaves_unchanged(s, KeyError):
        s._fit2d(np.array([[0.0, 1.0], [1.0, 2.0]]), np.ones(2))
    assert s.bin_stats == ["old"]


# --- density levels and the density search ------------------------------------------------------


def bimodal(rng, n=400):
    return np.concatenate([rng.normal(0, 1, n // 2), rng.normal(6, 1, n - n // 2)])


def test_hdr_equals_reference_and_reseeds_the_global_generator(model, rng):
    x = bimodal(rng)
    s = HDR(model, kde_subsample_size=200, random_state=3)
    prob = np.linspace(5, 100, 10)[::-1]
    got = s.hdr(x, prob=prob, bandwidth=0.6)
    state_after = np.random.get_state()[1].copy()
    expected, _ = ref.hdr(s, x, prob, 0.6)
    same(got, expected)
    np.random.seed(3)
    np.random.choice(x, 200)
    np.testing.assert_array_equal(state_after, np.random.get_state()[1])
    assert all(type(k) is np.float64 for k in got) and list(got) == [p for p in prob if p in got]
    assert isinstance(s.kde, KernelDensity) and s.kde.bandwidth == 0.6
    assert all(b.ndim == 1 and np.all((b >= x.min()) & (b <= x.max())) for b in got.values())
    assert any(len(b) == 4 for b in got.values())  # both modes above a level


def test_hdr_skips_zero_and_repeated_levels(model, rng):
    x = rng.normal(size=300)
    s = HDR(model, kde_subsample_size=100)
    got = s.hdr(x, prob=[0, 50, 50, 90], bandwidth=0.5)
    assert list(got) == [50, 90] and all(type(k) is int for k in got)
    # Large units: every level rounds to 0 at five decimals, only the first survives.
    big = s.hdr(x * 1e7, prob=[90, 50, 10], bandwidth=0.5e7)
    assert list(big) == [90]


def test_hdr_exact_grid_zero_comes_ahead_of_refined_crossings(monkeypatch, model):
    """A grid point exactly at the level is a boundary placed before the brentq roots, unsorted."""

    class Density:
        # 1 - 0.01 (v - 3)(v + 2.5): exactly 1 at v = 3, crosses 1 at v = -2.5.
        def __init__(self, kernel, bandwidth):
            self.bandwidth = bandwidth

        def fit(self, x):
            return self

        def score_samples(self, v):
            v = np.asarray(v, dtype=float)[:, 0]
            return np.log(1 - 0.01 * (v - 3) * (v + 2.5))

    monkeypatch.setattr(frailscan, "KernelDensity", Density)
    x = np.array([-4.0] * 10 + [3.0] * 80 + [0.0] * 10)
    s = HDR(model, kde_subsample_size=18)  # grid -9 .. 8 in steps of 1, so 3 is a grid point
    (bounds,) = s.hdr(x, prob=[50], bandwidth=1.0).values()
    assert bounds[0] == 3.0 and bounds[1] == pytest.approx(-2.5, abs=1e-9) and len(bounds) == 2


def test_hdr_narrow_peak_and_library_errors(model):
    s = HDR(model, kde_subsample_size=50)
    x = np.array([0.0] * 30 + [100.0])
    got = s.hdr(x, prob=[5], bandwidth=1e-3)
    (bounds,) = got.values()
    assert len(bounds) == 2 and bounds[0] == 0.0  # clamped to the range
    with pytest.raises(ValueError):
        s.hdr(x, prob=[150], bandwidth=1.0)
    with pytest.raises(ValueError):
        s.hdr(x, prob=[50], bandwidth=0)


def test_hdr_uses_the_module_kernel_density(monkeypatch, model, rng):
    made = []

    class Spy(KernelDensity):
        def __init__(self, **kw):
            made.append(kw)
            super().__init__(**kw)

    monkeypatch.setattr(frailscan, "KernelDensity", Spy)
    HDR(model, kde_subsample_size=50).hdr(rng.normal(size=100), prob=[50])
    assert made == [{"kernel": "gaussian", "bandwidth": 0.1}]


@pytest.mark.parametrize(
    "distinct, density", [(10, False), (11, True)], ids=["histogram-path", "density-path"]
)
def test_density_search_path_choice(model, rng, distinct, density):
    x = rng.integers(0, distinct, 300).astype(float)
    x[:distinct] = np.arange(distinct)
    scores = (x >= distinct - 3).astype(float)
    s = searcher(HDR, model, [0], threshold=0.5, min_support=10, kde_subsample_size=100)
    found, rules = s._fit1d(x, scores)
    assert hasattr(s, "kde") == density
    assert found and found[-1]["ub1"] == distinct - 1


def test_few_distinct_values_search_as_the_histogram_does(model, rng):
    x = rng.integers(0, 10, 300).astype(float)
    x[:10] = np.arange(10)
    scores = (x >= 7).astype(float)
    s = searcher(HDR, model, [0], threshold=0.5, min_support=10, kde_subsample_size=100)
    h = searcher(Hist, model, [0], threshold=0.5, min_support=10)
    same(list(s._fit1d(x, scores)), list(h._fit1d(x, scores))[:2])


def test_density_search_all_weak_merges_into_the_whole_range(model, rng):
    x = bimodal(rng, 200)
    s = searcher(HDR, model, [0], threshold=0.0, min_support=30, kde_subsample_size=100)
    found, rules = s._fit1d(x, rng.random(200))
    same(found, [{"lb1": x.min(), "ub1": x.max()}])
    assert len(rules) == 1 and rules[0]["counts"] == 200


# --- end to end through BaseSlicing.fit ---------------------------------------------------------


def planted_data(rng, tail):
    """A weak interval of X1: [3, 5) of a uniform feature, or the right tail (> 6.5) of a bell."""
    n = 3000
    x = rng.uniform(0, 10, size=(n, 3))
    if tail:
        x[:, 1] = rng.normal(5, 1.5, n)
    y = x[:, 0] + rng.normal(0, 0.1, n)
    bad = x[:, 1] > 6.5 if tail else (x[:, 1] >= 3) & (x[:, 1] < 5)
    y[bad] += rng.normal(0, 3, bad.sum())
    model = LinearRegression().fit(x, y)
    return x[:1500], y[:1500], x[1500:], y[1500:], model


@pytest.fixture
def planted(rng):
    return planted_data(rng, tail=False)


@pytest.mark.parametrize(
    "cls, tail, lower, upper",
    [
        (Hist, False, (2.5, 3.5), lambda column: (4.5, 5.5)),
        # the right tail reaches the largest test value
        (HDR, True, (5.5, 7.0), lambda column: (column.max(), column.max())),
    ],
    ids=["hist-middle-interval", "hdr-right-tail"],
)
def test_fit_finds_the_planted_weak_interval(rng, cls, tail, lower, upper):
    train_x, train_y, test_x, test_y, model = planted_data(rng, tail)
    s = cls(model, min_support=30)
    table = s.fit(train_x, train_y, test_x, test_y, fnames=["X1"])
    assert list(table.columns) == ["[X1", "X1)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    lo, hi = table.iloc[0, 0], table.iloc[0, 1]
    assert lower[0] <= lo <= lower[1]
    top = upper(test_x[:, 1])
    assert top[0] <= hi <= top[1]
    assert table["#Test"].min() >= 30
    assert (table["test_MSE"] >= s.threshold).all()


def test_fit_two_features_and_no_region(planted):
    train_x, train_y, test_x, test_y, model = planted
    s = Hist(model, min_support=10, n_bins=5)
    table = s.fit(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
    assert len(table.columns) == 9
    assert all(3 <= r["ub2"] and r["lb2"] <= 5 for r in s.weak_region)
    calm = Hist(model, threshold=1e9)
    assert calm.fit(train_x, train_y, test_x, test_y, fnames=["X2"]) == "No weak regions detected."


@pytest.mark.parametrize("fnames", [["X1"], ["X0", "X1"]], ids=["one-feature", "two-features"])
@pytest.mark.parametrize(
    "cls, reference", [(Hist, ref.histogram_fit1d), (HDR, ref.hdr_fit1d)], ids=["hist", "hdr"]
)
def test_a_matrix_changed_in_place_is_read_again(planted, cls, reference, fnames):
    """The column extremes a fit finds while checking its data serve that fit alone: after the
    caller changes the same buffer (here so that the smallest and largest rows trade places), a
    search called directly and a refit give what fresh data gives."""
    train_x, train_y, test_x, test_y, model = planted
    test_x = test_x.copy()
    threshold = 1.2 * float(np.mean((model.predict(test_x) - test_y) ** 2))
    s = cls(model, min_support=10, n_bins=5, threshold=threshold)
    first = s.fit(train_x, train_y, test_x, test_y, fnames=fnames)
    test_x[:, :2] = 10 - test_x[:, :2]
    scores = np.random.default_rng(5).exponential(size=len(test_x))
    same(list(s._fit1d(test_x[:, 1], scores)), list(reference(s, test_x[:, 1].copy(), scores)))
    again = s.fit(train_x, train_y, test_x, test_y, fnames=fnames)
    fresh = cls(model, min_support=10, n_bins=5, threshold=threshold)
    expected = fresh.fit(train_x, train_y, test_x.copy(), test_y, fnames=fnames)
    pd.testing.assert_frame_equal(again, expected)
    same(s.weak_region_stats, fresh.weak_region_stats)
    assert not again.equals(first)


class FoldsInPlace:
    """A regressor that first folds the first two columns of the array it is handed onto [0, 5]
    (v -> min(v, 10 - v)), in place, as a pipeline step with `copy=False` writes; folding twice
    changes nothing more. The largest values become the smallest."""

    _estimator_type = "regressor"

    def __init__(self, model):
        self.model = model

    def __sklearn_tags__(self):
        return self.model.__sklearn_tags__()

    def predict(self, x):
        np.minimum(x[:, :2], 10.0 - x[:, :2], out=x[:, :2])
        return self.model.predict(x)


@pytest.mark.parametrize("fnames", [["X1"], ["X0", "X1"]], ids=["one-feature", "two-features"])
@pytest.mark.parametrize("cls", [Hist, HDR], ids=["hist", "hdr"])
def test_a_model_that_writes_into_its_input_is_searched_as_it_left_it(planted, cls, fnames):
    """What the search and the measurement read describes the columns after the model call: the
    same result as a fit on data the model has already changed."""
    train_x, train_y, test_x, test_y, model = planted
    folded = test_x.copy()
    np.minimum(folded[:, :2], 10.0 - folded[:, :2], out=folded[:, :2])
    s = cls(FoldsInPlace(model), min_support=10, n_bins=5, threshold_ratio=1.0)
    got = s.fit(train_x, train_y, test_x.copy(), test_y, fnames=fnames)
    fresh = cls(FoldsInPlace(model), min_support=10, n_bins=5, threshold_ratio=1.0)
    expected = fresh.fit(train_x, train_y, folded, test_y, fnames=fnames)
    pd.testing.assert_frame_equal(got, expected)
    same(s.weak_region_stats, fresh.weak_region_stats)
    same(s.rule_list, fresh.rule_list)


def zero_model():
    """Predicts 0 for any rows: the scores are the labels' squares, whatever the features hold."""
    return DummyRegressor(strategy="constant", constant=0.0).fit([[0.0]], [0.0])


def throwaway_fit(cls, x):
    """A fit of its own on a temporary matrix whose extremes sit in its first two rows; the
    matrix is freed at once, and a per-bin array of the next search may take its place."""
    n = len(x) // 2
    t = np.zeros((n, 1))
    t[0], t[1] = 1.0, -1.0
    cls(zero_model(), threshold=1e9).fit(t, np.zeros(n), t, np.zeros(n), ["X0"])


def flip_first_column(cls, x):
    x[:, 0] = 1.0 - x[:, 0]


@pytest.mark.parametrize(
    "between",
    [throwaway_fit, flip_first_column],
    ids=["throwaway-fit-on-a-freed-matrix", "writes-into-the-searched-column"],
)
@pytest.mark.parametrize("cls", [Hist, HDR], ids=["hist", "hdr"])
def test_a_search_hook_that_acts_between_its_searches(cls, between):
    """A hook of the caller's runs a one-feature search, then does something else, then the
    two-feature search: that search reads the columns as they are then, not what an earlier
    search or another fit read at the same place."""
    n = 50
    first = np.r_[np.zeros(n), np.ones(n)]
    second = np.r_[0.5, 0.6, np.linspace(0, 1, n - 2), np.linspace(0, 1, n)]
    x = np.column_stack([first, second])
    y = np.where(second > 0.8, 3.0, 0.1)

    class Hook(cls):
        def _fit(self, x, y, scores, fnames):
            cls._fit(self, x, y, scores, [fnames[0]])
            between(cls, x)
            return cls._fit(self, x, y, scores, fnames)

    settled = x.copy()  # the data as the hook leaves it
    between(cls, settled)
    h = Hook(zero_model(), threshold_ratio=1.0, min_support=5)
    got = h.fit(x, y, x, y, ["X0", "X1"])
    fresh = cls(zero_model(), threshold_ratio=1.0, min_support=5)
    expected = fresh.fit(settled, y, settled, y, ["X0", "X1"])
    pd.testing.assert_frame_equal(got, expected)
    same(h.weak_region_stats, fresh.weak_region_stats)
    same(h.rule_list, fresh.rule_list)


# --- older figures ------------------------------------------------------------------------------


@pytest.fixture
def shown(monkeypatch):
    calls = []
    monkeypatch.setattr(frailscan.plt, "show", lambda *a, **k: calls.append(1))
    return calls


def fitted(cls, model, x, scores, fnames, **kw):
    s = cls(model, **kw)
    s._fit(x, None, scores, fnames)
    s.weak_region_stats = [dict(r) for r in s.weak_region]
    return s


def face_colours(ax):
    return [
        "red" if tuple(p.get_facecolor()[:3]) == (1.0, 0.0, 0.0) else "blue" for p in ax.patches
    ]


@pytest.mark.parametrize("cls", [Hist, HDR], ids=["hist", "hdr"])
def test_figures_without_regions_draw_nothing(model, cls, shown):
    import matplotlib.pyplot as plt

    s = cls(model)
    s.weak_region_stats = []
    assert s.global_visualize_deprecated() == "No weak regions detected."
    assert plt.get_fignums() == [] and shown == []


def test_histogram_figure_colours_weak_bins(model, shown):
    import matplotlib.pyplot as plt

    x = np.arange(100, dtype=float)[:, None]
    scores, _ = block_scores(x[:, 0], {3, 4, 5})
    s = fitted(Hist, model, x, scores, ["X0"], threshold=0.5, min_support=1)
    assert s.global_visualize_deprecated(figsize=(4, 3)) is None and shown == [1]
    ax = plt.gca()
    assert face_colours(ax) == ["blue"] * 3 + ["red"] * 3 + ["blue"] * 4
    assert (ax.get_ylabel(), ax.get_xlabel(), ax.get_title()) == ("Counts", "X0", "Weak Regions")
    assert tuple(plt.gcf().get_size_inches()) == (4.0, 3.0)


def test_histogram_figure_constant_feature_bar_is_red(model, shown):
    import matplotlib.pyplot as plt

    s = fitted(Hist, model, np.full((40, 1), 5.0), np.ones(40), ["X0"], threshold=0.0)
    s.global_visualize_deprecated()
    assert face_colours(plt.gca()) == ["red"]


def two_feature_fit(cls, model):
    # First feature: 5 rows at 0 or 1, none in the middle bin, 10 rows at 10.
    x = np.array([[v % 2, v] for v in range(5)] + [[10.0, v] for v in range(10)], dtype=float)
    scores = ((x[:, 0] == 10) & (x[:, 1] >= 2) & (x[:, 1] < 6)).astype(float)
    return fitted(cls, model, x, scores, ["X0", "X1"], threshold=0.5, min_support=1, n_bins=5)


def test_two_feature_histogram_region_in_percent_of_the_second_feature(model, shown):
    (region,) = two_feature_fit(Hist, model).weak_region
    assert (region["lb2q"], region["ub2q"]) == (20.0, 60.0)


@pytest.mark.parametrize("cls", [Hist, HDR], ids=["hist", "hdr"])
def test_two_feature_figure_bars_and_bands(model, cls, shown):
    import matplotlib.pyplot as plt

    s = two_feature_fit(cls, model)
    assert [b["support"] for b in s.bin_stats] == [5, 0, 10]
    s.global_visualize_deprecated()
    fills = plt.gca().collections
    heights = [
        (p.get_paths()[0].vertices[:, 1].min(), p.get_paths()[0].vertices[:, 1].max())
        for p in fills
    ]
    assert heights[:3] == [(0, 5), (0, 0), (0, 10)]
    bands = [(r["lb2q"] * 10 / 100, r["ub2q"] * 10 / 100) for r in s.weak_region_stats]
    assert bands and heights[3:] == [b for b in bands for _ in range(2 if cls is HDR else 1)]


def test_density_figure_uses_matching_kde_and_never_replaces_it(model, rng, shown):
    import matplotlib.pyplot as plt

    x = bimodal(rng, 300)[:, None]
    scores = (x[:, 0] > 5).astype(float)
    s = fitted(HDR, model, x, scores, ["X0"], threshold=0.5, min_support=10, kde_subsample_size=100)
    kde = s.kde
    s.global_visualize_deprecated(grid=200)
    (line,) = plt.gca().lines
    assert len(line.get_xdata()) == 200 and s.kde is kde
    np.testing.assert_allclose(
        line.get_ydata(), np.exp(kde.score_samples(np.linspace(x.min(), x.max(), 200)[:, None]))
    )
    stale = KernelDensity(bandwidth=5.0).fit(x[:10])
    s.kde = stale
    plt.close("all")
    s.global_visualize_deprecated(grid=50)
    assert s.kde is stale
    assert not np.allclose(
        plt.gca().lines[0].get_ydata(),
        np.exp(stale.score_samples(np.linspace(x.min(), x.max(), 50)[:, None])),
    )
    assert plt.gca().get_ylabel() == "Density"


@pytest.mark.parametrize(
    "fidx, search",
    [
        ([1], lambda s, x, scores: s._fit1d(x[:, 1], scores)),
        ([0, 1], lambda s, x, scores: s._fit2d(x, scores)),
    ],
    ids=["one-feature", "two-features"],
)
@pytest.mark.parametrize(
    "cls, extra", [(Hist, {}), (HDR, {"kde_subsample_size": 80})], ids=["hist", "hdr"]
)
def test_fused_search_equals_the_frame_slice_methods(model, cls, extra, fidx, search):
    """The same search dispatched through BaseSlicing's own slice methods gives the same lists."""
    base = frailscan.BaseSlicing

    class Delegating(cls):
        def get_index(self, *a, **k):
            return base.get_index(self, *a, **k)

        def get_rule_list(self, *a, **k):
            return base.get_rule_list(self, *a, **k)

        def evaluate_slice(self, *a, **k):
            return base.evaluate_slice(self, *a, **k)

    rng = np.random.default_rng(3)
    x = np.column_stack([rng.integers(0, 4, 800), bimodal(rng, 800)])
    scores = rng.exponential(size=800) * (1 + 2 * (x[:, 1] > 5))
    out = [
        search(
            searcher(kind, model, fidx, threshold=1.2 * np.mean(scores), min_support=20, **extra),
            x,
            scores,
        )
        for kind in (cls, Delegating)
    ]
    same(list(out[0]), list(out[1]))


def test_density_figure_of_a_constant_feature_fits_a_temporary_estimator(model, shown):
    import matplotlib.pyplot as plt

    s = fitted(HDR, model, np.full((40, 2), 5.0), np.ones(40), ["X0"], threshold=0.0, min_support=5)
    assert s.weak_region == [{"lb1": 5.0, "ub1": 5.0}] and not hasattr(s, "kde")
    assert s.global_visualize_deprecated(grid=20) is None and shown == [1]
    assert not hasattr(s, "kde")
    assert len(plt.gca().lines[0].get_xdata()) == 20
