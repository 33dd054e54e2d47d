// Figure primitives shared by the region figures of the diagnostic modules: the step curve over a
// feature grid, the y-limit rule, axes that share a feature axis with the main panel, the colour
// map of the region maps, the response curve, the density panel with its weak (or flagged) share,
// and the region map painter. Everything that draws goes through the calling module's `plt` and
// library names, looked up when the figure is drawn.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace py = pybind11;

// The step curve of a one-feature figure: `np.zeros(len(grid))`, then for each rule in order its
// "values" over the grid points in its "f0" interval. The interval is closed when its "ub" equals
// `column_max` (np.max of the column) exactly (a NaN maximum never does); a rule without "f0" spans
// (-inf, inf). Bounds compare with the grid and the maximum in numpy's promoted type. `rules` may
// be None: the curve stays 0.
py::array_t<double> step_curve(py::handle grid, py::handle rules, py::handle column_max);

// The y limits of a curve panel before and after padding. The range spans the curve's finite
// values and the threshold (with no finite value, the threshold alone); the padding is 15 % of the
// range plus 1e-4 on each side. An empty curve raises numpy's own zero-size error.
std::pair<double, double> padded_y_limits(py::handle curve, py::handle threshold);

// np.max(curve) - np.min(curve): NaN as soon as one point is NaN.
double curve_span(py::handle curve);

// The points of the region numbers of a one-feature figure, in data coordinates: for each region
// (lb1 + x_factor * (ub1 - lb1) - 0.01 * column_span, region[value_key] + y_factor * curve_span),
// evaluated on the objects given (np.max - np.min of the column and of the curve), in this order.
// A NaN value (a region without test rows) gives a point that matplotlib does not draw.
py::list curve_label_points(py::handle regions, py::handle value_key, double x_factor,
                            double y_factor, py::handle column_span, py::handle curve_span);

// `fig.add_subplot(cell, sharex=main)` (share "x") or `sharey=main` (share "y"). The main panel
// keeps its own tick labels; callers hide them with `tick_params`.
py::object add_shared_axes(py::handle fig, py::handle cell, char share, py::handle main);

// "Dark2withWhite": white followed by the first five "Dark2" colours, six levels.
py::object dark2_with_white();

// The response curve of a figure: the test labels as the numbers lowess smooths along the
// analysed column.
// - Labels of exactly two values (numbers, bools, texts) are the indicator of the second value in
//   sorted order (scikit-learn's positive class), smoothed with no robustness iterations, so the
//   curve is the local share of that class: the default iterations would down-weight every row of
//   the smaller class as an outlier.
// - Numbers of one or of more than two values are smoothed as they are, with lowess's defaults.
// - Labels that are not numbers and hold more than two classes have no mean to smooth: no curve.
struct ResponseCurve {
  py::object labels;   // the numbers lowess smooths
  bool share = false;  // the two-value indicator (no robustness iterations)
};

// The response curve of the test labels `y` along the analysed column, or nothing, with one
// UserWarning naming `feature` that says why, where there is none to draw: labels of more than
// two classes that are not numbers; fewer test rows than a window of lowess needs to smooth (each
// point's line would run through its own row); or so many rows sharing one value of the column
// that lowess's window there holds that value alone (a radius of 0, one row's label).
std::optional<ResponseCurve> response_curve(py::handle y, py::handle column, py::handle feature);

// The smoothed response over the analysed column on a twin y axis of `ax_main` (blue,
// "Response Value").
void draw_response_curve(py::handle ax_main, const ResponseCurve& curve, py::handle column);

// The bin count of a density panel: the number of distinct values when it is below `cap`, else
// `cap` itself (the object as given).
py::object panel_bin_count(py::handle column, py::handle cap);

struct DensityPanelStyle {
  bool horizontal = false;   // barh with `height` instead of bar with `width`
  py::object overlay_alpha;  // null: no alpha keyword
  bool overlay_edge = true;  // overlay bars outlined in black
};

// Draws the density histogram of `column` and, over it, the density of the rows whose `flags`
// are true. The bar width is the width of the first bin, so one bin (a constant column, or a cap
// of 1) draws one bar of width 1.
void draw_density_bars(py::handle ax, py::handle column, py::handle flags, py::handle bin_cap,
                       const DensityPanelStyle& style);

// The legend of a one-feature density panel: full bars, then overlay, by the score's direction.
void density_legend(py::handle ax, py::handle sign);

// The closing steps of every panel: autoscale, then, with `readd_axes`, the axes handed to the
// figure once more (`fig.add_subplot(ax)`, which the weak-region figure does and the gap figure
// does not).
void finish_panel(py::handle fig, py::handle ax, bool readd_axes);

struct RegionMapStyle {
  double background = -1.0;
  // true: the second interval is closed when "ub2" equals the largest second-feature value of the
  // rows inside the first interval (the whole column's when that interval holds no row);
  // false: when it equals the whole second column's maximum.
  bool local_closure = true;
  py::object label_colour;  // null: matplotlib's default text colour
  py::object title;         // the map's title, as `set_title` receives it (required)
  bool readd_axes = true;   // the map's axes handed to the figure once more, as finish_panel does
};

// Paints the regions (records with "lb1", "ub1", "lb2", "ub2") over the analysed columns `c1`
// (first feature) and `c2` (second feature), one value per test row each, as the region map on
// `ax_main`: grids from np.linspace, rectangles coloured `idx % 5 + 1`, region numbers at their
// mean grid positions, the colour map, the image, hidden tick labels, the title, and (with
// `readd_axes`) `ax_main` handed to the figure again. Returns `axis_extent`, the list
// [min1, max1, min2, max2] used as the image extent.
py::list draw_region_map(py::handle fig, py::handle ax_main, py::handle c1, py::handle c2,
                         py::handle regions, py::handle grid, const RegionMapStyle& style);

}  // namespace velto::glue
