// velto.diagnoser.sturdix: worst-sample scores of a model on one data set, the measurement that
// the noise-robustness runs of jolttest take for every perturbed copy.
#include <pybind11/pybind11.h>

#include "diagnoser/sturdix/sturdix.hpp"
#include "pyglue/class_builder.hpp"

namespace py = pybind11;

PYBIND11_MODULE(sturdix, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  m.attr("np") = py::module_::import("numpy");
  py::module_ base = py::module_::import("sklearn.base");
  m.attr("is_regressor") = base.attr("is_regressor");
  m.attr("is_classifier") = base.attr("is_classifier");
  m.attr("roc_auc_score") = py::module_::import("sklearn.metrics").attr("roc_auc_score");
  velto::sturdix::register_sturdix_single(m);
}
