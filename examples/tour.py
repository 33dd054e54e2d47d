"""A tour of velto on data sets that ship with scikit-learn.

Fits a regressor (diabetes progression) and a classifier (breast cancer diagnosis), then asks
WeakSpot, with each of its four search methods, where each model is weak: along one feature and
over a pair of features. For every query it prints the cut-off and the region table and writes the
weak-region figure as a PNG file into examples/figures/ (or the folder given as the first
argument). Then it measures how far to trust each model with conformal prediction (Reliability):
bands for the regressor, prediction sets for the classifier and for a three-class model (wine),
the features that separate the rows the bands miss, the band width along one feature, and a
comparison of two models of each kind; every figure is written as a PNG file too.

    python3 examples/tour.py [output-folder]
"""
import os
import sys
from pathlib import Path

# LightGBM and XGBoost run many short parallel steps on these small tables; OpenMP threads that
# spin while they wait starve each other on a busy machine, threads that sleep do not. Set before
# the libraries load their OpenMP runtime.
os.environ.setdefault("OMP_WAIT_POLICY", "passive")

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import load_breast_cancer, load_diabetes, load_wine  # noqa: E402
from sklearn.ensemble import GradientBoostingRegressor  # noqa: E402
from sklearn.linear_model import LinearRegression, LogisticRegression  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.tree import DecisionTreeClassifier  # noqa: E402

from velto.diagnoser.frailscan import WeakSpot, WeakspotGraph  # noqa: E402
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
    x_tr, x_te, y_tr, y_te = train_test_split(diabetes.data, diabetes.target, test_size=0.5,
                                              random_state=0)
    regressor = GradientBoostingRegressor(random_state=0).fit(x_tr, y_tr)
    yield ("regressor", regressor, list(diabetes.feature_names), (x_tr, y_tr, x_te, y_te),
           ("bmi",), ("bmi", "s5"))

    cancer = load_breast_cancer()
    x_tr, x_te, y_tr, y_te = train_test_split(cancer.data, cancer.target, test_size=0.5,
                                              random_state=0)
    # A deliberately simple classifier, so that it has weak spots to find.
    classifier = DecisionTreeClassifier(max_depth=2, random_state=0).fit(x_tr, y_tr)
    names = [str(n) for n in cancer.feature_names]
    yield ("classifier", classifier, names, (x_tr, y_tr, x_te, y_te),
           ("worst concave points",), ("worst concave points", "worst area"))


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
    models = {"logistic": classifier,
              "tree": DecisionTreeClassifier(max_depth=2, random_state=0).fit(cdata[0], cdata[1])}
    comp = ReliabilityComp(models, alpha=0.1)
    comp.fit(*cdata)
    ReliabilityGraph.plot_coverage(comp.diagnose_coverage())
    written += save_figures(folder, "reliability-classifiers-coverage")
    ReliabilityGraph.plot_bandwidth(comp.diagnose_bandwidth())
    written += save_figures(folder, "reliability-classifiers-bandwidth")
    return written


# The tour's sections, in the order they run; each writes its figures and returns the files.
SECTIONS = [weak_spots, reliability]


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
