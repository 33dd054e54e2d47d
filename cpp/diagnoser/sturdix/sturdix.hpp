// velto.diagnoser.sturdix: SturdixSingle (sturdix_single.cpp).
#pragma once

#include <pybind11/pybind11.h>

namespace velto::sturdix {

namespace py = pybind11;

void register_sturdix_single(py::module_ m);

}  // namespace velto::sturdix
