// The estimator's kind, as every module that looks at a model reads it.
#pragma once

#include <pybind11/pybind11.h>

namespace velto::glue {

namespace py = pybind11;

// The module's `is_regressor` / `is_classifier` (scikit-learn's where the module binds none); an
// estimator without scikit-learn tags falls back to its `_estimator_type` ("regressor" /
// "classifier").
bool is_regressor(py::handle estimator);
bool is_classifier(py::handle estimator);

}  // namespace velto::glue
