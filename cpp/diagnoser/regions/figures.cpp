/*
 * Computes and draws the pieces of the region diagnostics' figures: the step curve of rule values
 * over a grid with its y-limits and label positions, the smoothed response curve on a twin axis,
 * density histograms with a flagged-share overlay, and the painted two-feature region map. Each
 * helper first reads its Python inputs and converts columns to float64 (in place when they already
 * are), then releases the GIL only around the kernel call, whose inputs and outputs are buffers
 * held by objects that outlive that block. The region map goes through fixed steps: column
 * extremes and grids, region bounds, optional per-region local tops, closure of each second
 * interval, painting, numbering, and finally the image.
 */
#include "diagnoser/regions/figures.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/binary_response.hpp"
#include "kernels/column_extremes.hpp"
#include "kernels/distinct_values.hpp"
#include "kernels/lowess_windows.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/region_map.hpp"
#include "kernels/step_curve.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

// The bounds given to a rule that has no "f0" split, so it covers every grid point.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The share of the test rows each point of the response curve is smoothed over.
constexpr double kResponseFrac = 0.1;

using Float64Array = AlignedArray<double>;

// The "f0" bounds of a rule, unconverted; a rule split only on other features spans the whole
// line.
std::pair<py::object, py::object> first_split(py::handle rule) {
  py::object splits = rule["splits"];
  if (!contains(splits, py::str("f0"))) {
    return {py::float_(-kInf), py::float_(kInf)};
  }
  py::object f0 = splits["f0"];
  return {f0["lb"], f0["ub"]};
}

// Column values as float64 for the kernels: in place when they already are, else converted.
Column double_column(py::handle column, py::object& keep) {
  Column c = column_view(column);
  if (c.fast()) return c;
  // `keep` holds the converted array, and the returned Column points into it, so the caller must
  // keep `keep` alive for as long as it uses the Column.
  keep = aligned_array<double>(column);
  return column_view(keep);
}

}  // namespace

// Builds one Step per rule from its "f0" bounds and "values"; `rules` of None gives an empty step
// list, and the curve starts as np.zeros with the grid's length.
py::array_t<double> step_curve(py::handle grid, py::handle rules, py::handle column_max) {
  // Grid points and the maximum are read as float64 (float32 and float16 ones exactly) and
  // compared with each bound itself, as the regions' rows are.
  const double top = to_double(column_max);
  Float64Array g = aligned_array<double>(grid);
  const auto n = static_cast<std::size_t>(g.size());
  py::array_t<double> curve = lib("np").attr("zeros")(py::int_(n));
  std::vector<Step> steps;
  if (!rules.is_none()) {
    for (py::handle rule : rules) {
      auto [lb, ub] = first_split(rule);
      const double upper = to_double(ub);
      // The third field marks a rule whose upper bound is exactly the column's maximum, e.g. ub
      // 10.0 with column_max 10.0 gives true, while 9.99 gives false.
      steps.push_back({to_double(lb), upper, upper == top, to_double(rule["values"])});
    }
  }
  double* out = curve.mutable_data();
  const double* pts = g.data();
  {
    // Everything Python is read before this point; `pts` and `out` point into `g` and `curve`,
    // which both outlive the block.
    py::gil_scoped_release release;
    fill_step_curve(pts, n, steps, out);
  }
  return curve;
}

// The curve and threshold are read as float64, and the padded limits come from the kernel with the
// GIL released until the function returns.
std::pair<double, double> padded_y_limits(py::handle curve, py::handle threshold) {
  Float64Array c = aligned_array<double>(curve);
  // The call's result is discarded; it only makes numpy raise on an empty curve, so the kernel
  // never receives n == 0.
  if (c.size() == 0) lib("np").attr("min")(curve);  // numpy's zero-size error
  const double t = to_double(threshold);
  const double* values = c.data();
  const auto n = static_cast<std::size_t>(c.size());
  py::gil_scoped_release release;
  return padded_curve_limits(values, n, t);
}

double curve_span(py::handle curve) {
  Float64Array c = aligned_array<double>(curve);
  const double* values = c.data();
  const auto n = static_cast<std::size_t>(c.size());
  py::gil_scoped_release release;
  return curve_extent(values, n);
}

// For each region, x = lb1 + x_factor * (ub1 - lb1) - 0.01 * column_span and y = value + y_factor
// * curve_span; e.g. lb1 2, ub1 6, x_factor 0.5 and a span of 10 give x = 2 + 2 - 0.1 = 3.9.
py::list curve_label_points(py::handle regions, py::handle value_key, double x_factor,
                            double y_factor, py::handle column_span, py::handle curve_span) {
  // Python arithmetic on the values as stored, so numpy's type rules (float32 bounds and spans)
  // give the same positions as the written formula.
  const py::float_ xf(x_factor), yf(y_factor);
  py::object shift = py::float_(0.01) * py::reinterpret_borrow<py::object>(column_span);
  py::object rise = yf * py::reinterpret_borrow<py::object>(curve_span);
  py::list points;
  for (py::handle item : regions) {
    py::object lb1 = item["lb1"], ub1 = item["ub1"];
    py::object x = lb1 + xf * (ub1 - lb1) - shift;
    py::object value = item[value_key];
    py::object y = value + rise;
    points.append(py::make_tuple(x, y));
  }
  return points;
}

// The char 'x' passes `sharex`; any other char passes `sharey`.
py::object add_shared_axes(py::handle fig, py::handle cell, char share, py::handle main) {
  py::dict kw;
  kw[share == 'x' ? "sharex" : "sharey"] = main;
  return fig.attr("add_subplot")(cell, **kw);
}

// Six colours: white first, then up to the first five Dark2 colours, spread over N=6 levels.
py::object dark2_with_white() {
  py::object dark2 = lib("plt").attr("colormaps")["Dark2"];
  py::list colours;
  colours.append(py::make_tuple(1, 1, 1));
  py::list all(dark2.attr("colors"));
  // Stops at five colours, or sooner when the colormap holds fewer.
  for (py::ssize_t i = 0; i < 5 && i < static_cast<py::ssize_t>(all.size()); ++i) {
    colours.append(all[i]);
  }
  return lib("LinearSegmentedColormap")
      .attr("from_list")("Dark2withWhite", colours, py::arg("N") = 6, py::arg("gamma") = 1);
}

namespace {

// Labels numpy holds as numbers, or objects that are all real numbers (a regressor's targets kept
// as objects): their float64 values. Texts, dates and other objects: nothing.
std::optional<py::object> label_numbers(const py::array& labels) {
  // Boolean, signed, unsigned and float arrays are returned unchanged; only object arrays are
  // converted element by element.
  const char kind = labels.dtype().kind();
  if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') return py::object(labels);
  if (kind != 'O') return std::nullopt;
  const auto n = static_cast<std::size_t>(labels.size());
  py::array_t<double> values(static_cast<py::ssize_t>(n));
  double* out = values.mutable_data();
  std::size_t i = 0;
  for (py::handle v : labels) {
    // The first element `as_double` rejects ends the conversion, so a single text among numbers
    // makes the whole array count as non-numeric.
    if (!as_double(v, out[i++])) return std::nullopt;
  }
  return py::object(values);
}

void warn_no_curve(py::handle feature, const std::string& why) {
  const std::string text =
      "the response curve along '" + std::string(py::str(feature)) + "' is not drawn: " + why;
  // A negative result means the warning filters turned the warning into an exception, which is
  // raised again here.
  if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) throw py::error_already_set();
}

}  // namespace

// Numeric labels are used as they are. Other labels become their class codes from np.unique, e.g.
// ["a", "b", "a"] gives [0, 1, 0], and more than two such classes end with a warning. If the
// kernel then reports two values, the labels are replaced by its indicator output. Small or tied
// smoothing windows also warn and give no curve.
std::optional<ResponseCurve> response_curve(py::handle y, py::handle column, py::handle feature) {
  py::object np = lib("np");
  const py::array flat = np.attr("ravel")(y);
  ResponseCurve curve;
  if (std::optional<py::object> numbers = label_numbers(flat)) {
    curve.labels = *numbers;
  } else {
    py::tuple found = np.attr("unique")(flat, py::arg("return_inverse") = true);
    const auto classes = py::len(found[0]);
    if (classes > 2) {
      warn_no_curve(feature, "the test labels hold " + std::to_string(classes) +
                                 " classes that are not numbers, which have no mean to smooth "
                                 "(labels of two classes get the share of the second)");
      return std::nullopt;
    }
    curve.labels = found[1];
  }
  Float64Array ys = aligned_array<double>(curve.labels);
  {
    Float64Array share(ys.size());
    double* out = share.mutable_data();
    const StridedView<double> view(ys.data(), ys.size());
    bool two = false;
    {
      py::gil_scoped_release release;
      // Runs on a view of `ys`, writing into `share`; its result decides whether the curve keeps
      // its labels or switches to `share`.
      two = larger_value_indicator(view, out);
    }
    if (two) {
      curve.labels = share;
      curve.share = true;
      // The moved buffer becomes `ys`, so the window check below reads exactly the values lowess
      // will smooth.
      ys = std::move(share);
    }
  }
  Float64Array xs = aligned_array<double>(column);
  // Anything but two columns of one length is lowess's own error to give.
  if (ys.ndim() != 1 || xs.ndim() != 1 || ys.size() != xs.size()) return curve;
  const StridedView<double> x(xs.data(), xs.size());
  const StridedView<double> yv(ys.data(), ys.size());
  LowessWindows w;
  {
    py::gil_scoped_release release;
    w = lowess_windows(x, yv, kResponseFrac);
  }
  const std::string windows = "lowess smooths each of its points over the " +
                              std::to_string(w.window) + " nearest of the " +
                              std::to_string(w.rows) + " test rows (frac=0.1)";
  // Refused with a warning because the window would hold too few rows to smooth anything.
  if (w.too_small()) {
    warn_no_curve(feature, windows +
                               ", so each point's line runs through its own row and the curve "
                               "would be the labels themselves; smoothing takes " +
                               std::to_string(fewest_smoothing_rows(kResponseFrac)) + " test rows");
    return std::nullopt;
  }
  if (w.without_spread()) {
    warn_no_curve(feature, windows + ", and " + std::to_string(w.largest_tie) +
                               " rows share the value " +
                               std::string(py::repr(py::float_(w.tied_value))) +
                               ", so a window holds that value alone and lowess would give a "
                               "single row's label there, not a smoothed response");
    return std::nullopt;
  }
  return curve;
}

// Draws on a twin axis that shares the main x axis. Column 0 of the lowess result is plotted
// against column 1.
void draw_response_curve(py::handle ax_main, const ResponseCurve& curve, py::handle column) {
  py::object ax2 = ax_main.attr("twinx")();
  py::dict kw;
  kw["frac"] = kResponseFrac;
  // For a 0/1 share, it=0 turns off lowess's robustness reweighting passes.
  if (curve.share) kw["it"] = 0;
  py::object xy = lib("lowess")(curve.labels, column, **kw);
  ax2.attr("plot")(matrix_column_object(xy, py::int_(0)), matrix_column_object(xy, py::int_(1)),
                   py::arg("linewidth") = 1, py::arg("color") = "blue", py::arg("alpha") = 0.8);
  ax2.attr("set_ylabel")("Response Value");
  ax2.attr("yaxis").attr("label").attr("set_color")("blue");
}

// Returns the smaller of the column's distinct-value count and `cap`: e.g. 3 distinct values with
// cap 10 give 3, while 50 give 10. A float64 column with an exact int cap is counted in the
// kernel; every other case, including an overflowing cap, uses np.unique.
py::object panel_bin_count(py::handle column, py::handle cap) {
  Column c = column_view(column);
  if (c.kind == ColumnKind::Float64 && PyLong_CheckExact(cap.ptr())) {
    int overflow = 0;
    const long long k = PyLong_AsLongLongAndOverflow(cap.ptr(), &overflow);
    // A cap of zero or less is returned unchanged, so np.histogram judges it.
    if (overflow == 0 && k <= 0) return py::reinterpret_borrow<py::object>(cap);
    if (overflow == 0) {
      std::size_t distinct = 0;
      {
        py::gil_scoped_release release;
        distinct = distinct_count_capped(StridedView<double>(c.data, c.size, c.stride),
                                         static_cast<std::size_t>(k));
      }
      if (distinct < static_cast<std::size_t>(k)) return py::int_(distinct);
      return py::reinterpret_borrow<py::object>(cap);
    }
  }
  // The comparison uses Python's `<`, so any cap numpy accepts as a bin count still works here.
  py::object distinct = py::int_(py::len(lib("np").attr("unique")(column)));
  if (holds(distinct, Py_LT, cap)) return distinct;
  return py::reinterpret_borrow<py::object>(cap);
}

void draw_density_bars(py::handle ax, py::handle column, py::handle flags, py::handle bin_cap,
                       const DensityPanelStyle& style) {
  py::object np = lib("np");
  py::object k = panel_bin_count(column, bin_cap);
  py::tuple hist = np.attr("histogram")(column, py::arg("bins") = k, py::arg("density") = true);
  py::object density = hist[0];
  py::object bins = hist[1];
  const py::slice tail{py::int_(1), py::none(), py::none()};
  const py::slice head{py::none(), py::int_(-1), py::none()};
  // The bar positions are bin midpoints, e.g. edges [0, 1, 2] give [0.5, 1.5].
  py::object xint = ((bins[tail] + bins[head]) / py::int_(2)).attr("reshape")(py::make_tuple(-1));
  // The first bin's width: also defined when there is a single bin.
  py::object width = bins[py::int_(1)] - bins[py::int_(0)];
  const char* bar = style.horizontal ? "barh" : "bar";
  const char* size = style.horizontal ? "height" : "width";

  py::dict full;
  full[size] = width;
  full["color"] = "#c0dbec";
  full["edgecolor"] = "black";
  ax.attr(bar)(xint, density, **full);

  py::object stats = lib("scipy").attr("stats");
  // The mean of `flags` in each bin uses the histogram's own edges. Each overlay bar is that mean
  // times the bin's density, e.g. density 0.4 with half the rows flagged gives 0.2.
  py::object binstats = stats.attr("binned_statistic")(
      np.attr("ravel")(column), flags, py::arg("statistic") = "mean", py::arg("bins") = bins);
  py::dict overlay;
  overlay[size] = width;
  overlay["color"] = "#69a5cf";
  if (style.overlay_alpha) overlay["alpha"] = style.overlay_alpha;
  if (style.overlay_edge) overlay["edgecolor"] = "black";
  ax.attr(bar)(xint, density * binstats.attr("statistic"), **overlay);
}

// The first label goes to the first bar set drawn (the full bars), the second to the overlay; a
// sign of -1 swaps the two texts.
void density_legend(py::handle ax, py::handle sign) {
  const bool lower_is_better = equal(sign, py::int_(-1));
  py::list labels;
  labels.append(lower_is_better ? "Below threshold" : "Above threshold");
  labels.append(lower_is_better ? "Above threshold" : "Below threshold");
  ax.attr("legend")(labels, py::arg("fontsize") = 8);
}

void finish_panel(py::handle fig, py::handle ax, bool readd_axes) {
  ax.attr("autoscale")();
  if (readd_axes) fig.attr("add_subplot")(ax);
}

namespace {

// The analysed columns of a region map with what numpy makes of them: their extremes (the image
// extent) and the grids the map is painted on.
struct MapColumns {
  py::object c1, c2;
  py::object max1, max2;
  py::list extent;
  py::object grid1, grid2;
};

// `extent` is [min1, max1, min2, max2], the order imshow's `extent` takes. Both grids span each
// column's minimum to maximum with `grid` points.
MapColumns map_columns(py::handle c1, py::handle c2, py::handle grid) {
  py::object np = lib("np");
  MapColumns m;
  m.c1 = py::reinterpret_borrow<py::object>(c1);
  m.c2 = py::reinterpret_borrow<py::object>(c2);
  py::object min1 = np.attr("min")(m.c1);
  m.max1 = np.attr("max")(m.c1);
  py::object min2 = np.attr("min")(m.c2);
  m.max2 = np.attr("max")(m.c2);
  m.extent.append(min1);
  m.extent.append(m.max1);
  m.extent.append(min2);
  m.extent.append(m.max2);
  // numpy sizes (and refuses) the grids before any buffer is allocated here.
  m.grid1 = np.attr("linspace")(min1, m.max1, grid);
  m.grid2 = np.attr("linspace")(min2, m.max2, grid);
  return m;
}

// A region's bounds as float64 numbers, compared exactly with the rows and the grids alike
// (float32 and float16 values read as float64): its first interval, closed at the first column's
// maximum, and its second interval's bounds.
struct MapBounds {
  Interval first;
  double lb2, ub2;
};

// Each first interval is closed on the right only when its ub1 equals the first column's maximum.
std::vector<MapBounds> map_bounds(py::handle regions, double top1) {
  std::vector<MapBounds> bounds;
  for (py::handle item : regions) {
    const double lb1 = to_double(item["lb1"]);
    const double ub1 = to_double(item["ub1"]);
    const double lb2 = to_double(item["lb2"]);
    const double ub2 = to_double(item["ub2"]);
    bounds.push_back({Interval{lb1, ub1, ub1 == top1}, lb2, ub2});
  }
  return bounds;
}

// Every region's local top, in one pass over the rows.
IntervalTops map_local_tops(const std::vector<MapBounds>& bounds, const Column& v1,
                            const Column& v2) {
  std::vector<Interval> firsts;
  for (const MapBounds& b : bounds) firsts.push_back(b.first);
  // The thread count follows the row count. The nested visits instantiate interval_tops for
  // whatever element kinds the two columns hold.
  const unsigned threads = row_threads(static_cast<std::size_t>(v1.size));
  py::gil_scoped_release release;
  return v1.visit([&](auto a) {
    return v2.visit([&](auto c) { return interval_tops(a, c, firsts, threads); });
  });
}

// Whether region idx's second interval is closed: at its local top (`local`, null to decide on
// the whole column alone) or, with no row inside its first interval, at the column's top.
bool map_second_closed(const MapBounds& b, const IntervalTops* local, std::size_t idx,
                       const Column& v2, double top2) {
  return v2.visit([&](auto c) {
    using T = typename decltype(c)::value_type;
    // With no local tops, a default Top is passed, so only the column-wide top decides.
    const Top<T> at = local ? local_top(c, *local, idx) : Top<T>{};
    return second_upper_closed(UpperBound{b.ub2}, at, Top<double>{true, top2},
                               LocalClosure::local_else_column);
  });
}

// The painted image (one row per second-grid point) and where each region landed.
struct PaintedMap {
  py::array_t<double> display;
  std::vector<MapLabel> labels;
};

// The image has one row per grid2 point and one column per grid1 point, which is the (n2, n1)
// shape imshow draws.
PaintedMap paint_map(const Float64Array& x1, const Float64Array& x2,
                     const std::vector<MapRegion>& painted, double background) {
  const auto n1 = static_cast<std::size_t>(x1.size());
  const auto n2 = static_cast<std::size_t>(x2.size());
  PaintedMap p{py::array_t<double>(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n2),
                                                            static_cast<py::ssize_t>(n1)}),
               {}};
  double* out = p.display.mutable_data();
  const double* g1 = x1.data();
  const double* g2 = x2.data();
  py::gil_scoped_release release;
  p.labels = paint_region_map(g1, n1, g2, n2, painted, background, out);
  return p;
}

// The region numbers at their mean grid positions, in axes coordinates.
void number_regions(py::handle ax_main, const std::vector<MapLabel>& labels, py::handle grid,
                    const RegionMapStyle& style) {
  const double g = to_double(grid);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Converts a mean grid position to an axes fraction, shifted left by 1% and down by 1.5%: with
    // grid 100 and mean1 50, x = (50 - 1) / 100 = 0.49.
    const double y = (labels[i].mean2 - 0.015 * g) / g;
    const double xpos = (labels[i].mean1 - 0.010 * g) / g;
    py::dict kw;
    kw["xycoords"] = "axes fraction";
    if (style.label_colour) kw["color"] = style.label_colour;
    ax_main.attr("annotate")(py::str(std::to_string(i)), py::make_tuple(xpos, y), **kw);
  }
}

void show_map(py::handle fig, py::handle ax_main, const py::array_t<double>& display,
              const py::list& extent, const RegionMapStyle& style) {
  // The colour range is fixed at -1 to 6, so region values map to the same colours in every
  // figure.
  ax_main.attr("imshow")(display, py::arg("interpolation") = "nearest",
                         py::arg("cmap") = dark2_with_white(), py::arg("vmin") = -1,
                         py::arg("vmax") = 6, py::arg("aspect") = "auto",
                         py::arg("extent") = extent);
  ax_main.attr("tick_params")(py::arg("labelbottom") = false, py::arg("labelleft") = false);
  ax_main.attr("set_title")(style.title, py::arg("fontsize") = 15);
  if (style.readd_axes) fig.attr("add_subplot")(ax_main);
}

}  // namespace

py::list draw_region_map(py::handle fig, py::handle ax_main, py::handle c1, py::handle c2,
                         py::handle regions, py::handle grid, const RegionMapStyle& style) {
  // Refused before any numpy call or drawing happens.
  if (!style.title) throw std::logic_error("draw_region_map: the style has no title");
  const MapColumns m = map_columns(c1, c2, grid);
  Float64Array x1 = aligned_array<double>(m.grid1);
  Float64Array x2 = aligned_array<double>(m.grid2);
  // These keep converted copies of the columns alive while `v1` and `v2` view them, through the
  // painting below.
  py::object keep1, keep2;
  const Column v1 = double_column(m.c1, keep1);
  const Column v2 = double_column(m.c2, keep2);
  const double top1 = to_double(m.max1);
  const double top2 = to_double(m.max2);
  const std::vector<MapBounds> bounds = map_bounds(regions, top1);
  IntervalTops local;
  // Local tops are computed only when the style asks for them; otherwise a null pointer makes
  // every region use the second column's top.
  if (style.local_closure) local = map_local_tops(bounds, v1, v2);
  std::vector<MapRegion> painted;
  for (std::size_t idx = 0; idx < bounds.size(); ++idx) {
    const MapBounds& b = bounds[idx];
    const bool closed2 =
        map_second_closed(b, style.local_closure ? &local : nullptr, idx, v2, top2);
    // Region values cycle through 1 to 5, e.g. region 7 is painted with 3.
    painted.push_back({b.first, Interval{b.lb2, b.ub2, closed2}, static_cast<double>(idx % 5 + 1)});
  }
  const PaintedMap p = paint_map(x1, x2, painted, style.background);
  number_regions(ax_main, p.labels, grid, style);
  show_map(fig, ax_main, p.display, m.extent, style);
  // The extent is returned so the caller can align its other panels with the map.
  return m.extent;
}

}  // namespace velto::glue
