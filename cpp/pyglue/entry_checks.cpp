#include "pyglue/entry_checks.hpp"

#include <sstream>
#include <string>
#include <vector>

#include "pyglue/python_ops.hpp"

namespace velto::glue {

py::ssize_t sample_count(py::handle obj, const char* name) {
  const Py_ssize_t n = PyObject_Length(obj.ptr());
  if (n < 0) {
    PyErr_Clear();
    throw py::type_error(std::string(name) +
                         " must be an array-like with one row per sample; got " + type_name(obj));
  }
  return n;
}

void check_consistent_length(std::initializer_list<std::pair<const char*, py::handle>> inputs) {
  std::vector<py::ssize_t> counts;
  counts.reserve(inputs.size());
  bool differ = false;
  for (const auto& [name, obj] : inputs) {
    counts.push_back(sample_count(obj, name));
    differ = differ || counts.back() != counts.front();
  }
  if (!differ) return;
  std::ostringstream msg;
  msg << "Found input variables with inconsistent numbers of samples: [";
  for (std::size_t i = 0; i < counts.size(); ++i) msg << (i ? ", " : "") << counts[i];
  msg << "] (";
  std::size_t i = 0;
  for (const auto& [name, obj] : inputs) {
    msg << (i ? ", " : "") << name << ": " << counts[i];
    ++i;
  }
  msg << ")";
  throw py::value_error(msg.str());
}

py::array numeric_matrix(py::handle obj, const char* name) {
  py::object arr = py::module_::import("numpy").attr("asarray")(obj);
  auto a = py::reinterpret_borrow<py::array>(arr);
  const char kind = a.dtype().kind();
  const bool numeric = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
  if (a.ndim() != 2 || !numeric) {
    std::ostringstream msg;
    msg << name << " must be a two-dimensional numeric array; got " << type_name(obj);
    msg << " of " << a.ndim() << " dimension" << (a.ndim() == 1 ? "" : "s") << " and dtype "
        << std::string(py::str(a.dtype()));
    throw py::type_error(msg.str());
  }
  return a;
}

}  // namespace velto::glue
