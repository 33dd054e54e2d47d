// The older figures of the interval slicers: the histogram of the searched feature with its weak
// bins in red (one feature), or one bar per first-feature bin with a red band per weak region
// (two features); and, for the density slicer, the density curve with the weak stretches filled.
#include <pybind11/numpy.h>

#include "frailscan.hpp"
#include "../../pyglue/slice_measure.hpp"

namespace velto::frailscan {

namespace {

py::object column(py::handle x, py::handle j, bool keep_2d) {
  const py::object all = py::slice(py::none(), py::none(), py::none());
  if (!keep_2d) return x[py::make_tuple(all, j)];
  py::list cols;
  cols.append(j);
  return x[py::make_tuple(all, cols)];
}

void finish(py::handle self, py::handle f0, const char* ylabel) {
  py::object plt = lib("plt");
  if (ylabel) plt.attr("ylabel")(ylabel);
  plt.attr("xlabel")(self.attr("feature_names")[f0]);
  plt.attr("title")("Weak Regions", py::arg("fontsize") = 15);
  plt.attr("tight_layout")();
  plt.attr("show")();
}

py::list pair(py::handle a, py::handle b) {
  py::list l;
  l.append(a);
  l.append(b);
  return l;
}

// Bars per first-feature bin and one band per region, over the edges `edges`.
void two_feature_figure(py::handle self, py::handle edges, py::handle stats_list, bool hdr) {
  py::object np = lib("np");
  py::object plt = lib("plt");
  py::object f0 = self.attr("fidx").attr("__getitem__")(0);
  py::object gap = (np.attr("max")(edges) - np.attr("min")(edges)) * py::float_(0.0);
  py::object bin_stats = self.attr("bin_stats");
  const std::size_t n_edges = py::len(edges);
  for (std::size_t i = 0; i + 1 < n_edges; ++i) {
    py::object s = bin_stats.attr("__getitem__")(i)[py::str("support")];
    py::object e_lo = edges[py::int_(i)];
    py::object e_hi = edges[py::int_(i + 1)];
    plt.attr("fill_between")(pair(e_lo + gap, e_hi - gap),
                             pair(py::int_(0), py::int_(0)), pair(s, s),
                             py::arg("color") = "blue", py::arg("edgecolor") = "black");
  }
  py::object first_col = column(self.attr("x"), f0, false);
  py::object col_min = np.attr("min")(first_col);
  py::object col_max = np.attr("max")(first_col);
  py::object inner = edges[py::slice(1, -1, 1)];
  py::object e_first = edges[py::int_(0)];
  py::object e_last = edges[py::int_(-1)];
  for (py::handle item : stats_list) {
    py::object lb1 = item[py::str("lb1")];
    py::object ub1 = item[py::str("ub1")];
    py::object mid = (lb1 + ub1) / py::int_(2);
    py::object bin_idx = np.attr("digitize")(mid, inner, py::arg("right") = false);
    py::object support = bin_stats[bin_idx][py::str("support")];
    py::object lb2q = item[py::str("lb2q")];
    py::object ub2q = item[py::str("ub2q")];
    py::object low = lb2q * support / py::int_(100);
    py::object up = ub2q * support / py::int_(100);
    py::object lb = glue::truthy(glue::compare(lb1, col_min, Py_EQ)) ? e_first : lb1;
    py::object ub = glue::truthy(glue::compare(ub1, col_max, Py_EQ)) ? e_last : ub1;
    if (hdr) {
      plt.attr("fill_between")(pair(lb + gap, ub - gap), pair(low, low), pair(up, up),
                               py::arg("color") = "red");
      plt.attr("fill_between")(pair(lb1 + gap, ub1 - gap), pair(low, low), pair(up, up),
                               py::arg("color") = "red");
    } else {
      plt.attr("fill_between")(pair(lb + gap, ub - gap), pair(low, low), pair(up, up),
                               py::arg("color") = "red", py::arg("edgecolor") = "black");
    }
  }
  finish(self, f0, nullptr);
}

// The start both older figures share: the text when there is no weak region, else a new figure;
// a two-feature analysis is drawn here whole. Returns the call's result once the figure is done,
// or a null object with `f0` set when the one-feature view remains to be drawn.
py::object open_figure(glue::Call& call, const char* edges_attr, bool density, py::object& f0) {
  py::object self = call.self();
  py::object stats_list = self.attr("weak_region_stats");
  if (py::len(stats_list) == 0) return py::str(kNoWeakRegions);
  lib("plt").attr("figure")(py::arg("figsize") = call["figsize"]);
  py::object fidx = self.attr("fidx");
  if (py::len(fidx) != 1) {
    two_feature_figure(self, self.attr(edges_attr), stats_list, density);
    return py::none();
  }
  f0 = fidx.attr("__getitem__")(0);
  return py::object();
}

py::object histogram_figure(glue::Call& call) {
  py::object f0;
  if (py::object done = open_figure(call, "bins1d", false, f0)) return done;
  py::object self = call.self();
  py::object stats_list = self.attr("weak_region_stats");
  py::object np = lib("np");
  py::object plt = lib("plt");
  py::object x1 = column(self.attr("x"), f0, true);
  py::object lbold = np.attr("min")(x1);
  py::object ubold = np.attr("max")(x1);
  py::object bins1d = self.attr("bins1d");
  py::tuple drawn = plt.attr("hist")(x1, py::arg("bins") = bins1d, py::arg("color") = "blue",
                                     py::arg("edgecolor") = "black");
  py::object patches = drawn[2];
  for (py::handle item : stats_list) {
    py::list parts;
    parts.append(lbold);
    parts.append(bins1d[py::slice(1, -1, 1)]);
    parts.append(ubold);
    py::object edge_list = np.attr("hstack")(parts);
    py::object lb1 = item[py::str("lb1")];
    py::object ub1 = item[py::str("ub1")];
    const auto loc1 = py::cast<std::ptrdiff_t>(
        np.attr("where")(glue::compare(edge_list, lb1, Py_EQ))[py::int_(0)][py::int_(0)]);
    const auto loc2 = py::cast<std::ptrdiff_t>(
        np.attr("where")(glue::compare(edge_list, ub1, Py_EQ))[py::int_(0)][py::int_(0)]);
    for (std::ptrdiff_t i = loc1; i < loc2; ++i) {
      patches[py::int_(i)].attr("set_facecolor")("red");
    }
    // A region of one value (a constant feature) would colour no bar: show its bar red.
    if (loc1 == loc2 && glue::truthy(glue::compare(lb1, ub1, Py_EQ))) {
      patches[py::int_(loc1)].attr("set_facecolor")("red");
    }
  }
  finish(self, f0, "Counts");
  return py::none();
}

// The estimator the density search fitted on this column, when `kde` still is that one;
// otherwise a temporary one fitted the same way (never stored on the slicer).
py::object density_for(py::handle self, py::handle col) {
  py::object np = lib("np");
  py::object lo = np.attr("min")(col);
  py::object hi = np.attr("max")(col);
  py::object bandwidth = py::float_(0.1) * (hi - lo);
  py::object kde = py::getattr(self, "kde", py::none());
  if (!kde.is_none() && py::hasattr(kde, "tree_") &&
      glue::truthy(glue::compare(kde.attr("bandwidth"), bandwidth, Py_EQ))) {
    py::object sample = np.attr("ravel")(np.attr("asarray")(kde.attr("tree_").attr("data")));
    if (glue::truthy(np.attr("array_equal")(sample, col))) return kde;
  }
  // A constant column has range 0; a tenth of the +-0.5 span its histogram gets keeps the
  // estimator valid.
  if (!glue::truthy(glue::compare(bandwidth, py::int_(0), Py_GT))) bandwidth = py::float_(0.1);
  py::object fresh =
      lib("KernelDensity")(py::arg("kernel") = "gaussian", py::arg("bandwidth") = bandwidth);
  fresh.attr("fit")(np.attr("reshape")(col, py::make_tuple(-1, 1)));
  return fresh;
}

py::object hdr_figure(glue::Call& call) {
  py::object f0;
  if (py::object done = open_figure(call, "bins", true, f0)) return done;
  py::object self = call.self();
  py::object stats_list = self.attr("weak_region_stats");
  py::object np = lib("np");
  py::object plt = lib("plt");
  py::object x1 = column(self.attr("x"), f0, true);
  py::object kde = density_for(self, column(self.attr("x"), f0, false));
  py::object line = np.attr("linspace")(np.attr("min")(x1), np.attr("max")(x1), call["grid"]);
  py::object global_grid =
      line[py::make_tuple(py::slice(py::none(), py::none(), py::none()), np.attr("newaxis"))];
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
  finish(self, f0, "Density");
  return py::none();
}

}  // namespace

void add_interval_figures(glue::ClassBuilder& hist, glue::ClassBuilder& hdr) {
  const std::vector<glue::Param> params{arg("figsize", py::make_tuple(6, 5)), arg("grid", 1000),
                                        arg("plot_response", false)};
  hist.method("global_visualize_deprecated", params, histogram_figure);
  hdr.method("global_visualize_deprecated", params, hdr_figure);
}

}  // namespace velto::frailscan
