// BaseDetector: the overfit and underfit frame. Construction with the mode's sign, the two-sided
// slice methods the histogram search calls per candidate slice, the measurement of the regions a
// search hook leaves behind with the signed filter, the region table and the plot record.
#include <optional>
#include <utility>
#include <vector>

#include "diagnoser/gapscan/gapscan.hpp"
#include "diagnoser/regions/interval_search.hpp"
#include "diagnoser/regions/records.hpp"
#include "diagnoser/regions/region_measurement.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "diagnoser/regions/slicer_setup.hpp"
#include "kernels/gap_order.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::gapscan {

namespace {

using glue::truthy;

// ---------------------------------------------------------------------------------------------
// Construction

py::object init(Call& call) {
  py::object self = call.self();
  glue::store_arguments(call, {"mode", "estimator", "feature_names", "threshold", "n_neighbors",
                               "min_support", "n_bins", "score_config"});
  glue::score_setup(self, call["estimator"], call["score_config"]);

  // "Overfit" keeps the score's direction, any other mode (compared with Python's ==, so None or
  // "overfit" too) looks for the opposite gap. A model of neither kind left no `_sign`: reading
  // it raises the AttributeError that says so.
  py::object sign = glue::score_sign(self);
  const bool overfit = glue::equal(call["mode"], py::str("Overfit"));
  PyObject* flipped = PyNumber_Multiply(sign.ptr(), py::int_(overfit ? 1 : -1).ptr());
  if (flipped == nullptr) throw py::error_already_set();
  self.attr("_sign") = py::reinterpret_steal<py::object>(flipped);

  glue::store_threshold_ratio(self, call["threshold_ratio"]);
  return py::none();
}

// ---------------------------------------------------------------------------------------------
// Slice methods

py::object get_index(Call& call) {
  glue::check_one_column(call["x"], "x", -1, true);
  glue::fitted_attr(call.self(), "fidx", "get_index");
  const bool two = glue::two_features(call.self());
  py::handle lb = two ? call["lb2"] : call["lb1"];
  py::handle ub = two ? call["ub2"] : call["ub1"];
  glue::check_slice_bounds(lb, ub, two);
  return glue::take_index_array(glue::select_rows(call["x"], lb, ub, truthy(call["right"])));
}

// The columns of a slice call: each one-dimensional, the scores aligned with their column; the
// bounds that select rows are numbers.
Call& checked_sides(Call& call) {
  glue::check_one_column(call["train_xx"], "train_xx", -1, true);
  glue::check_one_column(call["test_xx"], "test_xx", -1, true);
  glue::check_one_column(call["train_score"], "train_score", py::len(call["train_xx"]));
  glue::check_one_column(call["test_score"], "test_score", py::len(call["test_xx"]));
  const bool two = glue::two_features(call.self());
  glue::check_slice_bounds(two ? call["lb2"] : call["lb1"], two ? call["ub2"] : call["ub1"], two);
  return call;
}

// The bounds of one slice call and the engine that measures it on both sides: in C++ while
// the detector's slice methods are the base class's own, else through the replacements.
struct GapSlice {
  py::object lb1, ub1, lb2, ub2;
  bool right;
  glue::GapSliceEngine engine;

  explicit GapSlice(Call& call)
      : lb1(checked_sides(call)["lb1"]),
        ub1(call["ub1"]),
        lb2(call["lb2"]),
        ub2(call["ub2"]),
        right(truthy(call["right"])),
        engine(call.self(), lib("BaseDetector"), call["train_xx"], call["test_xx"],
               call["train_score"], call["test_score"]) {}

  // The slice's rule, measured on its test rows.
  py::dict rule(std::size_t& test_rows) {
    const std::vector<Index> rows = engine.index(lb1, ub1, lb2, ub2, right);
    test_rows = rows.size();
    return engine.rule_at(rows, lb1, ub1, lb2, ub2, right);
  }
};

py::object get_rule_list(Call& call) {
  glue::fitted_attr(call.self(), "fidx", "get_rule_list");
  GapSlice slice(call);
  std::size_t test_rows = 0;
  py::list out;
  out.append(slice.rule(test_rows));
  return std::move(out);
}

py::object evaluate_slice(Call& call) {
  glue::fitted_attr(call.self(), "fidx", "evaluate_slice");
  GapSlice slice(call);
  std::size_t test_rows = 0;
  const py::dict rule = slice.rule(test_rows);
  py::list out;
  // Only a slice with test rows is tested; without training rows its gap is the integer 0.
  if (test_rows == 0) return std::move(out);
  const glue::WeakTest flagged(call.self());
  if (flagged(glue::to_double(rule[py::str("values")]))) {
    out.append(glue::region_bounds(slice.lb1, slice.ub1, slice.lb2, slice.ub2,
                                   slice.engine.two_features()));
  }
  return std::move(out);
}

// ---------------------------------------------------------------------------------------------
// Region measurement

py::object no_regions_text(py::handle self) {
  // str() of the mode: a None mode, which the constructor accepts, gives "No None regions ...".
  return glue::concat(glue::concat(py::str("No "), py::str(self.attr("mode"))),
                      py::str(" regions detected."));
}

py::object fit(Call& call) {
  py::object self = call.self();
  py::object train_x = call["train_x"], train_y = call["train_y"];
  py::object test_x = call["test_x"], test_y = call["test_y"];
  // Checked once here; the search hook below takes the checked data instead of reading it again.
  const CheckedFit checked(self, train_x, train_y, test_x, test_y);
  glue::check_fnames(call["fnames"]);

  self.attr("detected_region_stats") = py::list();
  self.attr("_fit")(train_x, train_y, test_x, test_y, call["fnames"]);

  py::object detected = self.attr("detected_region");
  if (py::len(detected) == 0) return no_regions_text(self);

  py::object fidx = self.attr("fidx");
  const glue::ScoreKeys keys(self.attr("score_name"));
  // Columns by position (a DataFrame's labels play no part); the model is handed the objects the
  // caller gave, row subsets taken by position.
  const glue::RegionMeasure regions(checked.inputs().test, checked.inputs().train, fidx);
  // Built at the first comparison: a threshold that cannot be compared fails only there.
  std::optional<glue::WeakTest> flagged;
  py::object copy = lib("copy");
  py::list copies;
  for (py::handle entry : detected) copies.append(copy(entry));
  // Every region's rows in one pass per data set.
  std::vector<glue::RegionRows> all_rows = regions.rows_all(copies);
  py::list kept;
  std::vector<double> gaps;
  for (std::size_t i = 0; i < all_rows.size(); ++i) {
    py::object region = copies[i];
    glue::RegionRows& rows = all_rows[i];
    // A region without test rows has nothing to compare: no model call, no record.
    if (rows.test.empty()) continue;
    region[py::str("#Train")] = py::int_(rows.train.size());
    region[py::str("#Test")] = py::int_(rows.test.size());
    const glue::SideScores test_side = glue::score_rows(self, test_x, test_y, std::move(rows.test));
    region[keys.test_all] = test_side.all;
    region[keys.test] = test_side.mean;
    const glue::SideScores train_side =
        glue::score_rows(self, train_x, train_y, std::move(rows.train));
    region[keys.train_all] = train_side.all;
    region[keys.train] = train_side.mean;
    // NaN (no training rows) never passes.
    const double gap = glue::to_double(test_side.mean) - glue::to_double(train_side.mean);
    if (!flagged) flagged.emplace(self);
    if (!(*flagged)(gap)) continue;
    region[py::str("Gap")] = glue::float64_scalar(gap);
    kept.append(region);
    gaps.push_back(gap);
  }
  if (gaps.empty()) return no_regions_text(self);

  py::list sorted;
  for (std::size_t i : order_by_gap_desc(gaps)) sorted.append(kept[i]);
  self.attr("detected_region_stats") = sorted;
  return glue::region_table(self, sorted, fidx, regions.two_features(), keys);
}

// ---------------------------------------------------------------------------------------------
// Record

py::object diagnose_overfit(Call& call) {
  py::object self = call.self();
  glue::fitted_attr(self, "detected_region_stats", "diagnose_overfit");
  py::dict record;
  record["key"] = py::str("overfit_plot");
  for (const char* name :
       {"detected_region_stats", "fidx", "rule_list", "x", "y", "threshold", "score_name", "_sign",
        "n_bins", "score_diff", "mode", "feature_names"}) {
    record[name] = self.attr(name);
  }
  return std::move(record);
}

}  // namespace

void init_base(Call& call) {
  lib("BaseDetector")
      .attr("__init__")(
          call.self(), py::arg("estimator") = call["estimator"],
          py::arg("feature_names") = call["feature_names"], py::arg("mode") = call["mode"],
          py::arg("n_neighbors") = call["n_neighbors"],
          py::arg("threshold_ratio") = call["threshold_ratio"],
          py::arg("threshold") = call["threshold"], py::arg("min_support") = call["min_support"],
          py::arg("n_bins") = call["n_bins"], py::arg("score_config") = call["score_config"]);
}

std::vector<glue::Param> detector_init_params() {
  return {arg("estimator"),
          glue::arg_none("feature_names"),
          arg("mode", "Overfit"),
          arg("threshold_ratio", kThresholdRatio),
          glue::arg_none("threshold"),
          arg("n_neighbors", kNeighbors),
          arg("min_support", kMinSupport),
          arg("n_bins", kBins),
          glue::arg_none("score_config")};
}

void add_base_detector_methods(glue::ClassBuilder& cls) {
  cls.method("__init__", detector_init_params(), init);
  using glue::with_slice_bounds;
  const std::vector<glue::Param> sides{arg("train_xx"), arg("test_xx"), arg("train_score"),
                                       arg("test_score")};
  cls.method("get_index", with_slice_bounds({arg("x")}), get_index);
  cls.method("get_rule_list", with_slice_bounds(sides), get_rule_list);
  cls.method("evaluate_slice", with_slice_bounds(sides), evaluate_slice);
  cls.method("fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("fnames")},
             fit);
  cls.method("diagnose_overfit", {}, diagnose_overfit);
  add_global_visualize(cls);
}

}  // namespace velto::gapscan
