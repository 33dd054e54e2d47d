// ReliabilityGraph: the renderers of the conformal module's records. Each creates a new figure,
// then reads the record, draws through the module's `plt` and `sns`, shows the figure and returns
// None, leaving the figure to matplotlib; a renderer that fails part-way closes what it opened.
#include "diagnoser/trustband/trustband.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/new_figure.hpp"

namespace velto::trustband {

namespace {

// The size is checked before the figure is opened.
glue::NewFigure new_figure(Call& call) {
  glue::check_figsize(call["figsize"]);
  return glue::NewFigure(call["figsize"]);
}

py::object plot_psi(Call& call) {
  py::object plt = lib("plt");
  // The guard stays in `opened` until the renderer returns, and `fig` is a reference into it, so
  // `fig` is only valid while `opened` lives.
  const glue::NewFigure opened = new_figure(call);
  const py::object& fig = opened.get();
  py::object record = call["diagnose_result"];
  // Only row 0 gets an axes; the 6 to 0.01 height ratio leaves the second row as a near-zero
  // strip, so the bar chart fills almost the whole figure.
  py::object gs = fig.attr("add_gridspec")(2, 1, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                           py::arg("height_ratios") = py::make_tuple(6, 0.01));
  py::object ax = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
  py::object x = record["x"];
  py::object y = record["y"];
  ax.attr("bar")(x, y);
  // plt.title acts on the current axes, which is `ax`, the axes just added.
  plt.attr("title")("Distribution Shift: Reliable vs. Unreliable", py::arg("fontsize") = 15);
  ax.attr("set_xlabel")("Feature Name", py::arg("fontsize") = 12);
  ax.attr("set_ylabel")("PSI", py::arg("fontsize") = 12);
  // Rotating the feature-name tick labels by 45 degrees keeps long names from overlapping.
  ax.attr("tick_params")(py::arg("axis") = "x", py::arg("labelrotation") = 45);
  gs.attr("tight_layout")(fig);
  // The figure is shown but not closed here.
  plt.attr("show")();
  return py::none();
}

py::object plot_marginal(Call& call) {
  py::object plt = lib("plt");
  py::object np = lib("np");
  const glue::NewFigure opened = new_figure(call);
  const py::object& fig = opened.get();
  py::object record = call["diagnose_result"];
  // The ratios 2 : 0.1 : 0.9 sum to 3, so the upper panel takes 2/3 of the height, row 1 a 1/30
  // gap with no axes, and the lower panel 0.3.
  py::object gs = fig.attr("add_gridspec")(3, 1, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                           py::arg("height_ratios") = py::make_tuple(2, 0.1, 0.9));
  py::object upper = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
  py::object lower = fig.attr("add_subplot")(gs[py::make_tuple(2, 0)]);
  py::object avg_x = np.attr("array")(record["avg_x"]);
  py::object avg_width = np.attr("array")(record["avg_width"]);
  upper.attr("plot")(avg_x, avg_width, py::arg("color") = "black");
  upper.attr("axhline")(record["threshold"], py::arg("linestyle") = "--",
                        py::arg("linewidth") = 0.5, py::arg("color") = "red");
  upper.attr("set_ylabel")("Avg Bandwidth", py::arg("color") = "black", py::arg("fontsize") = 12);
  // An empty list clears the upper panel's x tick labels, since the lower panel carries the
  // feature axis.
  upper.attr("set_xticklabels")(py::list());
  py::object table = record["uncover_hist"];
  py::object params = record["params"];
  // The record's `uncover_hist` table is long-form: counts of column data_ are stacked by type_,
  // with `params["bins"]` as the bins.
  lib("sns").attr("histplot")(
      py::arg("data") = table, py::arg("x") = "data_", py::arg("hue") = "type_",
      py::arg("stat") = "count", py::arg("multiple") = "stack", py::arg("element") = "bars",
      py::arg("palette") = "Blues", py::arg("kde") = false, py::arg("legend") = true,
      py::arg("bins") = params["bins"], py::arg("ax") = lower);
  // An empty string blanks the legend's title.
  lower.attr("legend_").attr("set_title")("");
  lower.attr("set_xlabel")(params["feature"], py::arg("fontsize") = 12);
  lower.attr("set_ylabel")("Count", py::arg("fontsize") = 12);
  gs.attr("tight_layout")(fig);
  // After the layout step: the title lands on the current axes, the lower panel.
  plt.attr("title")("Segmented Bandwidth", py::arg("fontsize") = 15);
  plt.attr("show")();
  return py::none();
}

py::object plot_perf(Call& call) {
  py::object plt = lib("plt");
  const glue::NewFigure opened = new_figure(call);
  py::object record = call["diagnose_result"];
  py::object data = record["data"];
  py::object order = record["hue_order"];
  // The barplot draws into the current axes of the figure just opened and returns that axes.
  py::object ax = lib("sns").attr("barplot")(py::arg("data") = data, py::arg("x") = "True",
                                             py::arg("y") = "Count", py::arg("hue") = "Pred",
                                             py::arg("hue_order") = order);
  ax.attr("set_xlabel")("True", py::arg("fontsize") = 12);
  ax.attr("set_ylabel")("Count", py::arg("fontsize") = 12);
  plt.attr("tight_layout")();
  plt.attr("show")();
  return py::none();
}

py::object plot_coverage(Call& call) {
  py::object plt = lib("plt");
  const glue::NewFigure opened = new_figure(call);
  // This key must match the parameter name registered in register_graph.
  py::object record = call["comapre_result"];
  py::object x = record["x"];
  // diagnose_coverage's record gives model names as x, one coverage per model, and average = 1 -
  // alpha; with alpha 0.1 the red line sits at 0.9.
  plt.attr("bar")(x, py::arg("height") = record["coverage"]);
  plt.attr("axhline")(py::arg("y") = record["average"], py::arg("color") = "red",
                      py::arg("linestyle") = "dashed");
  plt.attr("title")("Empirical Coverage", py::arg("fontsize") = 15);
  plt.attr("tight_layout")();
  plt.attr("show")();
  return py::none();
}

py::object plot_bandwidth(Call& call) {
  py::object plt = lib("plt");
  const glue::NewFigure opened = new_figure(call);
  py::object record = call["comapre_result"];
  // Exact equality of texts: every other value draws the box plot.
  if (glue::equal(record["task_type"], py::str("Classification"))) {
    py::object x = record["x"];
    // For classifiers each model has one width, so one bar per model.
    plt.attr("bar")(x, py::arg("height") = record["width"]);
  } else {
    // For regressors `data` is a long-form frame with one row per model and test row, so each
    // model name gets one box over its test-row widths.
    lib("sns").attr("boxplot")(py::arg("x") = "Model Name", py::arg("y") = "Bandwidth",
                               py::arg("data") = record["data"], py::arg("width") = 0.5);
    plt.attr("xlabel")("Model Name", py::arg("fontsize") = 12);
    plt.attr("ylabel")("Bandwidth", py::arg("fontsize") = 12);
  }
  plt.attr("title")("Bandwidth of Testing Data", py::arg("fontsize") = 15);
  plt.attr("tight_layout")();
  plt.attr("show")();
  return py::none();
}

}  // namespace

void register_graph(py::module_ m) {
  glue::ClassBuilder graph(m, "ReliabilityGraph", py::tuple(), py::none());
  // One default size, (8, 6), is shared by all five renderers.
  const py::tuple size = py::make_tuple(8, 6);
  // Each renderer is registered as a static method, so it is called on the class with a record and
  // needs no instance.
  graph.static_method("plot_psi", {arg("diagnose_result"), arg("figsize", size)}, plot_psi);
  graph.static_method("plot_marginal", {arg("diagnose_result"), arg("figsize", size)},
                      plot_marginal);
  graph.static_method("plot_perf", {arg("diagnose_result"), arg("figsize", size)}, plot_perf);
  graph.static_method("plot_coverage", {arg("comapre_result"), arg("figsize", size)},
                      plot_coverage);
  graph.static_method("plot_bandwidth", {arg("comapre_result"), arg("figsize", size)},
                      plot_bandwidth);
  graph.build();
}

}  // namespace velto::trustband
