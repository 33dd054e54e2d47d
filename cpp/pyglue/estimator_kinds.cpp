#include "pyglue/estimator_kinds.hpp"

#include "pyglue/class_builder.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

bool estimator_kind(py::handle estimator, const char* test, const char* kind) {
  try {
    return truthy(lib(test)(estimator));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_AttributeError)) throw;
  }
  // Estimators that predate scikit-learn's tags still declare their kind this way.
  py::object declared = py::getattr(estimator, "_estimator_type", py::none());
  return !declared.is_none() && equal(declared, py::str(kind));
}

}  // namespace

bool is_regressor(py::handle estimator) {
  return estimator_kind(estimator, "is_regressor", "regressor");
}

bool is_classifier(py::handle estimator) {
  return estimator_kind(estimator, "is_classifier", "classifier");
}

}  // namespace velto::glue
