// Python's own semantics for small operations the module layer performs on Python objects, so
// that the results (and the errors) are those a Python implementation would give.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace velto::glue {

namespace py = pybind11;

// Python's min(a, b) and max(a, b): the first argument unless the second is strictly better.
py::object py_min(py::handle a, py::handle b);
py::object py_max(py::handle a, py::handle b);

// `a + b` with the full operator protocol (text concatenation, numpy broadcasting, ...).
py::object concat(py::handle a, py::handle b);

// `a, b[, c] = obj` with Python's unpacking errors.
std::vector<py::object> unpack(py::handle obj, std::size_t n);

}  // namespace velto::glue
