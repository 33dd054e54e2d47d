// Module set-up. Importing the module silences every warning in the process first (users tune in
// notebooks, where the libraries' warnings on each of hundreds of fits would bury the results),
// then binds the libraries, the two search classes, the default spaces and the three callables.
#include <string>

#include "automl/tune/tune.hpp"
#include "pyglue/class_builder.hpp"

namespace py = pybind11;

namespace {

void import_libraries(py::module_ m) {
  py::module_ warnings = py::module_::import("warnings");
  warnings.attr("filterwarnings")("ignore");
  m.attr("warnings") = warnings;
  m.attr("time") = py::module_::import("time");
  m.attr("mlflow") = py::module_::import("mlflow");
  m.attr("np") = py::module_::import("numpy");
  m.attr("clone") = py::module_::import("sklearn.base").attr("clone");
  py::module_ selection = py::module_::import("sklearn.model_selection");
  m.attr("cross_val_score") = selection.attr("cross_val_score");
  py::module_ metrics = py::module_::import("sklearn.metrics");
  py::object get_scorer = metrics.attr("get_scorer");
  m.attr("get_scorer") = get_scorer;
  // The scorer table by name; current scikit-learn only offers the names and `get_scorer`.
  py::dict scorers;
  for (py::handle name : metrics.attr("get_scorer_names")()) scorers[name] = get_scorer(name);
  m.attr("SCORERS") = scorers;
  m.attr("KFold") = selection.attr("KFold");
  m.attr("StratifiedKFold") = selection.attr("StratifiedKFold");
  m.attr("OrderedDict") = py::module_::import("collections").attr("OrderedDict");
  m.attr("display") = py::module_::import("IPython.display").attr("display");
}

// The search classes live in the sibling modules of this package.
void import_search_classes(py::module_ m) {
  const std::string name = py::str(m.attr("__name__"));
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) {
    throw py::import_error("velto.automl.tune must be imported as part of its package");
  }
  py::object import_module = py::module_::import("importlib").attr("import_module");
  const std::string package = name.substr(0, dot);
  m.attr("TPE") = import_module(".tpe", package).attr("TPE");
  m.attr("RandomSearch") = import_module(".random_search", package).attr("RandomSearch");
}

}  // namespace

PYBIND11_MODULE(tune, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  import_libraries(m);
  import_search_classes(m);
  m.attr("NotFittedError") = py::module_::import("sklearn.exceptions").attr("NotFittedError");
  velto::tune::bind_search_spaces(m);
  velto::tune::bind_pareto_plot(m);
  velto::tune::register_tuner(m);
  velto::tune::register_custom_hpo(m);
}
