// Checks made where data enters a module (every `fit`, `evaluate` and query that takes new data),
// before any state changes and before any model call: matrices and their labels agree in row
// count, and a matrix is two-dimensional and numeric. numpy broadcasting must never turn a
// mismatch into a result.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

namespace velto::glue {

namespace py = pybind11;

// Number of samples (rows) of an array-like: `len(obj)`. A TypeError names the argument when the
// object has no length (a scalar, None).
py::ssize_t sample_count(py::handle obj, const char* name);

// Raises ValueError, worded like scikit-learn's check, when the inputs differ in sample count:
// "Found input variables with inconsistent numbers of samples: [1, 200] (test_x: 1, test_y: 200)".
void check_consistent_length(std::initializer_list<std::pair<const char*, py::handle>> inputs);

// `np.asarray(obj)` (a DataFrame gives its values by column position), checked to be a
// two-dimensional array of booleans, integers or floats. Anything else is a TypeError naming the
// argument and what was passed.
py::array numeric_matrix(py::handle obj, const char* name);

}  // namespace velto::glue
