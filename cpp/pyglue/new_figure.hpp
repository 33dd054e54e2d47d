// The figure a drawing call opens, closed again when the call fails part-way: every figure of the
// diagnosers and of the Pareto plot is opened through it, so that no half-drawn figure piles up in
// a notebook and the figures the user had open stay open.
#pragma once

#include <pybind11/pybind11.h>

namespace velto::glue {

namespace py = pybind11;

// `plt.figure(figsize=figsize)` of the calling module's `plt` (looked up as `lib("plt")` when the
// figure is opened) or of the pyplot interface given. A call that fails part-way (an input read
// while drawing, numpy, the drawing, smoothing or plotting libraries) closes, as it unwinds, that
// figure and every other figure opened after the guard was made, which a library call (seaborn, a
// tree painter, `plt.subplots`) may open of its own; the figures open before are not touched, and
// the error reaches the caller as it was raised. A call that returns keeps what it drew.
class NewFigure {
 public:
  explicit NewFigure(py::handle figsize);
  NewFigure(py::handle plt, py::handle figsize);
  ~NewFigure();
  NewFigure(const NewFigure&) = delete;
  NewFigure& operator=(const NewFigure&) = delete;

  const py::object& get() const { return fig_; }

 private:
  // Closes the figure and those opened after the guard was made; an error in tidying up is
  // dropped, so the caller is told what stopped the drawing.
  void close_opened() noexcept;

  py::object plt_;
  py::object pyplot_;       // matplotlib's figure registry, where every library opens its figures
  py::object open_before_;  // the numbers of the figures open when the guard was made
  py::object fig_;
  int unwinding_;  // exceptions already in flight when the figure was opened
};

}  // namespace velto::glue
