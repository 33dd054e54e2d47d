// velto.automl.tpe: the tree-structured Parzen estimator search used by velto.automl.tune.
#include "automl/search_driver/search_driver.hpp"
#include "pyglue/class_builder.hpp"

namespace py = pybind11;

PYBIND11_MODULE(tpe, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  velto::glue::import_search_libraries(m);
  velto::glue::register_search_class(m, "TPE", "TPESampler", false);
}
