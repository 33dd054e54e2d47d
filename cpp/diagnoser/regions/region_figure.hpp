// The region figure of the diagnostic modules, drawn from a fitted searcher's attributes or from
// its plot record: with one analysed feature, the step curve of the slice values over the
// feature, the threshold, the region numbers and a density panel with the flagged share; with two,
// the region map and a density panel along each feature. One routine draws every variant; a
// preset holds what the variants differ in (which inputs, texts, label placement, bar styles, map
// background, whether existing axes are handed to the figure again).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "diagnoser/regions/figures.hpp"

namespace velto::glue {

namespace py = pybind11;

// Where a figure's inputs come from: an object's attributes or a record's entries.
class FigureInputs {
 public:
  static FigureInputs from_attributes(py::handle obj) { return FigureInputs(obj, false); }
  static FigureInputs from_entries(py::handle record) { return FigureInputs(record, true); }

  // The input `name`: AttributeError (attributes) or KeyError (entries) when it is missing.
  py::object get(const char* name) const;
  // The input `name`, or None when an object lacks the attribute (a record must hold it).
  py::object get_or_none(const char* name) const;

 private:
  FigureInputs(py::handle source, bool entries)
      : source_(py::reinterpret_borrow<py::object>(source)), entries_(entries) {}

  py::object source_;
  bool entries_;
};

// A text a figure shows: fixed, or `before + str(input) + after` with Python's `str` and `+`,
// the input read when the text is made.
struct FigureText {
  FigureText() = default;
  explicit FigureText(std::string text) : before(std::move(text)) {}
  FigureText(std::string text_before, const char* input_name, std::string text_after)
      : before(std::move(text_before)), input(input_name), after(std::move(text_after)) {}

  std::string before;
  const char* input = nullptr;  // null: the text is `before + after`
  std::string after;

  py::object make(const FigureInputs& in) const;
};

// A density panel of the figure: its bin cap and its bar styles.
struct DensityPanel {
  py::object bin_cap;  // null: the "n_bins" input
  DensityPanelStyle bars;
};

// Everything the variants of the region figure differ in.
struct RegionFigurePreset {
  const char* regions = nullptr;      // the input holding the measured regions
  const char* flag_values = nullptr;  // the per-row values the density panels flag
  FigureText empty_text;              // returned, without a figure, when there is no region
  FigureText title;                   // the title of both views
  // Appended to the score name for the curve's y label with Python `+`; empty: the score name as
  // it is.
  std::string ylabel_suffix;
  bool ylabel_black = true;  // the curve's y label coloured black once the panels are drawn
  // Region numbers of the one-feature view: at lb1 + x_factor * (ub1 - lb1) - 0.01 * column span
  // and the region's value + y_factor * curve span, the value read under `label_prefix` (+ the
  // score name when `label_scored`).
  double label_x_factor = 0.0;
  double label_y_factor = 0.0;
  std::string label_prefix;
  bool label_scored = false;
  // An object without "rule_list" draws a flat curve instead of failing.
  bool rules_optional = false;
  DensityPanel one_feature_panel;
  DensityPanel bottom_marginal;
  DensityPanel left_marginal;
  // Map background, closure and label colour (its title and axes switch come from this preset).
  RegionMapStyle map;
  // Existing axes handed to the figure again after each panel (`fig.add_subplot(ax)`).
  bool readd_axes = true;
};

// Draws and shows the figure, returning None; or returns the preset's empty text without drawing
// when there is no region. Every input a view uses is read before the figure is created, so a
// missing input creates no figure; a call that fails once it has drawn closes the figure it
// opened (NewFigure). The analysed columns are read as the searches read them (bool columns as
// 0 and 1, a DataFrame's nullable columns by matrix_values).
py::object draw_region_figure(const RegionFigurePreset& preset, const FigureInputs& in,
                              py::handle figsize, py::handle grid, py::handle plot_response);

}  // namespace velto::glue
