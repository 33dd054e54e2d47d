// Module set-up: the library names the methods look up at call time, the population stability
// index from the sibling module kitbag, then the five classes.
#include "diagnoser/trustband/trustband.hpp"
#include "pyglue/sibling_import.hpp"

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

}  // namespace

PYBIND11_MODULE(trustband, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  import_libraries(m);
  m.attr("calculate_psi") = velto::glue::import_sibling(m, "kitbag", "calculate_psi");

  // One default list per constructor, made once and never modified.
  velto::trustband::register_front_ends(m, py::list(), py::list());
  velto::trustband::register_classifier(m);
  velto::trustband::register_regressor(m, py::list());
  velto::trustband::register_graph(m);
}
