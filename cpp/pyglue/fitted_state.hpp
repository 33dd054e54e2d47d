// What a query reads from an earlier `fit` (or `tune`): before that call, scikit-learn's
// NotFittedError, which is both an AttributeError (as a missing attribute was before) and a
// ValueError, naming the class, the missing attribute and the call to make.
#pragma once

#include <pybind11/pybind11.h>

namespace velto::glue {

namespace py = pybind11;

// `self.<name>` for the query `query`. A missing attribute raises the module's library name
// `NotFittedError`: "'Robustness' object has no attribute 'res': this Robustness instance is not
// fitted yet; call 'fit' with appropriate arguments before 'diagnose_perf'."
py::object fitted_attr(py::handle self, const char* name, const char* query,
                       const char* call = "fit");

}  // namespace velto::glue
