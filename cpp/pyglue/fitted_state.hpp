// What a query reads from an earlier `fit` (or `tune`): before that call, scikit-learn's
// NotFittedError, which is both an AttributeError (as a missing attribute was before) and a
// ValueError, naming the class, the missing attribute and the call to make.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velto::glue {

namespace py = pybind11;

// `self.<name>` for the query `query`. A missing attribute raises `NotFittedError`:
// "'Robustness' object has no attribute 'res': this Robustness instance is not fitted yet; call
// 'fit' with appropriate arguments before 'diagnose_perf'."
py::object fitted_attr(py::handle self, const char* name, const char* query,
                       const char* call = "fit");

// Raises scikit-learn's NotFittedError with `message`. The class is looked up in
// sklearn.exceptions where it is raised: it is not one of a module's published names.
[[noreturn]] void raise_not_fitted(const std::string& message);

}  // namespace velto::glue
