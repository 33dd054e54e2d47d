/*
 * Measures slices of a feature column: it checks bounds, selects the rows inside an interval and
 * averages their scores. Each routine first tries a C++ pass over the column with the GIL
 * released. It falls back to numpy (np.take, np.mean) when a column or bound does not suit that
 * pass, or when the C++ mean is not marked exact.
 */
#include "diagnoser/regions/slice_measure.hpp"

#include <pybind11/numpy.h>

#include <memory>
#include <string>

#include "kernels/slice_means.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

// Rows by position (np.take), so that a pandas Series is not looked up by label.
py::object numpy_mean_at(py::handle values, const std::vector<Index>& rows) {
  py::object np = lib("np");
  return np.attr("mean")(np.attr("take")(values, index_array(rows), py::arg("axis") = 0));
}

}  // namespace

// A bound passes if it converts to a double, is any Python int, or is a 0-d array of kind bool,
// signed, unsigned or float. Anything else raises TypeError naming the bound.
void check_slice_bound(py::handle bound, const std::string& name) {
  double v = 0.0;
  // Python integers beyond double's range and 0-d numeric arrays compare as numpy reads them.
  bool number = as_double(bound, v) || PyLong_Check(bound.ptr());
  if (!number && py::isinstance<py::array>(bound)) {
    const auto a = py::reinterpret_borrow<py::array>(bound);
    number = a.ndim() == 0 && std::string("biuf").find(a.dtype().kind()) != std::string::npos;
  }
  if (!number) {
    throw py::type_error(name + " must be a number; got " + std::string(py::repr(bound)) + " (" +
                         type_name(bound) + ")");
  }
}

void check_slice_bounds(py::handle lb, py::handle ub, bool two_features) {
  check_slice_bound(lb, two_features ? "lb2" : "lb1");
  check_slice_bound(ub, two_features ? "ub2" : "ub1");
}

py::object take_index_array(std::vector<Index>&& rows) {
  // Empty rows need no owner, so they get a plain index array.
  if (rows.empty()) return index_array(rows);
  // The vector moves to the heap and the capsule deletes it when the array dies. The release comes
  // after the capsule exists, so a throwing capsule constructor still leaves unique_ptr owning it.
  auto owned = std::make_unique<std::vector<Index>>(std::move(rows));
  py::capsule keep(owned.get(), [](void* p) { delete static_cast<std::vector<Index>*>(p); });
  const std::vector<Index>* data = owned.release();  // the capsule owns it from here on
  return py::array_t<std::int64_t>(static_cast<py::ssize_t>(data->size()), data->data(), keep);
}

SliceMeasure measure_slice(py::handle x, py::handle scores, py::handle lb, py::handle ub,
                           bool closed) {
  const Column col = column_view(x);
  const Column sc = column_view(scores);
  std::optional<Interval> iv;
  // Fewer scores than rows: the general path raises numpy's IndexError only if a selected row
  // falls beyond the scores, as indexing would.
  if (col.fast() && sc.fast() && sc.size >= col.size && (iv = numeric_interval(lb, ub, closed))) {
    // The scratch vector and the result are filled with the GIL released; Python objects are only
    // touched after reacquiring it.
    SliceSummary s;
    {
      py::gil_scoped_release release;
      std::vector<double> scratch;
      col.visit(
          [&](auto xv) { sc.visit([&](auto sv) { s = select_mean(xv, *iv, sv, scratch); }); });
    }
    SliceMeasure m;
    m.count = s.count;
    if (s.count == 0) return m;
    // An inexact C++ mean is replaced by selecting the rows again and letting np.mean average
    // them, so the result matches numpy bit for bit.
    m.mean =
        s.exact ? float64_scalar(s.mean) : numpy_mean_at(scores, select_rows(x, lb, ub, closed));
    return m;
  }
  SliceMeasure m;
  const std::vector<Index> rows = select_rows(x, lb, ub, closed);
  m.count = rows.size();
  if (!rows.empty()) m.mean = mean_rows(scores, rows);
  return m;
}

py::object mean_rows(py::handle values, const std::vector<Index>& rows) {
  const Column col = column_view(values);
  if (!col.fast()) return numpy_mean_at(values, rows);
  SliceSummary s;
  {
    py::gil_scoped_release release;
    std::vector<double> scratch;
    col.visit([&](auto view) { s = mean_at_rows(view, rows, scratch); });
  }
  return s.exact ? float64_scalar(s.mean) : numpy_mean_at(values, rows);
}

py::object mean_all(py::handle values) {
  const Column col = column_view(values);
  // An empty or non-fast column goes straight to np.mean, as does an inexact C++ mean.
  if (col.fast() && col.size > 0) {
    SliceSummary s;
    {
      py::gil_scoped_release release;
      std::vector<double> scratch;
      col.visit([&](auto view) { s = whole_mean(view, scratch); });
    }
    if (s.exact) return float64_scalar(s.mean);
  }
  return lib("np").attr("mean")(values);
}

py::object as_numbers(py::handle values) {
  // Only bool arrays are converted; every other input is returned as the same object.
  if (py::isinstance<py::array>(values) &&
      py::reinterpret_borrow<py::array>(values).dtype().kind() == 'b') {
    return values.attr("astype")(lib("np").attr("float64"));
  }
  return py::reinterpret_borrow<py::object>(values);
}

}  // namespace velto::glue
