/*
 * Implements the header's helpers on the CPython C API, so every failure surfaces as the pending
 * Python error (py::error_already_set) rather than a C++ cast error. Where an error only means
 * "absent" (AttributeError in attr_or, TypeError in length_if_sized), just that error is cleared
 * and every other one propagates. The comparison helpers chain: equal, py_min and py_max go
 * through holds, which reads compare's result with truthy; equals_text screens out NA and arrays
 * before doing the same.
 */
#include "pyglue/python_ops.hpp"

#include <string>

#include "pyglue/class_builder.hpp"

namespace velto::glue {

double to_double(py::handle obj) {
  const double v = PyFloat_AsDouble(obj.ptr());
  // PyFloat_AsDouble returns -1.0 both on failure and for a real -1.0, so the error indicator is
  // checked only for that value; a genuine -1.0 with no error returns normally.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

double float_value(py::handle obj, const char* name) {
  PyObject* f = PyNumber_Float(obj.ptr());
  if (f == nullptr) {
    if (name == nullptr) throw py::error_already_set();
    // The pending error from PyNumber_Float is cleared so it is not left set beneath the named
    // TypeError thrown next.
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be a number; got " +
                         std::string(py::repr(obj)));
  }
  // f is a new float reference, so the unchecked macro reads it and the reference is released
  // right after.
  const double d = PyFloat_AS_DOUBLE(f);
  Py_DECREF(f);
  return d;
}

bool truthy(py::handle obj) {
  const int t = PyObject_IsTrue(obj.ptr());
  if (t < 0) throw py::error_already_set();
  return t == 1;
}

py::object attr_or(py::handle obj, const char* name, py::handle fallback) {
  PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
  // PyObject_GetAttrString returns a new reference, which the object takes over without adding
  // another.
  if (value != nullptr) return py::reinterpret_steal<py::object>(value);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  // A null fallback gives a null object, which is what has_attr tests.
  return py::reinterpret_borrow<py::object>(fallback);
}

bool has_attr(py::handle obj, const char* name) {
  // A null fallback stands for "none".
  return static_cast<bool>(attr_or(obj, name, py::handle()));
}

bool contains(py::handle container, py::handle item) {
  const int r = PySequence_Contains(container.ptr(), item.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::ssize_t length_if_sized(py::handle obj) {
  // PyObject_Length gives -1 with an error set on failure; a __len__ that raises TypeError itself
  // also reads as "no length".
  const Py_ssize_t n = PyObject_Length(obj.ptr());
  if (n >= 0) return n;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  return -1;
}

bool holds(py::handle a, int op, py::handle b) { return truthy(compare(a, b, op)); }

bool equal(py::handle a, py::handle b) { return holds(a, Py_EQ, b); }

namespace {

// pandas' missing value NA, which is what `NA == text` gives. Nothing but pandas makes it, so an
// object is not NA while pandas is not loaded.
bool is_pandas_na(py::handle obj) {
  // Reads sys.modules instead of importing, so pandas is never loaded just for this check; get
  // gives None when it is not loaded.
  const py::object pandas = py::module_::import("sys").attr("modules").attr("get")("pandas");
  if (pandas.is_none()) return false;
  return obj.is(attr_or(pandas, "NA", py::handle()));
}

}  // namespace

bool equals_text(py::handle setting, const char* text) {
  const py::object r = compare(setting, py::str(text), Py_EQ);
  // An exact bool answers directly: "a" == "a" gives True, "a" == "b" gives False.
  if (PyBool_Check(r.ptr())) return r.ptr() == Py_True;
  if (is_pandas_na(r)) return false;
  // numpy is imported only for an object with __array__; a zero-dimensional result (ndim 0) falls
  // through to truthy.
  if (has_attr(r, "__array__") &&
      py::int_(py::module_::import("numpy").attr("ndim")(r)).cast<long>() > 0) {
    return false;
  }
  return truthy(r);
}

bool same_entry(py::handle a, py::handle b) {
  // PyObject_RichCompareBool tests identity before ==, which is why a NaN object matches itself
  // here.
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object py_min(py::handle a, py::handle b) {
  // Ties keep the first argument: py_min(1, 1.0) returns 1, and only a strictly smaller b replaces
  // a.
  return py::reinterpret_borrow<py::object>(holds(b, Py_LT, a) ? b : a);
}

py::object py_max(py::handle a, py::handle b) {
  return py::reinterpret_borrow<py::object>(holds(b, Py_GT, a) ? b : a);
}

py::object concat(py::handle a, py::handle b) {
  // PyNumber_Add also reaches sequence concatenation, so "a" + "b" gives "ab".
  PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

std::vector<py::object> unpack(py::handle obj, std::size_t n) {
  std::vector<py::object> out;
  py::iterator it = py::iter(obj);
  for (; it != py::iterator::sentinel(); ++it) {
    // The check comes before storing, so with n = 2 the input (1, 2, 3) raises at its third item
    // and the iterator is not drained further.
    if (out.size() == n) {
      throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
    }
    out.push_back(py::reinterpret_borrow<py::object>(*it));
  }
  if (out.size() < n) {
    throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                          std::to_string(out.size()) + ")");
  }
  return out;
}

// Compares the type pointer itself, so str subclasses fail the test.
bool is_exact_text(py::handle obj) { return Py_IS_TYPE(obj.ptr(), &PyUnicode_Type); }

std::string type_name(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

py::object all_rows() {
  return py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
}

py::object matrix_column_object(py::handle x, py::handle j) {
  return py::reinterpret_borrow<py::object>(x)[py::make_tuple(all_rows(), j)];
}

py::object column_block(py::handle x, py::handle j) {
  py::list cols;
  cols.append(j);
  // Indexing with the list [j] rather than j keeps the second dimension.
  return py::reinterpret_borrow<py::object>(x)[py::make_tuple(all_rows(), cols)];
}

}  // namespace velto::glue
