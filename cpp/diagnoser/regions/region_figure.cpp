/*
 * Draws the figure of a detector's regions from its stored inputs. One feature gives a step curve
 * of the rules above a density panel of the flagged rows. Two features give a region map with
 * density marginals on both axes. FigureInputs reads each input either by key or by attribute, and
 * a preset supplies the labels, caps and styles. draw_region_figure checks the size and grid,
 * returns the preset's empty text when there are no regions, and otherwise picks the view from the
 * length of fidx. Each view reads all its inputs before opening the figure and ends by showing it.
 */
#include "diagnoser/regions/region_figure.hpp"

#include <optional>
#include <string>

#include "diagnoser/regions/slice_measure.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/new_figure.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

// One cell of a matplotlib GridSpec, indexed as gs[row, col].
py::object cell(py::handle gs, int row, int col) { return gs[py::make_tuple(row, col)]; }

// Rows whose own value is at the threshold or on its flagged side, computed by numpy on the
// stored arrays so that numpy's dtype rules decide.
py::object weak_flags(py::handle values, py::handle sign, py::handle threshold) {
  py::object s = py::reinterpret_borrow<py::object>(sign);
  // Multiplying both sides by the sign reduces every case to <=. With sign -1, a row of value 0.2
  // against threshold 0.5 gives -0.2 <= -0.5, which is false, so the row is not flagged.
  return compare(s * values, s * threshold, Py_LE);
}

// Analysed column `j` of the stored test matrix, by position whatever the matrix (a DataFrame's
// own indexing reads labels), in the numbers the searches read: bool and nullable columns draw
// what their float copies draw.
py::object analysed_column(py::handle x, py::handle j) {
  return as_numbers(matrix_column_object(x, j));
}

// The panel's bin cap: its own, or the "n_bins" input read in its place in the reading order.
py::object bin_cap(const DensityPanel& panel, const FigureInputs& in) {
  return panel.bin_cap ? panel.bin_cap : in.get("n_bins");
}

py::object one_feature_view(const RegionFigurePreset& preset, const FigureInputs& in,
                            py::handle regions, py::handle fidx, py::handle figsize,
                            py::handle grid, py::handle plot_response) {
  py::object np = lib("np");
  py::object x = matrix_values(in.get("x"));
  // With rules_optional, an absent rule_list reads as None only in attribute mode; a key read
  // behaves as get does.
  py::object rules = preset.rules_optional ? in.get_or_none("rule_list") : in.get("rule_list");
  py::object threshold = in.get("threshold");
  py::object score_name = in.get("score_name");
  py::object sign = in.get("_sign");
  py::object cap = bin_cap(preset.one_feature_panel, in);
  py::object values = in.get(preset.flag_values);
  py::object names = in.get("feature_names");
  const bool response = truthy(plot_response);
  py::object y = response ? in.get("y") : py::none();
  py::object title = preset.title.make(in);

  // Everything the figure shows is computed before the first drawing call.
  py::object j = fidx[py::int_(0)];
  py::object col = analysed_column(x, j);
  py::object col_min = np.attr("min")(col);
  py::object col_max = np.attr("max")(col);
  // The grid runs from the column's own minimum to its maximum in `grid` points, the x positions
  // at which step_curve reads the rules.
  py::object xgrid = np.attr("linspace")(col_min, col_max, grid);
  py::object ygrid = step_curve(xgrid, rules, col_max);
  // The y limits are derived from both the curve and the threshold, not from the curve alone.
  const auto [ylow, yhigh] = padded_y_limits(ygrid, threshold);
  py::object flags = weak_flags(values, sign, threshold);
  py::object col_span = col_max - col_min;
  py::object span = np.attr("float64")(curve_span(ygrid));
  py::object label_key = py::str(preset.label_prefix);
  if (preset.label_scored) label_key = label_key + score_name;
  // Each region's label point comes from its entry under label_key, scaled by the column span and
  // the curve span. The annotation loop below numbers the points from 0 in this order.
  py::list label_points = curve_label_points(regions, label_key, preset.label_x_factor,
                                             preset.label_y_factor, col_span, span);
  py::object feature = names[j];
  // The response curve is drawn only where lowess can smooth it (a warning says why not).
  const std::optional<ResponseCurve> curve =
      response ? response_curve(y, col, feature) : std::nullopt;
  py::object ylabel = preset.ylabel_suffix.empty()
                          ? score_name
                          : py::object(score_name + py::str(preset.ylabel_suffix));

  py::object plt = lib("plt");
  const NewFigure opened(figsize);
  const py::object& fig = opened.get();
  py::list ratios;
  ratios.append(2);
  ratios.append(1);
  // Two stacked rows, with the curve panel twice the height of the density panel.
  py::object gs = fig.attr("add_gridspec")(2, 1, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                           py::arg("height_ratios") = ratios);
  py::object ax_main = fig.attr("add_subplot")(cell(gs, 0, 0));
  ax_main.attr("plot")(xgrid, ygrid, py::arg("linewidth") = 1, py::arg("color") = "black");
  ax_main.attr("axhline")(threshold, py::arg("linestyle") = "--", py::arg("linewidth") = 0.5,
                          py::arg("color") = "red");
  // The x axis is shared with the panel below: hide only this panel's tick labels.
  ax_main.attr("tick_params")(py::arg("axis") = "x", py::arg("labelbottom") = false);
  ax_main.attr("set_ylabel")(ylabel);
  ax_main.attr("set_title")(title, py::arg("fontsize") = 15);

  py::object ax_bottom = add_shared_axes(fig, cell(gs, 1, 0), 'x', ax_main);
  draw_density_bars(ax_bottom, col, flags, cap, preset.one_feature_panel.bars);
  ax_bottom.attr("set_xlabel")(feature);
  ax_bottom.attr("set_ylabel")("Density");
  density_legend(ax_bottom, sign);
  finish_panel(fig, ax_bottom, preset.readd_axes);

  if (preset.ylabel_black) ax_main.attr("yaxis").attr("label").attr("set_color")("black");
  ax_main.attr("set_ylim")(ylow, yhigh);
  std::size_t idx = 0;
  for (py::handle point : label_points) {
    ax_main.attr("annotate")(py::str(std::to_string(idx++)), point, py::arg("color") = "red");
  }
  // The response curve is drawn last on the main axes, over the step curve and the threshold line.
  if (curve) draw_response_curve(ax_main, *curve, col);
  gs.attr("tight_layout")(fig);
  // The figure is shown here, and the caller receives None rather than the figure.
  plt.attr("show")();
  return py::none();
}

py::object two_feature_view(const RegionFigurePreset& preset, const FigureInputs& in,
                            py::handle regions, py::handle fidx, py::handle figsize,
                            py::handle grid) {
  py::object x = matrix_values(in.get("x"));
  py::object threshold = in.get("threshold");
  py::object sign = in.get("_sign");
  py::object bottom_cap = bin_cap(preset.bottom_marginal, in);
  py::object left_cap = bin_cap(preset.left_marginal, in);
  py::object values = in.get(preset.flag_values);
  py::object names = in.get("feature_names");
  py::object j1 = fidx[py::int_(0)];
  py::object j2 = fidx[py::int_(1)];
  py::object c1 = analysed_column(x, j1);
  py::object c2 = analysed_column(x, j2);
  // One set of flags serves both panels.
  py::object flags = weak_flags(values, sign, threshold);
  // A copy, so this call's title and readd flag leave the shared preset unchanged.
  RegionMapStyle map_style = preset.map;
  map_style.title = preset.title.make(in);
  map_style.readd_axes = preset.readd_axes;

  py::object plt = lib("plt");
  const NewFigure opened(figsize);
  const py::object& fig = opened.get();
  py::list heights, widths;
  heights.append(6);
  heights.append(1);
  widths.append(1);
  widths.append(6);
  // A 2x2 grid: the map in the top right, the left marginal beside it, the bottom marginal under
  // it, and the bottom-left cell unused.
  py::object gs = fig.attr("add_gridspec")(2, 2, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                           py::arg("height_ratios") = heights,
                                           py::arg("width_ratios") = widths);
  py::object ax_main = fig.attr("add_subplot")(cell(gs, 0, 1));
  // The first two entries of the returned extent bound x and the last two bound y. The marginals
  // take them below as their limits, so they line up with the map.
  py::list extent = draw_region_map(fig, ax_main, c1, c2, regions, grid, map_style);
  // Passed as tick labels to hide the count labels on each marginal's density axis.
  py::list none;

  py::object ax_bottom = add_shared_axes(fig, cell(gs, 1, 1), 'x', ax_main);
  draw_density_bars(ax_bottom, c1, flags, bottom_cap, preset.bottom_marginal.bars);
  ax_bottom.attr("set_xlim")(extent[py::slice(0, 2, 1)]);
  ax_bottom.attr("set_xlabel")(names[j1]);
  ax_bottom.attr("set_yticklabels")(none);
  finish_panel(fig, ax_bottom, preset.readd_axes);

  py::object ax_left = add_shared_axes(fig, cell(gs, 0, 0), 'y', ax_main);
  DensityPanelStyle side = preset.left_marginal.bars;
  // The left marginal's bars lie along the y axis, matching the map's second feature.
  side.horizontal = true;
  draw_density_bars(ax_left, c2, flags, left_cap, side);
  ax_left.attr("set_xticklabels")(none);
  ax_left.attr("set_ylim")(extent[py::slice(2, 4, 1)]);
  ax_left.attr("set_ylabel")(names[j2]);
  finish_panel(fig, ax_left, preset.readd_axes);

  gs.attr("tight_layout")(fig);
  plt.attr("show")();
  return py::none();
}

}  // namespace

py::object FigureInputs::get(const char* name) const {
  // In key mode, inputs are read by subscript; otherwise they are attributes of the source object.
  if (entries_) return source_[py::str(name)];
  return source_.attr(name);
}

py::object FigureInputs::get_or_none(const char* name) const {
  if (entries_) return source_[py::str(name)];
  // Only attribute reads fall back to None; a key read is the same as get.
  return attr_or(source_, name, py::none());
}

py::object FigureText::make(const FigureInputs& in) const {
  py::object text = py::str(before);
  // For example, before "No regions for ", input "score_name" holding "mse" and an empty after
  // give "No regions for mse".
  if (input != nullptr) text = text + py::str(in.get(input));
  if (!after.empty()) text = text + py::str(after);
  return text;
}

py::object draw_region_figure(const RegionFigurePreset& preset, const FigureInputs& in,
                              py::handle figsize, py::handle grid, py::handle plot_response) {
  check_figsize(figsize);
  // The grid is checked with 1 for every figure, and with 2 as well once fidx shows it holds other
  // than one feature.
  check_grid(grid, 1);
  py::object regions = in.get(preset.regions);
  // Without regions, nothing is drawn, and the preset's empty text is returned instead of None.
  if (py::len(regions) == 0) return preset.empty_text.make(in);
  py::object fidx = in.get("fidx");
  if (py::len(fidx) != 1) check_grid(grid, 2);
  if (py::len(fidx) == 1) {
    return one_feature_view(preset, in, regions, fidx, figsize, grid, plot_response);
  }
  return two_feature_view(preset, in, regions, fidx, figsize, grid);
}

}  // namespace velto::glue
