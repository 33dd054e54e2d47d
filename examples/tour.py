"""A tour of velto on data sets that ship with scikit-learn.

Fits a regressor (diabetes progression) and a classifier (breast cancer diagnosis), then:
- asks WeakSpot, with each of its four search methods, where each model is weak: along one feature
  and over a pair of features; for every query it prints the cut-off and the region table;
- fits two models that overfit (a random forest and an unpruned tree) on the same splits and asks
  OverFit and UnderFit where their test score departs from their training score;
- measures how far to trust each model with conformal prediction (Reliability): bands for the
  regressor, prediction sets for the classifier and for a three-class model (wine), the features
  that separate the rows the bands miss, the band width along one feature, and a comparison of two
  models of each kind;
- measures how each model's score falls when Gaussian noise is added to its test features
  (Robustness, RobustnessComp);
- tunes a decision tree with TPE, one MLflow run per trial in a scratch folder that is removed at
  the end, and draws the trials' Pareto plot of error against leaf count.
Every figure is written as a PNG file into examples/figures/ (or the folder given as the first
argument).

    python3 examples/tour.py [output-folder]
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

# LightGBM and XGBoost run many short parallel steps on these small tables; OpenMP threads that
# spin while they wait starve each other on a busy machine, threads that sleep do not. Set before
# the libraries load their OpenMP runtime.
os.environ.setdefault("OMP_WAIT_POLICY", "passive")

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import load_breast_cancer, load_diabetes, load_wine  # noqa: E402
from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor  # noqa: E402
from sklearn.linear_model import LinearRegression, LogisticRegression  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor  # noqa: E402

from velto.diagnoser.frailscan import WeakSpot, WeakspotGraph  # noqa: E402
from velto.diagnoser.gapscan import OverFit, OverfitGraph, UnderFit  # noqa: E402
from velto.diagnoser.jolttest import Robustness, RobustnessComp, RobustnessGraph  # noqa: E402
from velto.diagnoser.sturdix import SturdixSingle  # noqa: E402
from velto.diagnoser.trustband import Reliability, ReliabilityComp, ReliabilityGraph  # noqa: E402

METHODS = ("tree", "hdr", "xgb", "histogram")
# The data sets are small (a few hundred rows): half of them serve as test rows, a region needs 10
# of them, and it is weak when its mean score is 10 % worse than the model's overall test score.
SETTINGS = {"threshold_ratio": 1.1, "min_support": 10}


def save_figures(folder, stem):
    """Writes the figures drawn since the last call; returns the files written."""
    written = []
    for k, num in enumerate(plt.get_fignums()):
        path = folder / (f"{stem}.png" if k == 0 else f"{stem}-{k}.png")
        plt.figure(num).savefig(path, dpi=100)
        written.append(path)
    plt.close("all")
    return written


def models():
    """(title, fitted model, feature names, train/test split, one feature, a pair)."""
    diabetes = load_diabetes()
    x_tr, x_te, y_tr, y_te = train_test_split(
        diabetes.data, diabetes.target, test_size=0.5, random_state=0
    )
    regressor = GradientBoostingRegressor(random_state=0).fit(x_tr, y_tr)
    yield (
        "regressor",
        regressor,
        list(diabetes.feature_names),
        (x_tr, y_tr, x_te, y_te),
        ("bmi",),
        ("bmi", "s5"),
    )

    cancer = load_breast_cancer()
    x_tr, x_te, y_tr, y_te = train_test_split(
        cancer.data, cancer.target, test_size=0.5, random_state=0
    )
    # A deliberately simple classifier, so that it has weak spots to find.
    classifier = DecisionTreeClassifier(max_depth=2, random_state=0).fit(x_tr, y_tr)
    names = [str(n) for n in cancer.feature_names]
    yield (
        "classifier",
        classifier,
        names,
        (x_tr, y_tr, x_te, y_te),
        ("worst concave points",),
        ("worst concave points", "worst area"),
    )


def weak_spots(folder):
    """WeakSpot with each method on each model, one feature and a pair; returns the files written."""
    written = []
    for title, model, names, data, one, pair in models():
        for method in METHODS:
            ws = WeakSpot(model, feature_names=names, method=method, **SETTINGS)
            ws.fit(*data)
            for features in (one, pair):
                label = " x ".join(features)
                print(f"\n=== {title}, method {method!r}, {label}")
                # The record a host would show: the cut-off line, then the region table.
                WeakspotGraph.plot_result(ws.diagnose_result(*features))
                ws.show(*features)
                stem = f"{title}-{method}-{'-'.join(f.replace(' ', '_') for f in features)}"
                written += save_figures(folder, stem)
    # The same figure drawn from a plot record, here with the smoothed response curve.
    title, model, names, data, one, _ = next(models())
    ws = WeakSpot(model, feature_names=names, method="histogram", **SETTINGS)
    ws.fit(*data)
    WeakspotGraph.plot_weakspot(ws.diagnose_plot(*one), plot_response=True)
    written += save_figures(folder, f"{title}-histogram-{one[0]}-record-response")
    return written


def overfit_models():
    """(title, overfitted model, feature names, split, one feature, a pair, settings)."""
    for title, _, names, data, one, pair in models():
        x_tr, y_tr = data[0], data[1]
        if title == "regressor":
            # A forest fits its training rows closely: its test MSE is about 7.6 times its
            # training MSE. A region overfits when its test MSE exceeds its training MSE by at
            # least 4 times the mean training MSE (ratio 5); 1.2 would flag nearly every region.
            model = RandomForestRegressor(random_state=0).fit(x_tr, y_tr)
            settings = {"threshold_ratio": 5.0, "min_support": 10}
        else:
            # An unpruned tree is right on every training row; a region overfits when its test
            # accuracy is at most 5/6 of its training accuracy (ratio 1.2).
            model = DecisionTreeClassifier(random_state=0).fit(x_tr, y_tr)
            settings = {"threshold_ratio": 1.2, "min_support": 10}
        yield title, model, names, data, one, pair, settings


def overfitting(folder):
    """OverFit with both methods on both overfitted models, one feature and a pair; UnderFit on
    the forest; one figure from a plot record. Returns the files written."""
    written = []
    for title, model, names, data, one, pair, settings in overfit_models():
        for method in ("tree", "histogram"):
            o = OverFit(model, feature_names=names, method=method, **settings)
            o.fit(*data)
            for features in (one, pair):
                label = " x ".join(features)
                print(f"\n=== {title} (overfitted), OverFit, method {method!r}, {label}")
                OverfitGraph.plot_result(o.diagnose_result(*features))
                o.show(*features)
                stem = f"{title}-overfit-{method}-{'-'.join(f.replace(' ', '_') for f in features)}"
                written += save_figures(folder, stem)
            if title == "regressor":
                # Where the forest does better on test than on training rows: usually nowhere,
                # and the notice says so.
                u = UnderFit(model, feature_names=names, method=method, **settings)
                u.fit(*data)
                print(f"\n=== {title} (overfitted), UnderFit, method {method!r}, {one[0]}")
                OverfitGraph.plot_result(u.diagnose_result(*one))
                u.show(*one)
                written += save_figures(folder, f"{title}-underfit-{method}-{one[0]}")
    # The gap figure drawn from a plot record, with the smoothed response curve.
    title, model, names, data, one, _, settings = next(overfit_models())
    o = OverFit(model, feature_names=names, method="histogram", **settings)
    o.fit(*data)
    OverfitGraph.plot_overfit(o.diagnose_plot(*one), plot_response=True)
    written += save_figures(folder, f"{title}-overfit-histogram-{one[0]}-record-response")
    return written


def three_way_split(x, y):
    """Half for training, a quarter for calibrating the bands, a quarter for testing them."""
    x_tr, x_rest, y_tr, y_rest = train_test_split(x, y, test_size=0.5, random_state=0)
    x_cal, x_te, y_cal, y_te = train_test_split(x_rest, y_rest, test_size=0.5, random_state=0)
    return x_tr, y_tr, x_te, y_te, x_cal, y_cal


def reliability(folder):
    """Conformal bands and prediction sets: how far to trust each model; returns the files."""
    written = []
    diabetes = load_diabetes()
    data = three_way_split(diabetes.data, diabetes.target)
    regressor = GradientBoostingRegressor(random_state=0).fit(data[0], data[1])
    rel = Reliability(regressor, alpha=0.1, feature_names=list(diabetes.feature_names))
    rel.fit(*data)
    print("\n=== regressor: conformal bands at 90 % coverage")
    print(rel.reliability.diagnose_result())
    # Which features differ most between the rows the bands miss and the reliable rows.
    ReliabilityGraph.plot_psi(rel.reliability.diagnose_psi(threshold_ratio=1.2))
    written += save_figures(folder, "reliability-regressor-psi")
    # The band width along one feature, over the count of covered and missed rows.
    ReliabilityGraph.plot_marginal(rel.reliability.diagnose_marginal("bmi", bins=10))
    written += save_figures(folder, "reliability-regressor-marginal-bmi")

    cancer = load_breast_cancer()
    cdata = three_way_split(cancer.data, cancer.target)
    classifier = make_pipeline(StandardScaler(), LogisticRegression()).fit(cdata[0], cdata[1])
    rel = Reliability(classifier, alpha=0.1)
    rel.fit(*cdata)
    print("\n=== classifier: prediction sets at 90 % coverage")
    print(rel.reliability.diagnose_result())
    ReliabilityGraph.plot_perf(rel.reliability.diagnose_perf())
    written += save_figures(folder, "reliability-classifier-sets")

    # Three classes: the sets that hold more than one class show where the model hesitates.
    wine = load_wine()
    wdata = three_way_split(wine.data, wine.target)
    cautious = make_pipeline(StandardScaler(), LogisticRegression(C=0.05)).fit(wdata[0], wdata[1])
    rel = Reliability(cautious, alpha=0.1)
    rel.fit(*wdata)
    print("\n=== three-class model: prediction sets at 90 % coverage")
    print(rel.reliability.diagnose_result())
    ReliabilityGraph.plot_perf(rel.reliability.diagnose_perf())
    written += save_figures(folder, "reliability-three-classes-sets")

    # Two models of each kind, side by side.
    models = {"boosting": regressor, "linear": LinearRegression().fit(data[0], data[1])}
    comp = ReliabilityComp(models, alpha=0.1)
    comp.fit(*data)
    ReliabilityGraph.plot_coverage(comp.diagnose_coverage())
    written += save_figures(folder, "reliability-regressors-coverage")
    ReliabilityGraph.plot_bandwidth(comp.diagnose_bandwidth())
    written += save_figures(folder, "reliability-regressors-bandwidth")
    models = {
        "logistic": classifier,
        "tree": DecisionTreeClassifier(max_depth=2, random_state=0).fit(cdata[0], cdata[1]),
    }
    comp = ReliabilityComp(models, alpha=0.1)
    comp.fit(*cdata)
    ReliabilityGraph.plot_coverage(comp.diagnose_coverage())
    written += save_figures(folder, "reliability-classifiers-coverage")
    ReliabilityGraph.plot_bandwidth(comp.diagnose_bandwidth())
    written += save_figures(folder, "reliability-classifiers-bandwidth")
    return written


def standardised(data, target):
    """Train/test halves with every feature scaled to the training rows' unit standard deviation,
    so that a noise size reads in standard deviations of the feature, as the figures' axis says."""
    x_tr, x_te, y_tr, y_te = train_test_split(data, target, test_size=0.5, random_state=0)
    scaler = StandardScaler().fit(x_tr)
    return scaler.transform(x_tr), scaler.transform(x_te), y_tr, y_te


def robustness(folder):
    """Scores under Gaussian noise, one model and two side by side; returns the files written."""
    written = []
    diabetes = load_diabetes()
    names = list(diabetes.feature_names)
    x_tr, x_te, y_tr, y_te = standardised(diabetes.data, diabetes.target)
    boosting = GradientBoostingRegressor(random_state=0).fit(x_tr, y_tr)
    linear = LinearRegression().fit(x_tr, y_tr)
    # Noise on body-mass index and s5 in steps of 0.25 standard deviations (0 to 1 SD): enough to
    # move the test MSE visibly; 10 seeded repetitions per size.
    settings = {
        "feature_names": names,
        "std_step": 0.25,
        "change_col": ["bmi", "s5"],
        "numer_feature_lis": names,
    }
    runner = Robustness(boosting, **settings)
    runner.fit(x_te, y_te)
    print(f"\n=== noise robustness, regressor: clean test MSE {runner.base:.1f}")
    print(runner.res.groupby("std")["mse"].median().rename("median MSE").to_string())
    RobustnessGraph.plot_perf(runner.diagnose_perf())
    written += save_figures(folder, "robustness-regressor-score")
    RobustnessGraph.plot_perf_worst(runner.diagnose_perf_worst(worst_ratio=0.1))
    written += save_figures(folder, "robustness-regressor-worst10-by-noise")
    RobustnessGraph.plot_perf_worst(runner.diagnose_perf_worst(std_=0.5, xaxis="worst_ratio"))
    written += save_figures(folder, "robustness-regressor-worst-at-0.5sd")

    # The worst-predicted tenth of the test rows against the rest, on one feature: the record a
    # host builds from SturdixSingle's per-sample losses.
    worker = SturdixSingle(estimator=boosting, feature_names=names)
    worker.fit_for_robust(x_te, y_te)
    worst = np.zeros(len(y_te), dtype=bool)
    worst[np.argsort(-worker.p, kind="stable")[: (len(y_te) + 9) // 10]] = True
    shift = {
        "data": pd.DataFrame(
            {
                "bmi": x_te[:, names.index("bmi")],
                "resi_type_": np.where(worst, "Worst 10%", "Other 90%"),
            }
        ),
        "x_feature_name": "bmi",
        "result": "Body-mass index of the worst-predicted rows",
    }
    RobustnessGraph.plot_shift_histogram(shift)
    written += save_figures(folder, "robustness-regressor-shift-bmi")

    comparison = RobustnessComp({"boosting": boosting, "linear": linear}, **settings)
    comparison.fit(x_te, y_te)
    print("\n=== noise robustness, two regressors: median MSE by noise size")
    medians = {
        name: res.groupby("std")["mse"].median() for name, res in comparison.res_dict.items()
    }
    print(pd.DataFrame(medians).to_string())
    RobustnessGraph.plot_perf(comparison.diagnose_perf())
    written += save_figures(folder, "robustness-compare-score")
    RobustnessGraph.plot_perf_worst(comparison.diagnose_perf_worst(worst_ratio=0.1))
    written += save_figures(folder, "robustness-compare-worst10-by-noise")
    RobustnessGraph.plot_perf_worst(comparison.diagnose_perf_worst(std_=0.5, xaxis="worst_ratio"))
    written += save_figures(folder, "robustness-compare-worst-at-0.5sd")

    cancer = load_breast_cancer()
    x_tr, x_te, y_tr, y_te = standardised(cancer.data, cancer.target)
    classifier = LogisticRegression().fit(x_tr, y_tr)
    # Every feature perturbed (change_col left empty), in steps of 0.5 standard deviations.
    runner = Robustness(classifier, std_step=0.5)
    runner.fit(x_te, y_te)
    print(f"\n=== noise robustness, classifier: clean test AUC {runner.base:.4f}")
    print(runner.res.groupby("std")["mse"].median().rename("median AUC").to_string())
    RobustnessGraph.plot_perf(runner.diagnose_perf())
    written += save_figures(folder, "robustness-classifier-score")
    return written


def tuning(folder):
    """Tunes a decision tree on diabetes with TPE; writes the Pareto plot of its trials."""
    # Importing tune silences warnings for the whole process, so it comes after the other sections.
    from mlflow import MlflowClient

    from velto.automl.tune import Tuner, pareto_plot

    folder = folder.resolve()
    # A Tuner points MLflow at "sqlite:///mlruns.db", which MLflow binds to the directory where it
    # is first used, for the rest of the process: work in a scratch directory, entered before the
    # first trial, so that the store does not land in the clone.
    previous = os.getcwd()
    workdir = tempfile.mkdtemp(prefix="velto-tour-")
    os.chdir(workdir)
    try:
        x, y = load_diabetes(return_X_y=True)
        # A float grid: the search hands whole values over as ints, which the tree requires.
        config = {
            "max_leaf_nodes": {"Type": "integer", "Mapping": np.linspace(2, 40, 39)},
            "min_samples_leaf": {"Type": "integer", "Mapping": [5, 10, 20]},
        }
        print("\n=== tuning a decision tree on diabetes, TPE, 12 trials")
        tuner = Tuner(config, DecisionTreeRegressor(random_state=0), 12, random_state=0)
        tuner.tune(x, y)
        print(f"best trial {tuner.best_index_}: {tuner.best_params_}, MSE {-tuner.best_score_:.1f}")
        best = tuner.get_best_model(refit=True)
        print(f"refitted: {best!r} with {best.get_n_leaves()} leaves")
        client = MlflowClient(tracking_uri="sqlite:///" + os.path.join(workdir, "mlruns.db"))
        print(
            f"{len(client.search_runs(['0']))} MLflow runs, in a scratch folder removed at the end"
        )
        leaves = [
            tuner.refit_tuned(params).get_n_leaves() for params in tuner.best_params_all.values()
        ]
        pareto_plot(-tuner.logs["Score"], leaves, sign=-1)
        written = save_figures(folder, "tuning-pareto")
        # Trials with equal results share a point; arrows move the crowded labels off it (the
        # offsets are random, so seed numpy's generator for a repeatable figure).
        np.random.seed(0)
        pareto_plot(-tuner.logs["Score"], leaves, sign=-1, plot_arrow=True)
        return written + save_figures(folder, "tuning-pareto-arrows")
    finally:
        os.chdir(previous)
        shutil.rmtree(workdir, ignore_errors=True)


# The tour's sections, in the order they run; each writes its figures and returns the files.
SECTIONS = [weak_spots, overfitting, reliability, robustness, tuning]


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    pd.set_option("display.width", 160)
    pd.set_option("display.max_columns", 20)
    written = []
    for section in SECTIONS:
        written += section(folder)
    print(f"\nwrote {len(written)} figures to {folder}")
    for path in written:
        print(f"  {path.name}")


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent / "figures"
    main(out)
