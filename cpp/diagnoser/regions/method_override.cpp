/*
 * Decides whether looking a method up on an instance would reach the base class's own definition,
 * checking the instance dict first and then the MRO in order.
 */
#include "diagnoser/regions/method_override.hpp"

#include "pyglue/python_ops.hpp"

namespace velto::glue {

bool replaces_method(py::handle self, const char* name, py::handle base) {
  py::object dict = attr_or(self, "__dict__", py::none());
  if (!dict.is_none() && contains(dict, py::str(name))) return true;
  for (py::handle cls : py::type::handle_of(self).attr("__mro__")) {
    if (contains(cls.attr("__dict__"), py::str(name))) return !cls.is(base);
  }
  return true;
}

}  // namespace velto::glue
