// Weak regions of the tree searches (and the tree detector): a leaf's or cell's "splits" clamped
// to the ranges of the analysed test columns.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace velto::glue {

namespace py = pybind11;

// Smallest and largest value of one column, np.min / np.max semantics (NaN propagates), kept as
// numpy float64 scalars for the records.
struct ColumnRange {
  double lo = 0.0;
  double hi = 0.0;
  py::object lo_obj;
  py::object hi_obj;
};

// The range of column `column` (a position) of the matrix `x`.
ColumnRange column_range(py::handle x, py::handle column);

// The larger of `lb` and the minimum / the smaller of `ub` and the maximum; a tie keeps the bound
// object given.
py::object clamp_lower(py::handle lb, const ColumnRange& range);
py::object clamp_upper(py::handle ub, const ColumnRange& range);

// RegionBounds of one rule: {"lb1", "ub1"} for one range, {"lb1", "lb2", "ub1", "ub2"} for two.
// "f0" bounds the first range and "f1" the second; a feature the splits do not name spans its
// whole range. With `below_maximum`, a finite upper bound equal to its column maximum is stored
// one float lower (grid cells, whose upper point is excluded).
py::dict clamped_region(py::handle splits, const std::vector<ColumnRange>& ranges,
                        bool below_maximum);

}  // namespace velto::glue
