// BaseSlicing: the weak-region frame. Construction and scoring, the slice methods the interval
// searches call per candidate slice, the measurement of the regions a search hook leaves behind,
// the region table, the plot record and the one-region view.
#include <algorithm>
#include <climits>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/regions/figures.hpp"
#include "diagnoser/regions/method_override.hpp"
#include "diagnoser/regions/records.hpp"
#include "diagnoser/regions/region_measurement.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "diagnoser/regions/slicer_setup.hpp"
#include "kernels/gap_order.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/new_figure.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::frailscan {

namespace {

using glue::concat;
using glue::to_double;
using glue::truthy;

constexpr const char* kNoRegionId = "This weak regions id does not exist.";

// ---------------------------------------------------------------------------------------------
// Slice methods

// The bounds that select rows: the first feature's with one analysed feature, else the second's
// (the caller has already limited `x` to one first-feature interval).
struct SliceCall {
  py::object self, x, scores, lb1, ub1, lb2, ub2, right;
  bool two = false;

  py::handle lb() const { return two ? lb2 : lb1; }
  py::handle ub() const { return two ? ub2 : ub1; }
};

SliceCall slice_call(glue::Call& call, const char* method) {
  SliceCall c;
  c.self = call.self();
  glue::fitted_attr(c.self, "fidx", method);
  c.x = call["x"];
  glue::check_one_column(c.x, "x", -1, true);
  if (call.has("scores")) {
    c.scores = call["scores"];
    glue::check_one_column(c.scores, "scores", py::len(c.x));
  }
  c.lb1 = call["lb1"];
  c.ub1 = call["ub1"];
  c.lb2 = call["lb2"];
  c.ub2 = call["ub2"];
  c.right = call["right"];
  c.two = glue::two_features(c.self);
  glue::check_slice_bounds(c.lb(), c.ub(), c.two);
  return c;
}

// Selects the slice once and averages its scores: fused in C++ unless `get_index` was replaced.
glue::SliceMeasure measure(const SliceCall& c) {
  if (!glue::replaces_method(c.self, "get_index", lib("BaseSlicing"))) {
    return glue::measure_slice(c.x, c.scores, c.lb(), c.ub(), truthy(c.right));
  }
  py::object idx = c.self.attr("get_index")(c.x, c.lb1, c.ub1, c.lb2, c.ub2, c.right);
  glue::SliceMeasure m;
  m.count = py::len(idx);
  if (m.count > 0) m.mean = lib("np").attr("mean")(c.scores[idx]);
  return m;
}

py::object get_index(glue::Call& call) {
  const SliceCall c = slice_call(call, "get_index");
  return glue::take_index_array(glue::select_rows(c.x, c.lb(), c.ub(), truthy(c.right)));
}

py::object get_rule_list(glue::Call& call) {
  const SliceCall c = slice_call(call, "get_rule_list");
  const glue::SliceMeasure m = measure(c);
  py::object value = m.count == 0 ? py::object(py::int_(0)) : m.mean;
  py::list out;
  out.append(glue::slice_rule(c.lb1, c.ub1, c.lb2, c.ub2, c.two, value, m.count));
  return out;
}

py::object evaluate_slice(glue::Call& call) {
  const SliceCall c = slice_call(call, "evaluate_slice");
  const glue::SliceMeasure m = measure(c);
  py::list out;
  if (m.count == 0) return out;
  const glue::WeakTest weak(c.self);
  if (weak(to_double(m.mean))) {
    out.append(glue::region_bounds(c.lb1, c.ub1, c.lb2, c.ub2, c.two));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Region measurement

py::object fit(glue::Call& call) {
  py::object self = call.self();
  py::object train_x = call["train_x"], train_y = call["train_y"];
  py::object test_x = call["test_x"], test_y = call["test_y"], fnames = call["fnames"];
  // Checked before anything is stored or predicted. The model and the search see the matrices as
  // given (a DataFrame keeps its column names); the regions are measured on their columns by
  // position.
  const glue::FitInputs in = glue::checked_fit_inputs(self, train_x, train_y, test_x, test_y);
  const py::array& train_matrix = in.train;
  const py::array& test_matrix = in.test;
  glue::check_search_settings(self);
  glue::check_fnames(fnames);
  glue::check_searched_columns(self, in, fnames);

  // The model's output and the scores are checked before anything is stored; the whole-test
  // predictions are not kept.
  py::object scores = glue::model_scores(self, test_x, in.test_labels, test_matrix.shape(0));
  self.attr("weak_region_stats") = py::list();

  self.attr("_fit")(test_x, test_y, scores, fnames);

  py::object weak_region = self.attr("weak_region");
  py::list measured;
  if (py::len(weak_region) > 0) {
    py::object fidx = self.attr("fidx");
    const glue::ScoreKeys keys(self.attr("score_name"));
    // Column maxima are taken once per fit, not per region.
    const glue::RegionMeasure regions(test_matrix, train_matrix, fidx);

    py::object copy = lib("copy");
    py::list copies;
    for (py::handle entry : weak_region) copies.append(copy(entry));
    // Every region's rows in one pass per data set.
    std::vector<glue::RegionRows> all_rows = regions.rows_all(copies);
    std::vector<double> gaps;
    for (std::size_t i = 0; i < all_rows.size(); ++i) {
      py::object region = copies[i];
      glue::RegionRows& rows = all_rows[i];
      region[py::str("#Train")] = py::int_(rows.train.size());
      region[py::str("#Test")] = py::int_(rows.test.size());
      const glue::SideScores test_side =
          glue::score_rows(self, test_x, test_y, std::move(rows.test));
      region[keys.test_all] = test_side.all;
      region[keys.test] = test_side.mean;
      const glue::SideScores train_side =
          glue::score_rows(self, train_x, train_y, std::move(rows.train));
      region[keys.train_all] = train_side.all;
      region[keys.train] = train_side.mean;
      const double gap = to_double(test_side.mean) - to_double(train_side.mean);
      region[py::str("Gap")] = glue::float64_scalar(gap);
      gaps.push_back(gap);
      measured.append(region);
    }

    py::list sorted;
    for (std::size_t i : order_by_gap_desc(gaps)) sorted.append(measured[i]);
    self.attr("weak_region_stats") = sorted;
    return glue::region_table(self, sorted, fidx, regions.two_features(), keys);
  }
  return py::str(kNoWeakRegions);
}

// ---------------------------------------------------------------------------------------------
// Record and one-region view

py::object diagnose_weakspot(glue::Call& call) {
  py::object self = call.self();
  py::object rule_list = py::none();
  try {
    rule_list = self.attr("rule_list");
  } catch (py::error_already_set& e) {
    // Any failure to read the rules counts as their absence; only non-Exception signals
    // (KeyboardInterrupt, SystemExit) pass.
    if (!e.matches(PyExc_Exception)) throw;
  }
  py::dict record;
  record["key"] = py::str("weakspot_plot");
  record["weak_region_stats"] = glue::fitted_attr(self, "weak_region_stats", "diagnose_weakspot");
  record["fidx"] = self.attr("fidx");
  record["rule_list"] = rule_list;
  for (const char* name :
       {"x", "y", "threshold", "score_name", "_sign", "n_bins", "scores", "feature_names"}) {
    record[name] = self.attr(name);
  }
  return record;
}

py::object local_visualize(glue::Call& call) {
  py::object self = call.self();
  py::object region_id = call["region_id"];
  py::object figsize = call["figsize"];
  // A region number is a list position: an integer (numpy's too), counted from the end when
  // negative.
  glue::int_setting(region_id, "region_id", LLONG_MIN, LLONG_MAX);
  glue::check_figsize(figsize);
  // The search's regions are read first, so that a slicer that was never fitted reports them
  // as what is missing.
  py::object weak_region = glue::fitted_attr(self, "weak_region", "local_visualize");
  py::object stats = self.attr("weak_region_stats");
  // Ids count from the end like list positions; anything outside -n .. n-1 (also after a fit
  // that failed once its hook had run) is answered with the text and draws nothing.
  py::int_ n(py::len(stats));
  py::int_ minus_n(-static_cast<long long>(py::len(stats)));
  if (glue::holds(region_id, Py_GE, n) || glue::holds(region_id, Py_LT, minus_n)) {
    return py::str(kNoRegionId);
  }
  py::object plt = lib("plt");
  const glue::NewFigure opened(figsize);
  py::object region = stats[region_id];
  py::object score_name = self.attr("score_name");
  py::object train_all = region[concat(concat(py::str("train_"), score_name), py::str(" All"))];
  py::object test_all = region[concat(concat(py::str("test_"), score_name), py::str(" All"))];
  py::list data;
  data.append(train_all);
  data.append(test_all);
  plt.attr("boxplot")(data, py::arg("widths") = 0.6, py::arg("patch_artist") = true,
                      py::arg("orientation") = "horizontal", py::arg("showmeans") = true);
  py::list ticks;
  ticks.append(1);
  ticks.append(2);
  py::list labels;
  labels.append("Train");
  labels.append("Test");
  plt.attr("yticks")(ticks, labels);
  plt.attr("xlabel")(score_name);
  plt.attr("show")();
  return py::none();
}

// ---------------------------------------------------------------------------------------------
// Construction

py::object init(glue::Call& call) {
  py::object self = call.self();
  glue::store_arguments(
      call, {"estimator", "feature_names", "threshold", "min_support", "n_bins", "score_config"});
  glue::score_setup(self, call["estimator"], call["score_config"]);
  glue::store_threshold_ratio(self, call["threshold_ratio"]);
  return py::none();
}

}  // namespace

void init_base_slicing(glue::Call& call) {
  lib("BaseSlicing")
      .attr("__init__")(
          call.self(), py::arg("estimator") = call["estimator"],
          py::arg("feature_names") = call["feature_names"],
          py::arg("threshold_ratio") = call["threshold_ratio"],
          py::arg("threshold") = call["threshold"], py::arg("min_support") = call["min_support"],
          py::arg("n_bins") = call["n_bins"], py::arg("score_config") = call["score_config"]);
}

void add_base_slicing_methods(glue::ClassBuilder& cls) {
  cls.method(
      "__init__",
      {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", kThresholdRatio),
       glue::arg_none("threshold"), arg("min_support", kMinSupport), arg("n_bins", kBins),
       glue::arg_none("score_config")},
      init);
  using glue::with_slice_bounds;
  cls.method("get_index", with_slice_bounds({arg("x")}), get_index);
  cls.method("get_rule_list", with_slice_bounds({arg("x"), arg("scores")}), get_rule_list);
  cls.method("evaluate_slice", with_slice_bounds({arg("x"), arg("scores")}), evaluate_slice);
  cls.method("fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("fnames")},
             fit);
  cls.method("local_visualize", {arg("region_id"), arg("figsize", py::make_tuple(6, 3))},
             local_visualize);
  cls.method("diagnose_weakspot", {}, diagnose_weakspot);
}

}  // namespace velto::frailscan
