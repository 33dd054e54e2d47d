// Module set-up: the library names the methods look up at call time, the worst-sample class of
// the sibling module sturdix, then the three classes.
#include <pybind11/pybind11.h>

#include <string>

#include "diagnoser/jolttest/jolttest.hpp"

namespace py = pybind11;

namespace {

// `from .sturdix import SturdixSingle`, resolved from this module's own package.
py::object sibling_sturdix(py::module_ m) {
  const std::string name = py::str(m.attr("__name__"));
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) {
    throw py::import_error("attempted relative import of sturdix with no known parent package");
  }
  py::object module =
      py::module_::import("importlib").attr("import_module")(".sturdix", name.substr(0, dot));
  if (!py::hasattr(module, "SturdixSingle")) {
    throw py::import_error("cannot import name 'SturdixSingle' from '" +
                           std::string(py::str(module.attr("__name__"))) + "'");
  }
  return module.attr("SturdixSingle");
}

}  // namespace

PYBIND11_MODULE(jolttest, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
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
  m.attr("SturdixSingle") = sibling_sturdix(m);
  py::module_ joblib = py::module_::import("joblib");
  m.attr("Parallel") = joblib.attr("Parallel");
  m.attr("delayed") = joblib.attr("delayed");
  m.attr("NotFittedError") = py::module_::import("sklearn.exceptions").attr("NotFittedError");

  velto::jolttest::register_robustness(m);
  velto::jolttest::register_robustness_comp(m);
  velto::jolttest::register_robustness_graph(m);
}
