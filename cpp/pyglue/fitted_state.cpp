/*
 * Reads what a fit left on an instance and turns a missing attribute into scikit-learn's
 * NotFittedError. fitted_attr builds the message from the class, the attribute, the query and the
 * call to make, then raise_not_fitted sets the error and throws it.
 */
#include "pyglue/fitted_state.hpp"

#include <string>

namespace velto::glue {

py::object fitted_attr(py::handle self, const char* name, const char* query, const char* call) {
  PyObject* value = PyObject_GetAttrString(self.ptr(), name);
  if (value != nullptr) return py::reinterpret_steal<py::object>(value);
  // Only an AttributeError means the fit has not run; any other error raised by the lookup reaches
  // the caller as it was raised.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  const std::string cls = Py_TYPE(self.ptr())->tp_name;
  raise_not_fitted("'" + cls + "' object has no attribute '" + name + "': this " + cls +
                   " instance is not fitted yet; call '" + call +
                   "' with appropriate arguments before '" + query + "'.");
}

void raise_not_fitted(const std::string& message) {
  const py::object error = py::module_::import("sklearn.exceptions").attr("NotFittedError");
  PyErr_SetString(error.ptr(), message.c_str());
  throw py::error_already_set();
}

}  // namespace velto::glue
