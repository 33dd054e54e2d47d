// RobustnessGraph: the score chart, the worst-sample chart and the shift histogram. Each renderer
// opens its figure before it reads the record (the worst-sample chart first refuses a record whose
// scores are all NaN, which it cannot draw), draws through the module's `plt` and `sns`, shows
// the figure and returns None; the record is never modified. A renderer that fails part-way closes
// what it opened.
#include <pybind11/numpy.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "diagnoser/jolttest/chart_data.hpp"
#include "diagnoser/jolttest/jolttest.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/new_figure.hpp"

namespace velto::jolttest {

namespace {

constexpr const char* kNoiseAxisLabel = "Perturbation Size (X St. Dev)";

py::object item(py::handle record, const char* key) { return record[py::str(key)]; }

// The size is checked before the figure is opened.
glue::NewFigure open_figure(py::handle figsize) {
  glue::check_figsize(figsize);
  return glue::NewFigure(figsize);
}

void finish(py::handle title, py::handle xlabel, py::handle ylabel) {
  py::object plt = lib("plt");
  plt.attr("title")(title, py::arg("fontsize") = 15);
  plt.attr("xlabel")(xlabel, py::arg("fontsize") = 12);
  plt.attr("ylabel")(ylabel, py::arg("fontsize") = 12);
  plt.attr("tight_layout")();
  plt.attr("show")();
}

// One box per x value in shades of "Blues", no legend. The x column doubles as the hue, which is
// how the library colours boxes from a palette without a separate hue.
void blues_boxes(py::handle data, py::handle x, py::handle y, bool narrow) {
  py::object sns = lib("sns");
  const auto levels = py::cast<py::ssize_t>(lib("pd").attr("Series")(data[x]).attr("nunique")());
  py::dict options;
  options["x"] = x;
  options["y"] = y;
  options["data"] = data;
  if (narrow) options["width"] = 0.5;
  options["hue"] = x;
  options["palette"] = sns.attr("color_palette")("Blues", levels);
  options["legend"] = false;
  sns.attr("boxplot")(**options);
}

// The comparison form: the models' boxes side by side in each x slot, and one line per model
// through its medians, each median drawn at the centre of its own box. Box k of n in slot c
// stands at c - 0.25 + 0.5 (k + 0.5) / n (the box group is 0.5 wide); the record's "line" holds
// the slot number plus a fixed offset, so the x positions are recomputed here on a new table.
void compared_boxes(py::handle data, py::handle x, py::handle y, py::handle record) {
  py::object sns = lib("sns");
  py::object order = item(record, "order");
  sns.attr("boxplot")(py::arg("x") = x, py::arg("y") = y, py::arg("hue") = "Model Name",
                      py::arg("data") = data, py::arg("width") = 0.5, py::arg("hue_order") = order);

  py::object line = item(record, "line");
  auto slots = aligned_array<double>(line[py::str("_std")]);
  py::list names = line[py::str("Model Name")].attr("tolist")();
  py::list models = lib("np").attr("asarray")(order).attr("tolist")();
  const double n = static_cast<double>(py::len(models));
  std::vector<double> centres(static_cast<std::size_t>(slots.size()),
                              std::numeric_limits<double>::quiet_NaN());
  for (std::size_t t = 0; t < centres.size(); ++t) {
    for (std::size_t k = 0; k < py::len(models); ++k) {
      if (glue::same_entry(names[t], models[k])) {
        const double slot = std::nearbyint(slots.data()[t]);
        centres[t] = slot - 0.25 + 0.5 * (static_cast<double>(k) + 0.5) / n;
        break;
      }
    }
  }
  py::dict replaced;
  replaced["_std"] = float_array(centres);
  py::object drawn = line.attr("assign")(**replaced);
  sns.attr("lineplot")(py::arg("x") = "_std", py::arg("y") = "mse", py::arg("data") = drawn,
                       py::arg("hue") = "Model Name", py::arg("legend") = false,
                       py::arg("hue_order") = order);
}

py::object plot_perf(Call& call) {
  const glue::NewFigure opened = open_figure(call["figsize"]);
  py::object record = call["diagnose_result"];
  py::str x("std");
  py::str y("mse");
  if (glue::equal(item(record, "purpose"), py::str("diagnose"))) {
    blues_boxes(item(record, "data"), x, y, false);
  } else {
    compared_boxes(item(record, "data"), x, y, record);
  }
  finish(item(record, "title"), py::str(kNoiseAxisLabel), item(record, "y_label"));
  return py::none();
}

// The rows of a comparison's worst-sample chart: those of the chosen noise size (or ratio), matched
// as the records match them.
py::object compared_rows(py::handle record, py::handle params, bool by_ratio) {
  py::object data = item(record, "data");
  const char* column = by_ratio ? "noise_level" : "Alpha";
  py::object target = params[py::str(by_ratio ? "std_" : "worst_ratio")];
  auto values = aligned_array<double>(data[py::str(column)]);
  const double t = to_double(target);
  std::vector<bool> keep(static_cast<std::size_t>(values.size()));
  for (std::size_t i = 0; i < keep.size(); ++i) {
    keep[i] = std::fabs(values.data()[i] - t) <= kMatchTolerance;
  }
  return data.attr("loc")[bool_array(keep)];
}

// The scores a worst-sample chart would draw, when every one of them is NaN: the text of the
// ValueError that says which scores they are and what leaves them undefined; else empty. A record
// the check cannot read gives no text: the renderer opens its figure before it reads the record
// and fails where it reads it, as it always has.
std::string undefined_scores(py::handle record) {
  try {
    py::object params = item(record, "params");
    py::object plot_type = params[py::str("plot_type")];
    const bool by_ratio = glue::equal(plot_type, py::str("worst_ratio"));
    if (!by_ratio && !glue::equal(plot_type, py::str("noise_level"))) return "";
    py::object purpose = item(record, "purpose");
    const bool compare = glue::equal(purpose, py::str("compare"));
    if (!compare && !glue::equal(purpose, py::str("diagnose"))) return "";
    py::object y_label = item(record, "y_label");
    py::object rows = compare ? compared_rows(record, params, by_ratio) : item(record, "data");
    const py::array scores = aligned_array<double>(rows[y_label]);
    // No rows draws empty axes; one defined score draws its box.
    if (scores.size() == 0 || glue::non_finite_values(scores).nan < scores.size()) return "";

    const std::string name = py::str(y_label);
    std::ostringstream msg;
    msg << "RobustnessGraph.plot_perf_worst: no " << name << " to draw: the " << name;
    if (by_ratio) {
      msg << " at noise size std_=" << float_text(to_double(params[py::str("std_")]))
          << " is NaN for every worst-sample ratio";
    } else {
      msg << " of the worst_ratio=" << float_text(to_double(params[py::str("worst_ratio")]))
          << " worst samples is NaN at every noise size";
    }
    msg << (compare ? " and for every model." : ".");
    if (name == "AUC") {
      msg << " A worst-sample AUC is undefined when the worst rows of a sample hold a single class"
             " (ROC AUC needs both classes; with three classes or more, every class); a larger"
             " worst_ratio takes more rows.";
    }
    return msg.str();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return "";
  }
}

py::object plot_perf_worst(Call& call) {
  py::object record = call["diagnose_result"];
  glue::check_figsize(call["figsize"]);
  // Boxes without one defined score fail inside the plotting library: refused, saying why,
  // before any figure is made.
  const std::string undefined = undefined_scores(record);
  if (!undefined.empty()) throw py::value_error(undefined);

  const glue::NewFigure opened = open_figure(call["figsize"]);
  py::object params = item(record, "params");
  py::object plot_type = params[py::str("plot_type")];
  const bool by_ratio = glue::equal(plot_type, py::str("worst_ratio"));
  if (!by_ratio && !glue::equal(plot_type, py::str("noise_level"))) return py::none();
  py::str x(by_ratio ? "Alpha" : "noise_level");
  py::str label(by_ratio ? "Worst Sample Ratio" : kNoiseAxisLabel);

  py::object purpose = item(record, "purpose");
  if (glue::equal(purpose, py::str("diagnose"))) {
    blues_boxes(item(record, "data"), x, item(record, "y_label"), true);
  } else if (glue::equal(purpose, py::str("compare"))) {
    compared_boxes(compared_rows(record, params, by_ratio), x, item(record, "y_label"), record);
  }
  finish(item(record, "title"), label, item(record, "y_label"));
  return py::none();
}

py::object plot_shift_histogram(Call& call) {
  const glue::NewFigure opened = open_figure(call["figsize"]);
  py::object record = call["diagnose_result"];
  py::object feature = item(record, "x_feature_name");
  py::object ax = lib("sns").attr("histplot")(
      py::arg("data") = item(record, "data"), py::arg("x") = feature, py::arg("hue") = "resi_type_",
      py::arg("bins") = 10, py::arg("common_norm") = false, py::arg("stat") = "density",
      py::arg("multiple") = "dodge", py::arg("palette") = "Blues", py::arg("shrink") = 0.8);
  ax.attr("legend_").attr("set_title")("Population");
  // The bars are densities; the axis keeps the label "Percent" all the same.
  finish(item(record, "result"), feature, py::str("Percent"));
  return py::none();
}

}  // namespace

void register_robustness_graph(py::module_ m) {
  glue::ClassBuilder cls(m, "RobustnessGraph", py::tuple(), py::none());
  const py::tuple figsize = py::make_tuple(8, 6);
  cls.static_method("plot_perf_worst", {arg("diagnose_result"), arg("figsize", figsize)},
                    plot_perf_worst);
  cls.static_method("plot_shift_histogram", {arg("diagnose_result"), arg("figsize", figsize)},
                    plot_shift_histogram);
  cls.static_method("plot_perf", {arg("diagnose_result"), arg("figsize", figsize)}, plot_perf);
  cls.build();
}

}  // namespace velto::jolttest
