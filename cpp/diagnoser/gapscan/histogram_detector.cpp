// HistogramDetector: equal-width bins over the test values of one feature, or of the second
// feature inside each first-feature bin; each bin's gap is its mean test score minus its mean
// training score.
#include <vector>

#include "diagnoser/gapscan/gapscan.hpp"
#include "diagnoser/regions/histogram_figures.hpp"
#include "diagnoser/regions/interval_search.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::gapscan {

namespace {

constexpr const char* kHistogramDetectorDoc = R"(
    Histogram based overfit and underfit detector for analyzing 1D or 2D features.
    )";

py::object histogram_init(Call& call) {
  init_base(call);
  return py::none();
}

py::object all_rows() { return py::slice(py::none(), py::none(), py::none()); }

// The one-feature pass: bins over the test values, a gap rule and a flag test per bin, the
// consolidation of flagged bins. In the second-feature pass `lb1`, `ub1` ride along.
py::object fit1d(Call& call) {
  glue::GapSliceEngine engine(call.self(), lib("BaseDetector"), call["train_xx"], call["test_xx"],
                              call["train_score"], call["test_score"]);
  return glue::histogram_search(engine, call["lb1"], call["ub1"], call["lb2"], call["ub2"]);
}

// The two-feature pass: first-feature bins from the test values, both sides' rows assigned to them
// by digitize (training values beyond the test range join the end bins), the one-feature pass on
// the second feature inside every bin holding test rows.
py::object fit2d(Call& call) {
  const py::object all = all_rows();
  py::object train = call["train_xx"];
  py::object test = call["test_xx"];
  glue::TwoFeatureSearch search;
  search.sides.push_back(
      {train[py::make_tuple(all, 0)], train[py::make_tuple(all, 1)], call["train_score"]});
  search.sides.push_back(
      {test[py::make_tuple(all, 0)], test[py::make_tuple(all, 1)], call["test_score"]});
  search.searched = 1;
  return glue::two_feature_search(call.self(), search);
}

py::object histogram_fit_hook(Call& call) {
  py::object self = call.self();
  const ScoredData d = score_frame(call);

  self.attr("detected_region") = py::list();
  // Columns by position, whatever the matrix type (a DataFrame's labels play no part).
  py::object np = lib("np");
  py::object train = glue::matrix_values(call["train_x"]);
  py::object test = glue::matrix_values(call["test_x"]);
  const py::object all = all_rows();
  py::object result;
  if (py::len(d.fidx) == 1) {
    const py::object c = d.fidx[0];
    result = self.attr("_fit1d")(train[py::make_tuple(all, c)], test[py::make_tuple(all, c)],
                                 d.train_score, d.test_score);
  } else {
    // Entries past the second are not analysed; an empty list fails here with IndexError.
    const py::object c0 = d.fidx[0];
    const py::object c1 = d.fidx[1];
    result = self.attr("_fit2d")(glue::column_pair(train, c0, c1), glue::column_pair(test, c0, c1),
                                 d.train_score, d.test_score);
  }
  const std::vector<py::object> parts = glue::unpack(result, 3);
  self.attr("detected_region") = parts[0];
  self.attr("rule_list") = parts[1];
  self.attr("bins1d") = parts[2];
  return py::none();
}

// The histogram figure: the histogram of the feature with the kept regions' bars in red, or a bar
// per first-feature bin with a red band per region. A constant feature's single bar stays blue.
py::object global_visualize_deprecated(Call& call) {
  // The histogram draws no curve, but the grid is refused as the other figures refuse it.
  glue::check_grid(call["grid"], 1);
  glue::HistogramFigureStyle style;
  style.regions = "detected_region_stats";
  style.empty_text = glue::FigureText("No ", "mode", " regions detected.");
  style.title = glue::FigureText("", "mode", " Regions");
  style.band_edge = false;
  style.constant_feature_bar = false;
  return glue::histogram_figure(call.self(), call["figsize"], style);
}

}  // namespace

void register_histogram_detector(py::module_ m) {
  glue::ClassBuilder cls(m, "HistogramDetector", py::make_tuple(m.attr("BaseDetector")),
                         py::str(kHistogramDetectorDoc));
  cls.method("__init__", detector_init_params(), histogram_init);
  cls.method(
      "_fit1d",
      {arg("train_xx"), arg("test_xx"), arg("train_score"), arg("test_score"),
       glue::arg_none("lb1"), glue::arg_none("ub1"), glue::arg_none("lb2"), glue::arg_none("ub2")},
      fit1d);
  cls.method("_fit2d", {arg("train_xx"), arg("test_xx"), arg("train_score"), arg("test_score")},
             fit2d);
  cls.method("_fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("fnames")},
             histogram_fit_hook);
  cls.method("global_visualize_deprecated",
             {arg("figsize", py::make_tuple(6, 5)), arg("grid", 1000), arg("plot_response", false)},
             global_visualize_deprecated);
  cls.build();
}

}  // namespace velto::gapscan
