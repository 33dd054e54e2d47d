#include "pyglue/new_figure.hpp"

#include <exception>

#include "pyglue/class_builder.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

NewFigure::NewFigure(py::handle figsize) : NewFigure(lib("plt"), figsize) {}

NewFigure::NewFigure(py::handle plt, py::handle figsize)
    : plt_(py::reinterpret_borrow<py::object>(plt)),
      pyplot_(py::module_::import("matplotlib.pyplot")),
      open_before_(py::set(pyplot_.attr("get_fignums")())),
      unwinding_(std::uncaught_exceptions()) {
  try {
    fig_ = plt_.attr("figure")(py::arg("figsize") = figsize);
  } catch (...) {
    // matplotlib registers a figure before it runs the figure hooks, which may fail.
    close_opened();
    throw;
  }
}

NewFigure::~NewFigure() {
  if (std::uncaught_exceptions() > unwinding_) close_opened();
}

void NewFigure::close_opened() noexcept {
  py::error_scope pending;  // an error on its way to the caller stays as it is
  try {
    // None (a stand-in's figure) is not closed: plt.close(None) would close the current figure.
    if (fig_ && !fig_.is_none()) plt_.attr("close")(fig_);
  } catch (...) {
  }
  try {
    for (py::handle number : pyplot_.attr("get_fignums")()) {
      if (!contains(open_before_, number)) pyplot_.attr("close")(number);
    }
  } catch (...) {
  }
}

}  // namespace velto::glue
