"""A tour of velto's weak-spot and overfit detection on two data sets that ship with scikit-learn.

Fits a regressor (diabetes progression) and a classifier (breast cancer diagnosis), then asks
WeakSpot, with each of its four search methods, where each model is weak: along one feature and
over a pair of features. Then it fits two models that overfit (a random forest and an unpruned
tree) on the same splits and asks OverFit and UnderFit where their test score departs from their
training score. For every query it prints the cut-off and the region table and writes the figure
as a PNG file into examples/figures/ (or the folder given as the first argument).

    python3 examples/tour.py [output-folder]
"""
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import load_breast_cancer, load_diabetes  # noqa: E402
from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402
from sklearn.tree import DecisionTreeClassifier  # noqa: E402

from velto.diagnoser.frailscan import WeakSpot, WeakspotGraph  # noqa: E402
from velto.diagnoser.gapscan import OverFit, OverfitGraph, UnderFit  # noqa: E402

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


# The tour's sections, in the order they run; each writes its figures and returns the files.
SECTIONS = [weak_spots, overfitting]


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
