/*
 * Lets C++ kernels read numpy data. column_view and matrix_column expose native one-dimensional
 * data of four dtypes as strided views, kept alive by `owner`. exact_column widens narrow floats
 * to float64, and as_double and integer_bound turn Python or numpy bounds into an Interval.
 * select_rows joins these: it scans in place without the GIL when both the column and the bounds
 * qualify, and otherwise uses numpy's own comparisons.
 */
#include "pyglue/numpy_glue.hpp"

#include "kernels/interval_select.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

// Only these four kind/size pairs have kernels; float32 (kind 'f', size 4) or uint64 (kind 'u')
// map to Other and are left to numpy.
ColumnKind kind_of(const py::array& a) {
  const py::dtype dt = a.dtype();
  const char k = dt.kind();
  const auto size = dt.itemsize();
  if (k == 'f' && size == 8) return ColumnKind::Float64;
  if (k == 'i' && size == 8) return ColumnKind::Int64;
  if (k == 'i' && size == 4) return ColumnKind::Int32;
  if (k == 'b' && size == 1) return ColumnKind::Bool;
  return ColumnKind::Other;
}

// Byte-swapped data would read as the wrong values through a strided view, so non-native byte
// order rules out the fast path.
bool is_native(const py::array& a) { return a.dtype().attr("isnative").cast<bool>(); }

}  // namespace

Column column_view(py::handle obj) {
  Column c;
  if (!py::isinstance<py::array>(obj)) return c;
  auto a = py::reinterpret_borrow<py::array>(obj);
  if (a.ndim() != 1 || !is_native(a)) return c;
  c.kind = kind_of(a);
  // A column of kind Other returns with no owner or data, so callers must check fast() before
  // visit().
  if (!c.fast()) return c;
  c.owner = a;
  c.data = static_cast<const char*>(a.data());
  c.size = a.shape(0);
  c.stride = a.strides(0);
  return c;
}

Column matrix_column(py::handle matrix, std::ptrdiff_t j) {
  Column c;
  if (!py::isinstance<py::array>(matrix)) return c;
  auto a = py::reinterpret_borrow<py::array>(matrix);
  // A column index out of range gives an Other column instead of raising.
  if (a.ndim() != 2 || !is_native(a) || j < 0 || j >= a.shape(1)) return c;
  c.kind = kind_of(a);
  if (!c.fast()) return c;
  c.owner = a;
  // Column j starts j strides along axis 1, and strides(0) steps through its rows: a C-contiguous
  // 3x4 float64 matrix has strides (32, 8), so column 2 starts 16 bytes in and steps 32 bytes.
  c.data = static_cast<const char*>(a.data()) + j * a.strides(1);
  c.size = a.shape(0);
  c.stride = a.strides(0);
  return c;
}

py::object exact_column(py::handle obj) {
  if (py::isinstance<py::array>(obj)) {
    const py::dtype dt = py::reinterpret_borrow<py::array>(obj).dtype();
    // float16 and float32 are copied to float64; every other array, float64 included, is returned
    // without a copy.
    if (dt.kind() == 'f' && dt.itemsize() < 8) return obj.attr("astype")(py::dtype("float64"));
    return py::reinterpret_borrow<py::object>(obj);
  }
  // A pandas Series of such values compares as its array does (by position, as numpy's result).
  py::object dtype = attr_or(obj, "dtype", py::none());
  if (py::isinstance<py::dtype>(dtype)) {
    const auto dt = py::reinterpret_borrow<py::dtype>(dtype);
    if (dt.kind() == 'f' && dt.itemsize() < 8 &&
        attr_or(obj, "ndim", py::none()).equal(py::int_(1))) {
      return py::module_::import("numpy").attr("asarray")(obj,
                                                          py::arg("dtype") = py::dtype("float64"));
    }
  }
  return py::reinterpret_borrow<py::object>(obj);
}

bool as_double(py::handle obj, double& out) {
  PyObject* o = obj.ptr();
  if (PyFloat_Check(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (PyLong_Check(o)) {
    // Integers beyond double's range are left to numpy.
    out = PyLong_AsDouble(o);
    // -1.0 can be a real value, so only a set error marks an overflow; the error is cleared and
    // the bound refused, which sends the caller to numpy.
    if (out == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return true;
  }
  // numpy scalars of a real kind (float64, float32, int64, ...); not 0-d or larger arrays.
  if (py::isinstance<py::array>(obj)) return false;
  auto generic = py::module_::import("numpy").attr("number");
  if (py::isinstance(obj, generic) && !PyComplex_Check(o)) {
    const char k = obj.attr("dtype").attr("kind").cast<char>();
    // Complex and other kinds are refused; unsigned and bool scalars convert through float().
    if (k != 'f' && k != 'i' && k != 'u' && k != 'b') return false;
    out = PyFloat_AsDouble(o);
    if (out == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return true;
  }
  return false;
}

bool integer_bound(py::handle obj, IntegerBound& out) {
  PyObject* o = obj.ptr();
  py::object number;
  if (PyLong_Check(o)) {
    number = py::reinterpret_borrow<py::object>(obj);
  } else if (!py::isinstance<py::array>(obj)) {
    py::module_ np = py::module_::import("numpy");
    // np.bool_ is not a numpy integer, so it is matched first and maps to 1 or 0 with no overflow.
    if (py::isinstance(obj, np.attr("bool_"))) {
      out = IntegerBound{truthy(obj) ? 1 : 0, 0};
      return true;
    }
    if (!py::isinstance(obj, np.attr("integer"))) return false;
    number = py::reinterpret_steal<py::object>(PyNumber_Long(o));
    if (!number) throw py::error_already_set();
  } else {
    return false;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  // On overflow the value is 0 and `overflow` holds +1 or -1, the side of the int64 range the
  // bound lies beyond: 2**63 gives {0, 1}.
  out = IntegerBound{overflow == 0 ? static_cast<std::int64_t>(v) : 0, overflow};
  return true;
}

std::optional<Interval> numeric_interval(py::handle lb, py::handle ub, bool closed) {
  double lo = 0.0;
  double hi = 0.0;
  if (!as_double(lb, lo) || !as_double(ub, hi)) return std::nullopt;
  Interval iv(lo, hi, closed);
  IntegerBound b;
  // The double bounds may be rounded (2**53 + 1 becomes 2**53), so integer bounds are also handed
  // to the Interval as integers.
  if (integer_bound(lb, b)) iv = iv.with_integer_lower(b);
  if (integer_bound(ub, b)) iv = iv.with_integer_upper(b);
  return iv;
}

std::vector<Index> select_rows(py::handle given, py::handle lb, py::handle ub, bool closed) {
  Column col = column_view(given);
  // A float64 or integer column is read as it is; only a narrower float column is copied.
  py::object x = col.fast() ? py::reinterpret_borrow<py::object>(given) : exact_column(given);
  // A new view is taken only when exact_column made a float64 copy; when it returned `given`
  // itself, the column stays Other.
  if (!col.fast() && !x.is(given)) col = column_view(x);
  std::vector<Index> rows;
  std::optional<Interval> iv;
  // Both the column and the bounds must qualify: a bound that is not a real number, such as None,
  // sends the whole selection to numpy.
  if (col.fast() && (iv = numeric_interval(lb, ub, closed))) {
    // The scan reads raw memory kept alive by col.owner and writes only to `rows`, so the GIL can
    // be released while it runs.
    py::gil_scoped_release release;
    col.visit([&](auto view) { select_rows_in(view, *iv, rows); });
    return rows;
  }
  py::object np = lib("np");
  py::object lower = compare(lb, x, Py_LE);
  py::object upper = compare(x, ub, closed ? Py_LE : Py_LT);
  // The two comparisons are combined with &, and the first array from np.where holds the matching
  // positions in ascending order.
  py::object where = np.attr("where")(lower & upper)[py::int_(0)];
  auto pos = aligned_array<std::int64_t>(where);
  rows.assign(pos.data(), pos.data() + pos.size());
  return rows;
}

py::array_t<std::int64_t> index_array(const std::vector<Index>& rows) {
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
  std::copy(rows.begin(), rows.end(), out.mutable_data());
  return out;
}

py::object float64_scalar(double v) { return py::module_::import("numpy").attr("float64")(v); }

}  // namespace velto::glue
