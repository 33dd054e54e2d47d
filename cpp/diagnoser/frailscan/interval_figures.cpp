// The histogram figures of the interval slicers: the histogram of the searched feature with its
// weak bins in red (one feature), or one bar per first-feature bin with a red band per weak region
// (two features), both shared in regions/histogram_figures.cpp; and, for the density slicer, the
// density curve with the weak stretches filled, and its doubled bands.
#include <pybind11/numpy.h>

#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/regions/figures.hpp"
#include "diagnoser/regions/histogram_figures.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::frailscan {

namespace {

// The histogram figures of the weak-region searches: the slicer's weak regions, its own texts,
// bands outlined in black, and a constant feature's one bar in red.
glue::HistogramFigureStyle weak_style() {
  glue::HistogramFigureStyle style;
  style.regions = "weak_region_stats";
  style.empty_text = glue::FigureText(kNoWeakRegions);
  style.title = glue::FigureText("Weak Regions");
  style.band_edge = true;
  style.constant_feature_bar = true;
  return style;
}

// The density search draws each band twice: once widened to the outer edges at the column's
// extremes, once over the region's own interval, neither outlined.
void density_bands(const glue::Band& band) {
  glue::paint_band(band, false);
  glue::Band own = band;
  own.lb = band.lb1;
  own.ub = band.ub1;
  glue::paint_band(own, false);
}

py::object histogram_figure(glue::Call& call) {
  // The histogram draws no curve, but the grid is refused as the density figure refuses it.
  glue::check_grid(call["grid"], 1);
  return glue::histogram_figure(call.self(), call["figsize"], weak_style());
}

// The estimator the density search fitted on this column, when `kde` still is that one;
// otherwise a temporary one fitted the same way (never stored on the slicer).
py::object density_for(py::handle self, py::handle col) {
  py::object np = lib("np");
  py::object lo = np.attr("min")(col);
  py::object hi = np.attr("max")(col);
  py::object bandwidth = py::float_(0.1) * (hi - lo);
  py::object kde = glue::attr_or(self, "kde", py::none());
  if (!kde.is_none() && glue::has_attr(kde, "tree_") &&
      glue::equal(kde.attr("bandwidth"), bandwidth)) {
    py::object sample = np.attr("ravel")(np.attr("asarray")(kde.attr("tree_").attr("data")));
    if (glue::truthy(np.attr("array_equal")(sample, col))) return kde;
  }
  // A constant column has range 0; a tenth of the +-0.5 span its histogram gets keeps the
  // estimator valid.
  if (!glue::holds(bandwidth, Py_GT, py::int_(0))) bandwidth = py::float_(0.1);
  py::object fresh =
      lib("KernelDensity")(py::arg("kernel") = "gaussian", py::arg("bandwidth") = bandwidth);
  fresh.attr("fit")(np.attr("reshape")(col, py::make_tuple(-1, 1)));
  return fresh;
}

// The density curve of the analysed column with each weak region's stretch filled in red.
void density_view(py::handle self, py::handle f0, py::handle grid,
                  const glue::HistogramFigureStyle& style) {
  py::object stats_list =
      glue::fitted_attr(self, "weak_region_stats", "global_visualize_deprecated");
  py::object np = lib("np");
  py::object plt = lib("plt");
  // Columns by position, whatever the stored matrix, in the numbers the search read.
  py::object x = glue::matrix_values(self.attr("x"));
  py::object x1 = glue::as_numbers(glue::column_block(x, f0));
  py::object kde = density_for(self, glue::as_numbers(glue::matrix_column_object(x, f0)));
  py::object line = np.attr("linspace")(np.attr("min")(x1), np.attr("max")(x1), grid);
  py::object global_grid = line[py::make_tuple(glue::all_rows(), np.attr("newaxis"))];
  py::object curve = np.attr("exp")(kde.attr("score_samples")(global_grid));
  py::object min_density = np.attr("min")(curve);
  for (py::handle item : stats_list) {
    py::object grid_local = np.attr("linspace")(item[py::str("lb1")], item[py::str("ub1")], 50);
    py::object val_density =
        np.attr("exp")(kde.attr("score_samples")(grid_local.attr("reshape")(-1, 1)));
    py::list floor;
    for (int i = 0; i < 50; ++i) floor.append(min_density);
    plt.attr("fill_between")(grid_local, floor, val_density, py::arg("color") = "red");
  }
  plt.attr("plot")(global_grid, curve);
  glue::finish_histogram_figure(self, f0, "Density", style);
}

py::object hdr_figure(glue::Call& call) {
  py::object self = call.self();
  py::object grid = call["grid"];
  glue::check_grid(grid, 1);
  const glue::HistogramFigureStyle style = weak_style();
  return glue::draw_histogram_figure(self, call["figsize"], style, "bins", density_bands,
                                     [&](py::handle f0) { density_view(self, f0, grid, style); });
}

}  // namespace

void add_interval_figures(glue::ClassBuilder& hist, glue::ClassBuilder& hdr) {
  const std::vector<glue::Param> params{arg("figsize", py::make_tuple(6, 5)), arg("grid", 1000),
                                        arg("plot_response", false)};
  hist.method("global_visualize_deprecated", params, histogram_figure);
  hdr.method("global_visualize_deprecated", params, hdr_figure);
}

}  // namespace velto::frailscan
