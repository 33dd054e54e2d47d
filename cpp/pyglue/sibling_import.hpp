// `from .<sibling> import <name>` for a module's set-up: the one way a module reaches a class or
// function of another module of its package (never through its C++ code).
#pragma once

#include <pybind11/pybind11.h>

namespace velto::glue {

namespace py = pybind11;

// The object `name` of the sibling module `sibling`, imported relative to the package of `m`.
// Every failure is an ImportError that names the sibling: `m` loaded outside its package, the
// sibling's import failing (its own message kept), or the sibling lacking `name` (Python's
// "cannot import name ... from ..." text).
py::object import_sibling(py::module_ m, const char* sibling, const char* name);

}  // namespace velto::glue
