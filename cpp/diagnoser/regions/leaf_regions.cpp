/*
 * Finds the range of one analysed column and clamps a leaf's or cell's split bounds to it to form
 * a tree rule's region bounds. column_range scans the column in C++ when its buffer allows and
 * asks numpy otherwise. The clamp helpers keep the given bound object unless the column extreme
 * replaces it, and clamped_region applies them per feature.
 */
#include "diagnoser/regions/leaf_regions.hpp"

#include <cmath>

#include "kernels/box_clamp.hpp"
#include "kernels/column_extremes.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

ColumnRange column_range(py::handle x, py::handle column) {
  py::object np = lib("np");
  py::object col = matrix_column_object(matrix_values(x), column);
  ColumnRange r;
  const Column view = column_view(col);
  // An empty column skips the scan so that np.min raises numpy's own error below. The GIL is
  // released only around the C++ scan, which touches no Python objects.
  if (view.fast() && view.size > 0) {
    const unsigned threads = row_threads(static_cast<std::size_t>(view.size));
    py::gil_scoped_release release;
    const Extremes e = view.visit([&](auto v) { return column_extremes(v, threads); });
    r.lo = e.lo;
    r.hi = e.hi;
  } else {
    // numpy's own error for an empty column; its comparison rules for other dtypes.
    r.lo = float_value(np.attr("min")(col));
    r.hi = float_value(np.attr("max")(col));
  }
  // Both paths end in float64 scalars, so a record's bounds have one type whichever path computed
  // them.
  r.lo_obj = float64_scalar(r.lo);
  r.hi_obj = float64_scalar(r.hi);
  return r;
}

py::object clamp_lower(py::handle lb, const ColumnRange& range) {
  if (lower_takes_column(float_value(lb), range.lo)) return range.lo_obj;
  return py::reinterpret_borrow<py::object>(lb);
}

py::object clamp_upper(py::handle ub, const ColumnRange& range) {
  if (upper_takes_column(float_value(ub), range.hi)) return range.hi_obj;
  return py::reinterpret_borrow<py::object>(ub);
}

py::dict clamped_region(py::handle splits, const std::vector<ColumnRange>& ranges,
                        bool below_maximum) {
  // One range gives one-feature bounds. Two or more give two, and only the first two ranges are
  // read.
  const std::size_t n = ranges.size() < 2 ? 1 : 2;
  std::vector<py::object> lb(n);
  std::vector<py::object> ub(n);
  for (std::size_t k = 0; k < n; ++k) {
    const ColumnRange& range = ranges.at(k);
    py::object side = splits.attr("get")(k == 0 ? "f0" : "f1");
    if (side.is_none()) {
      lb[k] = range.lo_obj;
      ub[k] = range.hi_obj;
      continue;
    }
    lb[k] = clamp_lower(side[py::str("lb")], range);
    py::object upper = side[py::str("ub")];
    // With range.hi 5.0 and a split ub of 5.0, the stored upper bound is the float just below 5.0,
    // so the cell's excluded upper point stays excluded.
    if (below_maximum && upper_point_at_maximum(float_value(upper), range.hi)) {
      ub[k] = float64_scalar(velto::below_maximum(range.hi));
    } else {
      ub[k] = clamp_upper(upper, range);
    }
  }
  py::dict r;
  r["lb1"] = lb[0];
  if (n == 2) r["lb2"] = lb[1];
  r["ub1"] = ub[0];
  if (n == 2) r["ub2"] = ub[1];
  return r;
}

}  // namespace velto::glue
