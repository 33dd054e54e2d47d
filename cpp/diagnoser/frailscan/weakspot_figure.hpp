// The weak-region figure, drawn from a fitted slicer or from its "weakspot_plot" record.
#pragma once

#include "frailscan.hpp"

namespace velto::frailscan {

// Where the figure's inputs come from: a slicer's attributes or a record's entries.
class FigureInputs {
 public:
  static FigureInputs from_slicer(py::handle slicer) { return FigureInputs(slicer, false); }
  static FigureInputs from_record(py::handle record) { return FigureInputs(record, true); }

  // The input `name`: AttributeError (slicer) or KeyError (record) when it is missing.
  py::object get(const char* name) const;
  // The slice rules; a slicer without them has none to draw (None).
  py::object rule_list() const;

 private:
  FigureInputs(py::handle source, bool record)
      : source_(py::reinterpret_borrow<py::object>(source)), record_(record) {}

  py::object source_;
  bool record_;
};

// Draws and shows the figure, returning None; or returns "No weak regions detected." without
// drawing when there is no weak region.
py::object draw_weakspot_figure(const FigureInputs& in, py::handle figsize, py::handle grid,
                                py::handle plot_response);

}  // namespace velto::frailscan
