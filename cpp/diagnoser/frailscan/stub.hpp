// Placeholder body for methods whose implementation has not landed yet.
#pragma once
#include "frailscan.hpp"
namespace velto::frailscan {
inline glue::Body todo(const char* what) {
  return [what](Args&) -> py::object { throw py::type_error(std::string(what) + " is not built yet"); };
}
}  // namespace velto::frailscan
