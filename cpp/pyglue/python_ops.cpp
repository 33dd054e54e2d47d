#include "pyglue/python_ops.hpp"

#include <string>

#include "pyglue/class_builder.hpp"
#include "pyglue/slice_measure.hpp"

namespace velto::glue {

py::object py_min(py::handle a, py::handle b) {
  return py::reinterpret_borrow<py::object>(truthy(compare(b, a, Py_LT)) ? b : a);
}

py::object py_max(py::handle a, py::handle b) {
  return py::reinterpret_borrow<py::object>(truthy(compare(b, a, Py_GT)) ? b : a);
}

py::object concat(py::handle a, py::handle b) {
  PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

std::vector<py::object> unpack(py::handle obj, std::size_t n) {
  std::vector<py::object> out;
  py::iterator it = py::iter(obj);
  for (; it != py::iterator::sentinel(); ++it) {
    if (out.size() == n) {
      throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
    }
    out.push_back(py::reinterpret_borrow<py::object>(*it));
  }
  if (out.size() < n) {
    throw py::value_error("not enough values to unpack (expected " + std::to_string(n) +
                          ", got " + std::to_string(out.size()) + ")");
  }
  return out;
}

}  // namespace velto::glue
