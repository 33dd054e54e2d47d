// The estimator's kind, as every module that looks at a model reads it.
#pragma once

#include <pybind11/pybind11.h>

#include "pyglue/entry_checks.hpp"

namespace velto::glue {

namespace py = pybind11;

// The module's `is_regressor` / `is_classifier` (scikit-learn's where the module binds none); an
// estimator without scikit-learn tags falls back to its `_estimator_type` ("regressor" /
// "classifier").
bool is_regressor(py::handle estimator);
bool is_classifier(py::handle estimator);

// How the labels of `estimator`'s per-sample scores are read: numbers for a regressor (or a model
// of neither kind), classes for a classifier.
LabelKind label_kind(py::handle estimator);

}  // namespace velto::glue
