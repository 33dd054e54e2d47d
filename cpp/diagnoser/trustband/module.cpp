// Module set-up: the library names the methods look up at call time, the population stability
// index from the sibling module kitbag, then the five classes.
#include "diagnoser/trustband/trustband.hpp"

namespace py = pybind11;

namespace {

void import_libraries(py::module_ m) {
  m.attr("np") = py::module_::import("numpy");
  m.attr("plt") = py::module_::import("matplotlib.pyplot");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("LGBMRegressor") = py::module_::import("lightgbm").attr("LGBMRegressor");
  py::module_ base = py::module_::import("sklearn.base");
  m.attr("is_regressor") = base.attr("is_regressor");
  m.attr("is_classifier") = base.attr("is_classifier");
  m.attr("sns") = py::module_::import("seaborn");
}

// `calculate_psi` of the sibling module kitbag, imported relative to this module's package. A
// missing module or name fails the import: there is no fallback.
void import_kitbag(py::module_ m) {
  const std::string name = py::str(m.attr("__name__"));
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) {
    throw py::import_error(
        "trustband must be imported from its package to find kitbag; it was "
        "loaded as the top-level module '" +
        name + "'");
  }
  const std::string package = name.substr(0, dot);
  py::object kitbag;
  try {
    kitbag = py::module_::import("importlib").attr("import_module")(".kitbag", package);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    // Name the failing import in the message the interpreter shows for this module.
    throw py::import_error("trustband needs " + package + ".kitbag: " + std::string(e.what()));
  }
  if (!py::hasattr(kitbag, "calculate_psi")) {
    throw py::import_error("cannot import name 'calculate_psi' from '" +
                           std::string(py::str(kitbag.attr("__name__"))) + "'");
  }
  m.attr("calculate_psi") = kitbag.attr("calculate_psi");
}

}  // namespace

PYBIND11_MODULE(trustband, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  import_libraries(m);
  import_kitbag(m);
  m.attr("NotFittedError") = py::module_::import("sklearn.exceptions").attr("NotFittedError");

  // One default list per constructor, made once and never modified.
  velto::trustband::register_front_ends(m, py::list(), py::list());
  velto::trustband::register_classifier(m);
  velto::trustband::register_regressor(m, py::list());
  velto::trustband::register_graph(m);
}
