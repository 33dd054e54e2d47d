// The gap figure: the shared region figure with two presets, one for a fitted detector
// (BaseDetector.global_visualize) and one for its "overfit_plot" record
// (OverfitGraph.plot_overfit). The two differ only in the settings below; everything else is one
// code path.
#include "diagnoser/gapscan/gapscan.hpp"
#include "pyglue/fitted_state.hpp"

namespace velto::gapscan {

namespace {

glue::DensityPanel panel(py::object cap, py::object overlay_alpha, bool overlay_edge) {
  glue::DensityPanel p;
  p.bin_cap = std::move(cap);
  p.bars.overlay_alpha = std::move(overlay_alpha);
  p.bars.overlay_edge = overlay_edge;
  return p;
}

// What both presets share: the kept regions and the per-row neighbour gaps, texts built from the
// mode with Python's str(), labels on the regions' "Gap", a gap curve that needs its rules
// (None draws it flat), the local-top closure on the map, default label colours, and no axes
// handed to the figure again.
glue::RegionFigurePreset gap_preset() {
  glue::RegionFigurePreset p;
  p.regions = "detected_region_stats";
  p.flag_values = "score_diff";
  p.empty_text = glue::FigureText("No ", "mode", " regions detected.");
  p.title = glue::FigureText("", "mode", " Regions");
  p.ylabel_suffix = " Gap";
  p.label_x_factor = 0.6;
  p.label_y_factor = 0.05;
  p.label_prefix = "Gap";
  p.label_scored = false;
  p.rules_optional = false;
  p.map.local_closure = true;
  p.readd_axes = false;
  return p;
}

// The detector's figure: flagged bars at alpha 0.8 in the one-feature panel, every panel capped at
// 10 bins, the map's empty cells at 0 (white, as -1 is).
glue::RegionFigurePreset detector_preset() {
  glue::RegionFigurePreset p = gap_preset();
  p.ylabel_black = true;
  p.one_feature_panel = panel(py::int_(10), py::float_(0.8), true);
  p.bottom_marginal = panel(py::int_(10), py::object(), false);
  p.left_marginal = panel(py::int_(10), py::object(), false);
  p.map.background = 0.0;
  return p;
}

// The record's figure: opaque flagged bars, the left marginal capped at the record's "n_bins",
// the map's empty cells at -1.
glue::RegionFigurePreset record_preset() {
  glue::RegionFigurePreset p = gap_preset();
  p.ylabel_black = false;
  p.one_feature_panel = panel(py::int_(10), py::object(), true);
  p.bottom_marginal = panel(py::int_(10), py::object(), false);
  p.left_marginal = panel(py::object(), py::object(), false);
  p.map.background = -1.0;
  return p;
}

}  // namespace

py::object plot_overfit(const glue::FigureInputs& record, py::handle figsize, py::handle grid,
                        py::handle plot_response) {
  return glue::draw_region_figure(record_preset(), record, figsize, grid, plot_response);
}

void add_global_visualize(glue::ClassBuilder& cls) {
  cls.method("global_visualize",
             {arg("figsize", py::make_tuple(6, 5)), arg("grid", 1000), arg("plot_response", false)},
             [](Call& call) {
               glue::fitted_attr(call.self(), "detected_region_stats", "global_visualize");
               return glue::draw_region_figure(
                   detector_preset(), glue::FigureInputs::from_attributes(call.self()),
                   call["figsize"], call["grid"], call["plot_response"]);
             });
}

}  // namespace velto::gapscan
