// TreeSlicing: the leaves of one decision tree fitted to the per-sample test scores are the slices.
#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/frailscan/search_hook.hpp"
#include "diagnoser/regions/figures.hpp"
#include "diagnoser/regions/leaf_regions.hpp"
#include "diagnoser/regions/records.hpp"
#include "diagnoser/regions/tree_nodes.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/estimator_kinds.hpp"
#include "pyglue/new_figure.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::frailscan {

namespace {

constexpr const char* kTreeSlicingDoc = R"(
    Tree based slicing for analyzing 1D or 2D features.

    Example
    ----------
    >>> slicer = TreeSlicing(estimator=model)
    >>> slicer.fit(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
    >>> slicer.global_visualize()
    >>> slicer.local_visualize(region_id=0)
    )";

py::object tree_init(glue::Call& call) {
  py::object self = call.self();
  py::object estimator = call["estimator"];
  init_base_slicing(call);
  glue::store_arguments(call, {"max_depth"});
  // A model of neither kind only gets this far with a ScoreConfig; its scores are numbers whose
  // leaf means a regression tree gives.
  const bool classifier = !glue::is_regressor(estimator) && glue::is_classifier(estimator);
  py::object tree_class = lib(classifier ? "DecisionTreeClassifier" : "DecisionTreeRegressor");
  self.attr("tree_estimator") = tree_class(py::arg("max_depth") = call["max_depth"],
                                           py::arg("min_samples_leaf") = call["min_support"]);
  return py::none();
}

py::object dfs(glue::Call& call) {
  return glue::walk_iterator(call["tree"], call["curr_node_idx"], call["rule"], true);
}

// The leaf value of every node of a fitted classification tree: the share of the second class.
// With the default 0/1 scores that is the share of correct predictions; with other score values
// it is the share of the second-smallest one, which the weak test still compares with
// ratio x mean score: one threshold rule for every search keeps the front end's methods
// comparable, and callers with other score values read the share as the tree gives it.
py::object class_share(py::handle tree, py::handle scores) {
  py::object np = lib("np");
  const py::object all = glue::all_rows();
  // value[:, 0, :] keeps the node and class axes even for one node or one class.
  py::object weights = tree.attr("value")[py::make_tuple(all, 0, all)];
  const auto n_classes = py::cast<py::ssize_t>(py::tuple(weights.attr("shape"))[1]);
  if (n_classes < 2) {
    // Scores of one value: the tree is one leaf holding every row, whose mean is that value.
    py::object mean = np.attr("mean")(scores);
    return np.attr("full")(py::tuple(weights.attr("shape"))[0], mean,
                           py::arg("dtype") = np.attr("float64"));
  }
  return py::object(weights[py::make_tuple(all, 1)]) / weights.attr("sum")(py::arg("axis") = 1);
}

py::object fit_hook(glue::Call& call) {
  py::object self = call.self();
  py::object x = call["x"];
  py::object scores = call["scores"];
  py::list fidx = prepare_search(self, x, call["y"], scores, call["fnames"], [](const py::list& f) {
    const auto n_features = py::len(f);
    if (n_features < 1 || n_features > 2) {
      throw py::value_error("Only Support at most two slicing features.");
    }
  });

  py::object tree_estimator = self.attr("tree_estimator");
  const bool classifier = glue::is_classifier(tree_estimator);
  // Class labels must be the codes 0..K-1 of the distinct scores; for 0/1 scores they are the
  // scores themselves, and column 1 is the second-smallest score either way.
  py::object target = classifier ? score_codes(scores).second : scores;
  tree_estimator.attr("fit")(analysed_matrix(x, fidx), target);
  py::object tree = tree_estimator.attr("tree_");

  py::list rules;
  if (classifier) {
    glue::NodeTable table(tree.attr("feature"), tree.attr("threshold"), tree.attr("children_left"),
                          tree.attr("children_right"), class_share(tree, scores),
                          tree.attr("n_node_samples"));
    rules = glue::walk_records(table, py::int_(0), py::dict(), true);
  } else {
    glue::NodeTable table(tree);
    rules = glue::walk_records(table, py::int_(0), py::dict(), true);
  }
  self.attr("rule_list") = rules;

  py::list weak_region;
  std::vector<glue::ColumnRange> ranges;
  for (py::handle c : fidx) ranges.push_back(glue::column_range(x, c));
  // No support test: the tree's minimum leaf size is the support. A perfect regressor (all
  // scores 0, so threshold 0) makes every leaf weak: equality counts as weak, as in every
  // search, so that a slice exactly at the threshold is reported rather than silently dropped.
  const glue::WeakTest weak(self);
  for (py::handle rule : rules) {
    const double value = glue::float_value(rule[py::str("values")]);
    if (!weak(value)) continue;
    weak_region.append(glue::clamped_region(rule[py::str("splits")], ranges, false));
  }
  self.attr("weak_region") = weak_region;
  return py::none();
}

py::object visualize_tree(glue::Call& call) {
  py::object self = call.self();
  glue::check_figsize(call["figsize"]);
  const glue::NewFigure opened(call["figsize"]);
  py::object names = self.attr("feature_names");
  py::list labels;
  for (py::handle c : self.attr("fidx")) labels.append(names[c]);
  lib("plot_tree")(self.attr("tree_estimator"), py::arg("filled") = true,
                   py::arg("feature_names") = labels);
  lib("plt").attr("show")();
  return py::none();
}

}  // namespace

void register_tree_slicing(py::module_ m) {
  glue::ClassBuilder tree(m, "TreeSlicing", py::make_tuple(m.attr("BaseSlicing")),
                          py::str(kTreeSlicingDoc));
  tree.method(
      "__init__",
      {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", kThresholdRatio),
       glue::arg_none("threshold"), arg("max_depth", kMaxDepth), arg("min_support", kMinSupport),
       arg("n_bins", kBins), glue::arg_none("score_config")},
      tree_init);
  tree.method("_dfs", {arg("tree"), arg("curr_node_idx"), arg("rule")}, dfs);
  tree.method("_fit", {arg("x"), arg("y"), arg("scores"), arg("fnames")}, fit_hook);
  tree.method("visualize_tree", {arg("figsize", py::make_tuple(14, 6))}, visualize_tree);
  tree.refits({"tree_estimator"});
  tree.build();
}

}  // namespace velto::frailscan
