// TreeDetector: the leaves of a regression tree fitted to the test rows' nearest-neighbour gap
// are the candidate regions; each leaf is measured again as test minus training score inside its
// box.
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "diagnoser/gapscan/gapscan.hpp"
#include "diagnoser/regions/leaf_regions.hpp"
#include "diagnoser/regions/records.hpp"
#include "diagnoser/regions/region_measurement.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "diagnoser/regions/tree_nodes.hpp"
#include "kernels/interval_select.hpp"
#include "kernels/slice_means.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::gapscan {

namespace {

using glue::Column;

constexpr const char* kTreeDetectorDoc = R"(
    Tree based overfit and underfit detector for analyzing 1D or 2D features.
    )";
constexpr const char* kTwoFeaturesAtMost = "Only Support at most two slicing features.";

py::object tree_init(Call& call) {
  init_base(call);
  py::object self = call.self();
  glue::store_arguments(call, {"max_depth"});
  // Always a regressor: its target is the gap, whatever kind of model is diagnosed. No seed.
  self.attr("tree_estimator") = lib("DecisionTreeRegressor")(
      py::arg("max_depth") = call["max_depth"], py::arg("min_samples_leaf") = call["min_support"]);
  return py::none();
}

py::object dfs(Call& call) {
  return glue::walk_iterator(call["tree"], call["curr_node_idx"], call["rule"], true);
}

// One analysed feature of one data set (float32 and float16 columns as their exact float64
// copies, so that the leaves' bounds and the closure at the top compare exactly).
struct BoxColumn {
  py::object col;
  Column view;
};

// One data set: its analysed columns and its per-sample scores.
struct BoxSide {
  std::vector<BoxColumn> columns;
  py::object scores;
  Column score_view;
  std::ptrdiff_t rows = 0;

  BoxSide(py::handle matrix, const py::list& fidx, py::handle score_values) {
    py::object m = glue::matrix_values(matrix);
    for (py::handle c : fidx) {
      BoxColumn b;
      b.col = glue::exact_column(m[py::make_tuple(glue::all_rows(), c)]);
      b.view = glue::column_view(b.col);
      columns.push_back(b);
    }
    rows = py::len(m);
    scores = py::reinterpret_borrow<py::object>(score_values);
    score_view = glue::column_view(scores);
  }
};

// A leaf's interval on one feature, closed at the whole test column's maximum; `interval` holds
// it for numeric bounds (integer bounds exact for int64 columns), read while the GIL is held.
struct LeafBound {
  py::object lb, ub;
  bool closed = false;
  std::optional<Interval> interval;
};

// The mean score of the rows of `side` inside every given bound (no bound: every row), and their
// number; a null mean when there is none.
struct SideMean {
  std::size_t count = 0;
  py::object mean;
};

SideMean measure_side(const BoxSide& side, const std::vector<std::optional<LeafBound>>& bounds) {
  std::vector<std::size_t> used;
  bool fast = side.score_view.fast();
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    if (!bounds[k]) continue;
    used.push_back(k);
    fast = fast && side.columns[k].view.fast() && bounds[k]->interval.has_value();
  }
  SideMean out;
  if (fast) {
    SliceSummary s;
    {
      py::gil_scoped_release release;
      std::vector<double> scratch;
      s = side.score_view.visit([&](auto scores) -> SliceSummary {
        if (used.empty()) return whole_mean(scores, scratch);
        const BoxColumn& a = side.columns[used[0]];
        if (used.size() == 1) {
          return a.view.visit([&](auto col) {
            return select_mean(col, *bounds[used[0]]->interval, scores, scratch);
          });
        }
        const BoxColumn& b = side.columns[used[1]];
        std::vector<Index> rows;
        a.view.visit([&](auto c1) {
          b.view.visit([&](auto c2) {
            select_box(c1, *bounds[used[0]]->interval, c2, *bounds[used[1]]->interval, rows);
          });
        });
        return mean_at_rows(scores, rows, scratch);
      });
    }
    if (s.exact) {
      out.count = s.count;
      if (s.count > 0) out.mean = glue::float64_scalar(s.mean);
      return out;
    }
  }
  // Other dtypes, or integer sums past 2^53: numpy selects and averages.
  std::vector<Index> rows;
  if (used.empty()) {
    rows.resize(static_cast<std::size_t>(side.rows));
    std::iota(rows.begin(), rows.end(), Index{0});
  } else {
    for (std::size_t j = 0; j < used.size(); ++j) {
      const LeafBound& b = *bounds[used[j]];
      std::vector<Index> inside =
          glue::select_rows(side.columns[used[j]].col, b.lb, b.ub, b.closed);
      if (j == 0) {
        rows.swap(inside);
        continue;
      }
      std::vector<Index> both;
      std::set_intersection(rows.begin(), rows.end(), inside.begin(), inside.end(),
                            std::back_inserter(both));
      rows.swap(both);
    }
  }
  out.count = rows.size();
  if (!rows.empty()) out.mean = glue::mean_rows(side.scores, rows);
  return out;
}

py::object fit_hook(Call& call) {
  py::object self = call.self();
  const ScoredData d = score_frame(call, [](const py::list& fidx) {
    const auto n_features = py::len(fidx);
    if (n_features < 1 || n_features > 2) throw py::value_error(kTwoFeaturesAtMost);
  });

  py::object test = glue::matrix_values(call["test_x"]);
  py::object tree_estimator = self.attr("tree_estimator");
  tree_estimator.attr("fit")(test[py::make_tuple(glue::all_rows(), d.fidx)],
                             self.attr("score_diff"));

  self.attr("detected_region") = py::list();
  py::list rules = py::list(self.attr("_dfs")(tree_estimator.attr("tree_"), 0, py::dict()));
  self.attr("rule_list") = rules;

  const BoxSide test_side(call["test_x"], d.fidx, d.test_score);
  const BoxSide train_side(call["train_x"], d.fidx, d.train_score);
  std::vector<glue::ColumnTop> tops;
  std::vector<glue::ColumnRange> ranges;
  for (std::size_t k = 0; k < test_side.columns.size(); ++k) {
    tops.push_back(glue::column_top(test_side.columns[k].col, test_side.columns[k].view));
    ranges.push_back(glue::column_range(call["test_x"], d.fidx[k]));
  }
  const glue::WeakTest flagged(self);
  const py::object score_name = self.attr("score_name");
  const char* keys[] = {"f0", "f1"};

  std::vector<py::object> regions;
  std::vector<double> order_keys;
  // Read as Python iterates a list: `rules` is the object's rule_list, which the rules' own code
  // could change.
  for (py::handle rule : py::iter(rules)) {
    py::object split = rule[py::str("splits")];
    std::vector<std::optional<LeafBound>> bounds(test_side.columns.size());
    for (std::size_t k = 0; k < bounds.size(); ++k) {
      py::object entry = split.attr("get")(keys[k]);
      if (entry.is_none()) continue;
      LeafBound b;
      b.lb = entry[py::str("lb")];
      b.ub = entry[py::str("ub")];
      b.closed = glue::upper_closes(b.ub, tops[k]);
      b.interval = glue::numeric_interval(b.lb, b.ub, b.closed);
      bounds[k] = b;
    }
    const SideMean te = measure_side(test_side, bounds);
    const SideMean tr = measure_side(train_side, bounds);
    py::object gap = py::int_(0);
    if (te.count > 0 && tr.count > 0) {
      PyObject* diff = PyNumber_Subtract(te.mean.ptr(), tr.mean.ptr());
      if (diff == nullptr) throw py::error_already_set();
      gap = py::reinterpret_steal<py::object>(diff);
    }
    rule[py::str("values")] = gap;
    const double value = glue::to_double(gap);
    if (!flagged(value)) continue;
    py::dict region = glue::clamped_region(split, ranges, false);
    region[score_name] = gap;
    region[py::str("Support")] = rule[py::str("counts")];
    regions.push_back(region);
    order_keys.push_back(flagged.sign() * value);
  }

  // The leaf farthest past the threshold first; leaves with equal keys keep their walk order.
  std::vector<std::size_t> order(regions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return order_keys[a] < order_keys[b]; });
  py::list detected;
  for (std::size_t i : order) detected.append(regions[i]);
  self.attr("detected_region") = detected;
  return py::none();
}

}  // namespace

void register_tree_detector(py::module_ m) {
  glue::ClassBuilder cls(m, "TreeDetector", py::make_tuple(m.attr("BaseDetector")),
                         py::str(kTreeDetectorDoc));
  cls.method(
      "__init__",
      {arg("estimator"), glue::arg_none("feature_names"), arg("mode", "Overfit"),
       arg("threshold_ratio", kThresholdRatio), glue::arg_none("threshold"),
       arg("n_neighbors", kNeighbors), arg("max_depth", kMaxDepth), arg("min_support", kMinSupport),
       arg("n_bins", kBins), glue::arg_none("score_config")},
      tree_init);
  cls.method("_dfs", {arg("tree"), arg("curr_node_idx"), arg("rule")}, dfs);
  cls.method("_fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("fnames")},
             fit_hook);
  cls.refits({"tree_estimator"});
  cls.build();
}

}  // namespace velto::gapscan
