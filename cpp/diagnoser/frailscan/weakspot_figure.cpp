// BaseSlicing.global_visualize: the weak-region figure. One routine draws it for a slicer and for
// a record (WeakspotGraph.plot_weakspot), so both give the same figure from the same inputs.
#include "diagnoser/frailscan/weakspot_figure.hpp"
#include "pyglue/fitted_state.hpp"

namespace velto::frailscan {

namespace {

// What the weak-region figure shows: the slicer's weak regions and per-row scores, the labels on
// the regions' mean test scores, every density panel capped at the slicer's `n_bins` with
// outlined bars, the map's empty cells at -1 and its numbers in black.
glue::RegionFigurePreset weakspot_preset() {
  glue::RegionFigurePreset p;
  p.regions = "weak_region_stats";
  p.flag_values = "scores";
  p.empty_text = glue::FigureText(kNoWeakRegions);
  p.title = glue::FigureText("Weak Regions");
  p.ylabel_black = true;
  p.label_x_factor = 0.55;
  p.label_y_factor = 0.02;
  p.label_prefix = "test_";
  p.label_scored = true;
  // A slicer whose search keeps no rules draws a flat curve.
  p.rules_optional = true;
  p.map.background = -1.0;
  p.map.local_closure = true;
  p.map.label_colour = py::str("black");
  p.readd_axes = true;
  return p;
}

}  // namespace

py::object draw_weakspot_figure(const glue::FigureInputs& in, py::handle figsize, py::handle grid,
                                py::handle plot_response) {
  return glue::draw_region_figure(weakspot_preset(), in, figsize, grid, plot_response);
}

void add_global_visualize(glue::ClassBuilder& cls) {
  cls.method("global_visualize",
             {arg("figsize", py::make_tuple(6, 6)), arg("grid", 1000), arg("plot_response", false)},
             [](glue::Call& call) {
               glue::fitted_attr(call.self(), "weak_region_stats", "global_visualize");
               return draw_weakspot_figure(glue::FigureInputs::from_attributes(call.self()),
                                           call["figsize"], call["grid"], call["plot_response"]);
             });
}

}  // namespace velto::frailscan
