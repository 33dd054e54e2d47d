// Module set-up: the library names the methods look up at call time, the worst-sample class of
// the sibling module sturdix, then the three classes.
#include <pybind11/pybind11.h>

#include "diagnoser/jolttest/jolttest.hpp"
#include "pyglue/sibling_import.hpp"

namespace py = pybind11;

PYBIND11_MODULE(jolttest, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  // The names bound on m below are what the method bodies reach through lib() at call time, such
  // as lib("np") and lib("pd") in chart_data.cpp.
  m.attr("np") = py::module_::import("numpy");
  m.attr("plt") = py::module_::import("matplotlib.pylab");
  m.attr("deepcopy") = py::module_::import("copy").attr("deepcopy");
  m.attr("sns") = py::module_::import("seaborn");
  py::module_ metrics = py::module_::import("sklearn.metrics");
  m.attr("mean_squared_error") = metrics.attr("mean_squared_error");
  m.attr("roc_auc_score") = metrics.attr("roc_auc_score");
  m.attr("pd") = py::module_::import("pandas");
  py::module_ base = py::module_::import("sklearn.base");
  m.attr("is_classifier") = base.attr("is_classifier");
  m.attr("is_regressor") = base.attr("is_regressor");
  // The noise run builds one of these per perturbed copy, with the estimator and feature names,
  // and calls fit_for_robust on it for the ten worst-sample scores.
  m.attr("SturdixSingle") = velto::glue::import_sibling(m, "sturdix", "SturdixSingle");
  // joblib's Parallel and delayed are bound here for method bodies that look them up by name.
  py::module_ joblib = py::module_::import("joblib");
  m.attr("Parallel") = joblib.attr("Parallel");
  m.attr("delayed") = joblib.attr("delayed");

  velto::jolttest::register_robustness(m);
  velto::jolttest::register_robustness_comp(m);
  velto::jolttest::register_robustness_graph(m);
}
