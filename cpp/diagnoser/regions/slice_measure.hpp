// Slice and score measurement for the module layer: one-pass "select + mean" over a feature
// column and its scores, and numpy-equal means of score arrays.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernels/strided.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace py = pybind11;

// The bounds a slice method compares its column with (`lb1`/`ub1`, or `lb2`/`ub2` with two
// analysed features): each a real number (NaN and infinity allowed), else a TypeError naming
// the argument.
void check_slice_bounds(py::handle lb, py::handle ub, bool two_features);
// One such bound, named `name` in the message.
void check_slice_bound(py::handle bound, const std::string& name);

// A numpy intp array that takes over `rows` without copying them.
py::object take_index_array(std::vector<Index>&& rows);

// A measured slice: its row count and, when it has rows, np.mean of the scores at them (a numpy
// float64 on the fast path, np.mean's own result otherwise).
struct SliceMeasure {
  std::size_t count = 0;
  py::object mean;  // null when count == 0
};

// Rows of `x` with lb <= v < ub (v <= ub when `closed`) and the mean of `scores` at them. Float64
// and integer columns and scores with numeric bounds take a single C++ pass that neither builds a
// mask nor keeps the positions; anything else selects as numpy does and averages with np.mean.
SliceMeasure measure_slice(py::handle x, py::handle scores, py::handle lb, py::handle ub,
                           bool closed);

// np.mean(values[rows]) to the last bit; `rows` non-empty and ascending. Out-of-range positions
// raise IndexError.
py::object mean_rows(py::handle values, const std::vector<Index>& rows);

// np.mean(values) of a whole score array as a score function returned it (any sequence numpy
// accepts); `values` non-empty.
py::object mean_all(py::handle values);

// Feature values (a column or a block of columns of a matrix that matrix_values read) as the
// numbers the searches compare: a bool array as float64, 0 and 1 (a nonzero byte is 1, as numpy
// and the searches read bool bytes), for numpy's arithmetic and the binning, smoothing and drawing
// libraries, which refuse bools or warn on them; anything else as it is, uncopied.
py::object as_numbers(py::handle values);

}  // namespace velto::glue
