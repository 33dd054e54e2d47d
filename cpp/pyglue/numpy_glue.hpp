// numpy access for the module layer, the one place that decides how C++ reads numpy data: typed
// column views without copies, aligned arrays for kernels that take plain pointers, intervals
// whose bounds compare as numpy compares them, and numpy itself for everything else.
//
// The reading rules, for every module: float64, int64, int32 and bool columns are read in place
// at any stride and any address (kernels/strided.hpp reads elements with memcpy, and a bool as its
// byte != 0, as numpy does); byte-swapped columns and every other dtype are left to numpy; an int64
// column compares exactly with an integer bound; a float32 or float16 column compares with a
// region's bounds as its float64 copy (exact_column), never with the bounds rounded to its own
// type; a kernel that needs a plain pointer gets an aligned, native, C-contiguous array (a copy
// only when the given one is not).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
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
      case ColumnKind::Float64: return f(StridedView<double>(data, size, stride));
      case ColumnKind::Int64: return f(StridedView<std::int64_t>(data, size, stride));
      case ColumnKind::Int32: return f(StridedView<std::int32_t>(data, size, stride));
      case ColumnKind::Bool: return f(StridedView<bool>(data, size, stride));
      default: throw std::logic_error("Column::visit on a column without a fast path");
    }
  }
};

Column column_view(py::handle obj);

// Column `j` of a two-dimensional ndarray, in place; kind Other when not such an array.
Column matrix_column(py::handle matrix, std::ptrdiff_t j);

// `obj` with float32 and float16 values (an array, or a one-dimensional pandas Series) as a
// float64 array, which holds every value exactly; any other object as it is. numpy compares a
// narrow float column with a Python number bound after rounding the bound to the column's type, so
// a value just outside the bound would count as inside it; the copy compares with the bound itself,
// as the tree that drew the bound does.
py::object exact_column(py::handle obj);

// True when `obj` is a Python or numpy real number (not bool-like text, not None, not an array).
bool as_double(py::handle obj, double& out);

// True when `obj` is a Python or numpy integer (bools included), which numpy compares exactly with
// int64 values; its value, or the side of the int64 range it lies beyond.
bool integer_bound(py::handle obj, IntegerBound& out);

// The interval lb <= v < ub (v <= ub when `closed`) when both bounds are real numbers, with each
// integer bound exact for int64 columns; nothing otherwise (callers then ask numpy).
std::optional<Interval> numeric_interval(py::handle lb, py::handle ub, bool closed);

// `obj` as a C-contiguous, native, aligned array of T (numpy's own conversion when it is not one
// already, so values numpy cannot convert raise numpy's error). pybind11's array_t::ensure does not
// ask for alignment: an unaligned buffer is copied here before a kernel reads it as T*.
template <typename T>
using AlignedArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <typename T>
AlignedArray<T> aligned_array(py::handle obj) {
  AlignedArray<T> a = AlignedArray<T>::ensure(obj);
  if (!a) {
    // pybind11 drops numpy's error: convert again through numpy, which raises it.
    py::module_::import("numpy").attr("asarray")(obj, py::arg("dtype") = py::dtype::of<T>());
    throw py::type_error("expected values convertible to a numeric array");
  }
  if ((a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
    a = AlignedArray<T>::ensure(
        py::module_::import("numpy").attr("array")(a, py::arg("copy") = true));
  }
  return a;
}

// Ascending positions of `x` with lb <= x < ub (x <= ub when `closed`), as numpy computes them
// on exact_column(x): a branch-free C++ scan for float64/integer columns (float32 and float16 ones
// through their float64 copy) and numeric bounds, numpy's own comparisons otherwise.
std::vector<Index> select_rows(py::handle x, py::handle lb, py::handle ub, bool closed);

// A numpy intp array holding `rows`.
py::array_t<std::int64_t> index_array(const std::vector<Index>& rows);

// A numpy float64 scalar, the type numpy's means have.
py::object float64_scalar(double v);

}  // namespace velto::glue
