/*
 * Draws the histogram figures of a fitted searcher from its attributes, with `pyplot` and numpy
 * looked up at draw time. `draw_histogram_figure` checks the size, returns the empty text when
 * there are no regions, and otherwise opens a figure. It then sends a two-feature analysis to
 * `two_feature_figure`, which draws one bar per bin and hands each band to the painter, and a
 * one-feature analysis to the caller's view. Both paths end in `finish_histogram_figure`, which
 * labels the plot and shows it.
 */
#include "diagnoser/regions/histogram_figures.hpp"

#include <cstddef>

#include "diagnoser/regions/figures.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/new_figure.hpp"

namespace velto::glue {

namespace {

// A two-element list, used for the x, y1 and y2 pairs that `fill_between` receives.
py::list pair(py::handle a, py::handle b) {
  py::list l;
  l.append(a);
  l.append(b);
  return l;
}

// Bars per first-feature bin and one band per region, over the edges `edges`.
void two_feature_figure(py::handle self, py::handle edges, py::handle stats_list,
                        const HistogramFigureStyle& style, const BandPainter& paint) {
  py::object np = lib("np");
  py::object plt = lib("plt");
  py::object f0 = self.attr("fidx").attr("__getitem__")(0);
  // The edge span times 0.0 keeps numpy's type; with a finite span the margin is zero, so bars and
  // bands reach their edges.
  py::object margin = (np.attr("max")(edges) - np.attr("min")(edges)) * py::float_(0.0);
  py::object bin_stats = self.attr("bin_stats");
  const std::size_t n_edges = py::len(edges);
  // Written as `i + 1 < n_edges` so an empty edge list gives no loop, not an underflow; 4 edges
  // give 3 bars.
  for (std::size_t i = 0; i + 1 < n_edges; ++i) {
    py::object s = bin_stats.attr("__getitem__")(i)[py::str("support")];
    py::object e_lo = edges[py::int_(i)];
    py::object e_hi = edges[py::int_(i + 1)];
    plt.attr("fill_between")(pair(e_lo + margin, e_hi - margin), pair(py::int_(0), py::int_(0)),
                             pair(s, s), py::arg("color") = "blue", py::arg("edgecolor") = "black");
  }
  py::object first_col = as_numbers(matrix_column_object(matrix_values(self.attr("x")), f0));
  py::object col_min = np.attr("min")(first_col);
  py::object col_max = np.attr("max")(first_col);
  py::object inner = edges[py::slice(1, -1, 1)];
  py::object e_first = edges[py::int_(0)];
  py::object e_last = edges[py::int_(-1)];
  for (py::handle item : stats_list) {
    Band band;
    band.lb1 = item[py::str("lb1")];
    band.ub1 = item[py::str("ub1")];
    py::object mid = (band.lb1 + band.ub1) / py::int_(2);
    // Only the inner edges are passed, so the index always names a bin: for edges [0,1,2,3], inner
    // is [1,2], and a midpoint of 1.5 gives bin 1.
    py::object bin_idx = np.attr("digitize")(mid, inner, py::arg("right") = false);
    py::object support = bin_stats[bin_idx][py::str("support")];
    py::object lb2q = item[py::str("lb2q")];
    py::object ub2q = item[py::str("ub2q")];
    // The quantities are percentages of the bin's support: lb2q 25 with a support of 40 gives a
    // low of 10.
    band.low = lb2q * support / py::int_(100);
    band.up = ub2q * support / py::int_(100);
    // An interval that touches the column's minimum or maximum is widened to the outer edge, so
    // its band covers the whole first or last bin.
    band.lb = equal(band.lb1, col_min) ? e_first : band.lb1;
    band.ub = equal(band.ub1, col_max) ? e_last : band.ub1;
    band.margin = margin;
    paint(band);
  }
  finish_histogram_figure(self, f0, nullptr, style);
}

// The histogram of the analysed column over the search's edges "bins1d", with the bars of each
// region in red.
void histogram_view(py::handle self, py::handle f0, const HistogramFigureStyle& style) {
  py::object stats_list = self.attr(style.regions);
  py::object np = lib("np");
  py::object plt = lib("plt");
  py::object x1 = as_numbers(column_block(matrix_values(self.attr("x")), f0));
  py::object lbold = np.attr("min")(x1);
  py::object ubold = np.attr("max")(x1);
  py::object bins1d = self.attr("bins1d");
  py::tuple drawn = plt.attr("hist")(x1, py::arg("bins") = bins1d, py::arg("color") = "blue",
                                     py::arg("edgecolor") = "black");
  py::object patches = drawn[2];
  for (py::handle item : stats_list) {
    // The outer edges of bins1d are replaced by the column's extremes, so that region bounds
    // stored as those extremes match by equality. `[0][0]` raises IndexError when no edge equals
    // the bound.
    py::list parts;
    parts.append(lbold);
    parts.append(bins1d[py::slice(1, -1, 1)]);
    parts.append(ubold);
    py::object edge_list = np.attr("hstack")(parts);
    py::object lb1 = item[py::str("lb1")];
    py::object ub1 = item[py::str("ub1")];
    const auto loc1 = py::cast<std::ptrdiff_t>(
        np.attr("where")(compare(edge_list, lb1, Py_EQ))[py::int_(0)][py::int_(0)]);
    const auto loc2 = py::cast<std::ptrdiff_t>(
        np.attr("where")(compare(edge_list, ub1, Py_EQ))[py::int_(0)][py::int_(0)]);
    // Colours the bars between the two edges: lb1 at edge 1 and ub1 at edge 3 colour bars 1 and 2.
    for (std::ptrdiff_t i = loc1; i < loc2; ++i) {
      patches[py::int_(i)].attr("set_facecolor")("red");
    }
    // With lb1 == ub1 the range above is empty, so only this step colours the region's bar.
    if (style.constant_feature_bar && loc1 == loc2 && equal(lb1, ub1)) {
      patches[py::int_(loc1)].attr("set_facecolor")("red");
    }
  }
  finish_histogram_figure(self, f0, "Counts", style);
}

}  // namespace

void paint_band(const Band& band, bool edge) {
  py::dict kw;
  kw["color"] = "red";
  if (edge) kw["edgecolor"] = "black";
  lib("plt").attr("fill_between")(pair(band.lb + band.margin, band.ub - band.margin),
                                  pair(band.low, band.low), pair(band.up, band.up), **kw);
}

void finish_histogram_figure(py::handle self, py::handle f0, const char* ylabel,
                             const HistogramFigureStyle& style) {
  py::object plt = lib("plt");
  if (ylabel) plt.attr("ylabel")(ylabel);
  plt.attr("xlabel")(self.attr("feature_names")[f0]);
  plt.attr("title")(style.title.make(FigureInputs::from_attributes(self)),
                    py::arg("fontsize") = 15);
  plt.attr("tight_layout")();
  plt.attr("show")();
}

py::object draw_histogram_figure(py::handle self, py::handle figsize,
                                 const HistogramFigureStyle& style, const char* edges_attribute,
                                 const BandPainter& paint, const OneFeatureView& one_feature) {
  check_figsize(figsize);
  py::object stats_list = fitted_attr(self, style.regions, "global_visualize_deprecated");
  // With no region the text is returned and no figure is opened.
  if (py::len(stats_list) == 0) return style.empty_text.make(FigureInputs::from_attributes(self));
  const NewFigure opened(figsize);
  py::object fidx = self.attr("fidx");
  // Any count of analysed features other than one takes the two-feature path.
  if (py::len(fidx) != 1) {
    two_feature_figure(self, self.attr(edges_attribute), stats_list, style, paint);
  } else {
    one_feature(fidx.attr("__getitem__")(0));
  }
  return py::none();
}

py::object histogram_figure(py::handle self, py::handle figsize,
                            const HistogramFigureStyle& style) {
  // `edge` is copied into the band painter, so that lambda does not depend on `style`. The view
  // lambda captures by reference, which holds only because it runs inside this call.
  const bool edge = style.band_edge;
  return draw_histogram_figure(
      self, figsize, style, "bins1d", [edge](const Band& b) { paint_band(b, edge); },
      [&](py::handle f0) { histogram_view(self, f0, style); });
}

}  // namespace velto::glue
