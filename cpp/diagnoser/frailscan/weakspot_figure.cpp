// BaseSlicing.global_visualize: the weak-region figure. One routine draws it for a slicer and for
// a record (WeakspotGraph.plot_weakspot), so both give the same figure from the same inputs.
#include "weakspot_figure.hpp"

#include <string>

#include "../../pyglue/figures.hpp"

namespace velto::frailscan {

namespace {

py::object cell(py::handle gs, int row, int col) { return gs[py::make_tuple(row, col)]; }

// Rows whose own score is at the threshold or on its bad side, computed by numpy on the stored
// arrays so that numpy's dtype rules decide.
py::object weak_flags(py::handle scores, py::handle sign, py::handle threshold) {
  py::object s = py::reinterpret_borrow<py::object>(sign);
  return glue::compare(s * scores, s * threshold, Py_LE);
}

py::object one_feature_view(const FigureInputs& in, py::handle regions, py::handle fidx,
                            py::handle figsize, py::handle grid, py::handle plot_response) {
  py::object np = lib("np");
  py::object x = in.get("x");
  py::object rules = in.rule_list();
  py::object threshold = in.get("threshold");
  py::object score_name = in.get("score_name");
  py::object sign = in.get("_sign");
  py::object n_bins = in.get("n_bins");
  py::object scores = in.get("scores");
  py::object names = in.get("feature_names");
  const bool response = py::bool_(py::reinterpret_borrow<py::object>(plot_response));
  py::object y = response ? in.get("y") : py::none();

  // Everything the figure shows is computed before the first drawing call.
  py::object j = fidx[py::int_(0)];
  py::object col = glue::matrix_column_object(x, j);
  py::object col_min = np.attr("min")(col);
  py::object col_max = np.attr("max")(col);
  py::object xgrid = np.attr("linspace")(col_min, col_max, grid);
  py::object ygrid = glue::step_curve(xgrid, rules, col_max);
  const auto [ylow, yhigh] = glue::padded_y_limits(ygrid, threshold);
  py::object flags = weak_flags(scores, sign, threshold);
  py::object col_span = col_max - col_min;
  py::object curve_span = np.attr("float64")(glue::curve_span(ygrid));
  py::list label_points = glue::curve_label_points(regions, py::str("test_") + score_name, 0.55,
                                                   0.02, col_span, curve_span);
  py::object feature = names[j];

  py::object plt = lib("plt");
  py::object fig = plt.attr("figure")(py::arg("figsize") = figsize);
  py::list ratios;
  ratios.append(2);
  ratios.append(1);
  py::object gs = fig.attr("add_gridspec")(2, 1, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                           py::arg("height_ratios") = ratios);
  py::object ax_main = fig.attr("add_subplot")(cell(gs, 0, 0));
  ax_main.attr("plot")(xgrid, ygrid, py::arg("linewidth") = 1, py::arg("color") = "black");
  ax_main.attr("axhline")(threshold, py::arg("linestyle") = "--", py::arg("linewidth") = 0.5,
                          py::arg("color") = "red");
  // The x axis is shared with the panel below: hide only this panel's tick labels.
  ax_main.attr("tick_params")(py::arg("axis") = "x", py::arg("labelbottom") = false);
  ax_main.attr("set_ylabel")(score_name);
  ax_main.attr("set_title")("Weak Regions", py::arg("fontsize") = 15);

  py::object ax_bottom = glue::add_shared_axes(fig, cell(gs, 1, 0), 'x', ax_main);
  glue::draw_density_bars(ax_bottom, col, flags, n_bins, glue::DensityPanelStyle{});
  ax_bottom.attr("set_xlabel")(feature);
  ax_bottom.attr("set_ylabel")("Density");
  glue::density_legend(ax_bottom, sign);
  glue::finish_panel(fig, ax_bottom);

  ax_main.attr("yaxis").attr("label").attr("set_color")("black");
  ax_main.attr("set_ylim")(ylow, yhigh);
  std::size_t idx = 0;
  for (py::handle point : label_points) {
    ax_main.attr("annotate")(py::str(std::to_string(idx++)), point, py::arg("color") = "red");
  }
  if (response) glue::draw_response_curve(ax_main, y, col);
  gs.attr("tight_layout")(fig);
  plt.attr("show")();
  return py::none();
}

py::object two_feature_view(const FigureInputs& in, py::handle regions, py::handle fidx,
                            py::handle figsize, py::handle grid) {
  py::object x = in.get("x");
  py::object threshold = in.get("threshold");
  py::object sign = in.get("_sign");
  py::object n_bins = in.get("n_bins");
  py::object scores = in.get("scores");
  py::object names = in.get("feature_names");
  py::object j1 = fidx[py::int_(0)];
  py::object j2 = fidx[py::int_(1)];
  // One set of flags serves both panels.
  py::object flags = weak_flags(scores, sign, threshold);

  py::object plt = lib("plt");
  py::object fig = plt.attr("figure")(py::arg("figsize") = figsize);
  py::list heights, widths;
  heights.append(6);
  heights.append(1);
  widths.append(1);
  widths.append(6);
  py::object gs = fig.attr("add_gridspec")(2, 2, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                           py::arg("height_ratios") = heights,
                                           py::arg("width_ratios") = widths);
  py::object ax_main = fig.attr("add_subplot")(cell(gs, 0, 1));
  glue::RegionMapStyle map_style;
  map_style.label_colour = py::str("black");
  py::list extent =
      glue::draw_region_map(fig, ax_main, x, j1, j2, regions, grid, map_style);
  py::list none;

  py::object c1 = glue::matrix_column_object(x, j1);
  py::object ax_bottom = glue::add_shared_axes(fig, cell(gs, 1, 1), 'x', ax_main);
  glue::draw_density_bars(ax_bottom, c1, flags, n_bins, glue::DensityPanelStyle{});
  ax_bottom.attr("set_xlim")(extent[py::slice(0, 2, 1)]);
  ax_bottom.attr("set_xlabel")(names[j1]);
  ax_bottom.attr("set_yticklabels")(none);
  glue::finish_panel(fig, ax_bottom);

  py::object c2 = glue::matrix_column_object(x, j2);
  py::object ax_left = glue::add_shared_axes(fig, cell(gs, 0, 0), 'y', ax_main);
  glue::DensityPanelStyle side;
  side.horizontal = true;
  glue::draw_density_bars(ax_left, c2, flags, n_bins, side);
  ax_left.attr("set_xticklabels")(none);
  ax_left.attr("set_ylim")(extent[py::slice(2, 4, 1)]);
  ax_left.attr("set_ylabel")(names[j2]);
  glue::finish_panel(fig, ax_left);

  gs.attr("tight_layout")(fig);
  plt.attr("show")();
  return py::none();
}

}  // namespace

py::object FigureInputs::get(const char* name) const {
  if (record_) return source_[py::str(name)];
  return source_.attr(name);
}

py::object FigureInputs::rule_list() const {
  if (record_) return source_[py::str("rule_list")];
  return py::getattr(source_, "rule_list", py::none());
}

py::object draw_weakspot_figure(const FigureInputs& in, py::handle figsize, py::handle grid,
                                py::handle plot_response) {
  py::object regions = in.get("weak_region_stats");
  if (py::len(regions) == 0) return py::str(kNoWeakRegions);
  py::object fidx = in.get("fidx");
  if (py::len(fidx) == 1) {
    return one_feature_view(in, regions, fidx, figsize, grid, plot_response);
  }
  return two_feature_view(in, regions, fidx, figsize, grid);
}

void add_global_visualize(glue::ClassBuilder& cls) {
  cls.method("global_visualize",
             {arg("figsize", py::make_tuple(6, 6)), arg("grid", 1000), arg("plot_response", false)},
             [](glue::Call& call) {
               return draw_weakspot_figure(FigureInputs::from_slicer(call.self()), call["figsize"],
                                           call["grid"], call["plot_response"]);
             });
}

}  // namespace velto::frailscan
