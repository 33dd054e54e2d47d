// Module set-up. Importing the module silences every warning in the process first (users tune in
// notebooks, where the libraries' warnings on each of hundreds of fits would bury the results),
// then binds the libraries, the two search classes, the default spaces and the three callables.
#include "automl/tune/tune.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/sibling_import.hpp"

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

}  // namespace

PYBIND11_MODULE(tune, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  import_libraries(m);
  m.attr("TPE") = velto::glue::import_sibling(m, "tpe", "TPE");
  m.attr("RandomSearch") = velto::glue::import_sibling(m, "random_search", "RandomSearch");
  velto::tune::register_search_spaces(m);
  velto::tune::register_pareto_plot(m);
  velto::tune::register_tuner(m);
  velto::tune::register_custom_hpo(m);
}
