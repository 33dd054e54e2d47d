// The weak-region figure: the shared region figure with frailscan's preset, drawn from a fitted
// slicer (BaseSlicing.global_visualize) or from its "weakspot_plot" record
// (WeakspotGraph.plot_weakspot).
#pragma once

#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/regions/region_figure.hpp"

namespace velto::frailscan {

// Draws and shows the figure, returning None; or returns "No weak regions detected." without
// drawing when there is no weak region.
py::object draw_weakspot_figure(const glue::FigureInputs& in, py::handle figsize, py::handle grid,
                                py::handle plot_response);

}  // namespace velto::frailscan
