// velto.automl.random_search: the uniform random search used by velto.automl.tune.
#include "automl/search_driver/search_driver.hpp"
#include "pyglue/class_builder.hpp"

namespace py = pybind11;

PYBIND11_MODULE(random_search, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  velto::glue::import_search_libraries(m);
  velto::glue::register_search_class(m, "RandomSearch", "RandomSampler", true);
}
