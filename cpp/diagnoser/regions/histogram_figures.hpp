// The histogram figures of the histogram searches (`global_visualize_deprecated`), drawn from a
// fitted searcher's attributes: with one analysed feature, the histogram of the feature over the
// search's first-feature edges with the bars of each region in red; with two, one bar per
// first-feature bin (its test rows) and a red band per region spanning the region's percentile
// range of that bin. A style holds what the searchers differ in; a searcher with bands of its own
// passes a band painter.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "diagnoser/regions/region_figure.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace py = pybind11;

struct HistogramFigureStyle {
  const char* regions = nullptr;  // the attribute holding the measured regions
  FigureText empty_text;          // returned, without a figure, when there is no region
  FigureText title;
  bool band_edge = false;  // the bands outlined in black
  // A region of one value (lb1 == ub1, a constant feature) colours its bar red, which the edge
  // search alone would not.
  bool constant_feature_bar = false;
};

// One band of the two-feature figure: the region's first interval as stored (lb1, ub1) and
// widened to the outer edges where it reaches the column's extremes (lb, ub), its vertical range
// (low, up: the region's percentiles of the bin's support) and the bars' margin.
struct Band {
  py::object lb, ub, lb1, ub1, low, up, margin;
};
using BandPainter = std::function<void(const Band&)>;

// `plt.fill_between` of [lb + margin, ub - margin] between low and up in red, outlined in black
// when `edge`.
void paint_band(const Band& band, bool edge);

// The frame both histogram figures share: the empty text when there is no region, else a new
// figure, closed again when the drawing fails part-way (NewFigure); a two-feature analysis is drawn
// here whole (bars over the edges held by the attribute `edges_attribute`, bands by `paint`, then
// the closing steps), a one-feature analysis by `one_feature`, given the analysed column's
// number, down to its closing steps. Returns the call's result.
using OneFeatureView = std::function<void(py::handle f0)>;
py::object draw_histogram_figure(py::handle self, py::handle figsize,
                                 const HistogramFigureStyle& style, const char* edges_attribute,
                                 const BandPainter& paint, const OneFeatureView& one_feature);

// The closing steps: the y label (none when null), the feature's name on the x axis, the title,
// the tight layout and `plt.show()`.
void finish_histogram_figure(py::handle self, py::handle f0, const char* ylabel,
                             const HistogramFigureStyle& style);

// The one-feature histogram figure (`global_visualize_deprecated` of the histogram searches): the
// edges are the attribute "bins1d".
py::object histogram_figure(py::handle self, py::handle figsize, const HistogramFigureStyle& style);

}  // namespace velto::glue
