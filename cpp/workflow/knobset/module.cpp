// velto.workflow.knobset: the table of hyper-parameter widget descriptions.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(knobset, m) {
  m.doc() = py::none();
  m.attr("model_param_items") = py::dict();
}
