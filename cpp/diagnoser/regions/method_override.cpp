#include "diagnoser/regions/method_override.hpp"

namespace velto::glue {

bool replaces_method(py::handle self, const char* name, py::handle base) {
  py::object dict = py::getattr(self, "__dict__", py::none());
  if (!dict.is_none() && dict.contains(name)) return true;
  for (py::handle cls : py::type::handle_of(self).attr("__mro__")) {
    if (cls.attr("__dict__").contains(name)) return !cls.is(base);
  }
  return true;
}

}  // namespace velto::glue
