// numpy access for the module layer: typed column views without copies, row selection and
// numpy-equal means with a C++ fast path, and numpy itself for every other dtype.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "kernels/interval_select.hpp"
#include "kernels/strided.hpp"

namespace velto::glue {

namespace py = pybind11;

enum class ColumnKind { Float64, Int64, Int32, Bool, Other };

// A one-dimensional numeric array seen in place. `kind` is Other for anything the fast paths do
// not handle (not an ndarray, not one-dimensional, float32, object, ...): callers then use numpy.
struct Column {
  py::object owner;  // keeps the memory alive
  ColumnKind kind = ColumnKind::Other;
  const char* data = nullptr;
  std::ptrdiff_t size = 0;
  std::ptrdiff_t stride = 0;

  bool fast() const { return kind != ColumnKind::Other; }

  // Calls f(StridedView<T>) with the column's element type.
  template <typename F>
  decltype(auto) visit(F&& f) const {
    switch (kind) {
      case ColumnKind::Float64:
        return f(StridedView<double>(data, size, stride));
      case ColumnKind::Int64:
        return f(StridedView<std::int64_t>(data, size, stride));
      case ColumnKind::Int32:
        return f(StridedView<std::int32_t>(data, size, stride));
      case ColumnKind::Bool:
        return f(StridedView<bool>(data, size, stride));
      default:
        throw std::logic_error("Column::visit on a column without a fast path");
    }
  }
};

Column column_view(py::handle obj);

// Column `j` of a two-dimensional ndarray, in place; kind Other when not such an array.
Column matrix_column(py::handle matrix, std::ptrdiff_t j);

// True when `obj` is a Python or numpy real number (not bool-like text, not None, not an array).
bool as_double(py::handle obj, double& out);

// Ascending positions of `x` with lb <= x < ub (x <= ub when `closed`), as numpy computes them:
// a branch-free C++ scan for float64/integer columns and numeric bounds, numpy's own comparisons
// otherwise.
std::vector<Index> select_rows(py::handle x, py::handle lb, py::handle ub, bool closed);

// A numpy intp array holding `rows`.
py::array_t<std::int64_t> index_array(const std::vector<Index>& rows);

// A numpy float64 scalar, the type numpy's means have.
py::object float64_scalar(double v);

}  // namespace velto::glue
