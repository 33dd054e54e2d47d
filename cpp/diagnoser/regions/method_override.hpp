// Whether a caller replaced one of a base class's methods. A fused C++ path may stand in for a
// method of the base class (a slice selection, a slice measurement) only while the method the
// instance would call is the base class's own; a replacement, on the instance or in a subclass,
// is honoured by calling it through Python.
#pragma once

#include <pybind11/pybind11.h>

namespace velto::glue {

namespace py = pybind11;

// True when `name`, looked up on `self`, is not `base`'s own definition: the instance's dict holds
// it, or the first class of the instance's MRO that defines it is not `base`, or no class defines
// it. `base` is the class object (the module's attribute, read by the caller at call time).
bool replaces_method(py::handle self, const char* name, py::handle base);

}  // namespace velto::glue
