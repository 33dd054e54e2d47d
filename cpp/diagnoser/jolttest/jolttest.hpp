// velto.diagnoser.jolttest: how a fitted model's score falls when Gaussian noise is added to its
// test features. One source file per class; module.cpp runs the set-up and calls the registration
// functions below in class order.
#pragma once

#include <pybind11/pybind11.h>

#include "../../pyglue/class_builder.hpp"

namespace velto::jolttest {

namespace py = pybind11;
using glue::arg;
using glue::Call;
using glue::lib;

// Robustness, the single-model runner (robustness.cpp).
void register_robustness(py::module_ m);
// RobustnessComp, several models side by side (robustness_comp.cpp).
void register_robustness_comp(py::module_ m);
// RobustnessGraph, the renderers of the records (robustness_graph.cpp).
void register_robustness_graph(py::module_ m);

}  // namespace velto::jolttest
