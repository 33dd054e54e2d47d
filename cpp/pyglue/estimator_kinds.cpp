#include "pyglue/estimator_kinds.hpp"

#include "pyglue/class_builder.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

// The module's own `is_regressor` / `is_classifier` where it binds one (so that a caller who
// replaces it is honoured), scikit-learn's otherwise.
bool estimator_kind(py::handle estimator, const char* test, const char* kind) {
  py::object function = attr_or(current_module(), test, py::none());
  if (function.is_none()) function = py::module_::import("sklearn.base").attr(test);
  try {
    return truthy(function(estimator));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_AttributeError)) throw;
  }
  // Estimators that predate scikit-learn's tags still declare their kind this way.
  py::object declared = attr_or(estimator, "_estimator_type", py::none());
  return !declared.is_none() && equal(declared, py::str(kind));
}

}  // namespace

bool is_regressor(py::handle estimator) {
  return estimator_kind(estimator, "is_regressor", "regressor");
}

bool is_classifier(py::handle estimator) {
  return estimator_kind(estimator, "is_classifier", "classifier");
}

LabelKind label_kind(py::handle estimator) {
  return is_regressor(estimator) || !is_classifier(estimator) ? LabelKind::kNumeric
                                                              : LabelKind::kClasses;
}

}  // namespace velto::glue
