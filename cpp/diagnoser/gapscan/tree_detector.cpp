// TreeDetector: the leaves of a regression tree fitted to the test rows' nearest-neighbour gap
// are the candidate regions.
#include "../../pyglue/tree_nodes.hpp"
#include "gapscan.hpp"

namespace velto::gapscan {

namespace {

constexpr const char* kTreeDetectorDoc = R"(
    Tree based overfit and underfit detector for analyzing 1D or 2D features.
    )";

py::object init(Call& call) {
  init_base(call);
  py::object self = call.self();
  self.attr("max_depth") = call["max_depth"];
  // Always a regressor: its target is the gap, whatever kind of model is diagnosed. No seed.
  self.attr("tree_estimator") = lib("DecisionTreeRegressor")(
      py::arg("max_depth") = call["max_depth"], py::arg("min_samples_leaf") = call["min_support"]);
  return py::none();
}

py::object dfs(Call& call) {
  return glue::walk_iterator(call["tree"], call["curr_node_idx"], call["rule"], true);
}

}  // namespace

void register_tree_detector(py::module_ m) {
  glue::ClassBuilder cls(m, "TreeDetector", py::make_tuple(m.attr("BaseDetector")),
                         py::str(kTreeDetectorDoc));
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("mode", "Overfit"),
              arg("threshold_ratio", 1.3), glue::arg_none("threshold"), arg("n_neighbors", 1),
              arg("max_depth", 3), arg("min_support", 30), arg("n_bins", 10),
              glue::arg_none("score_config")},
             init);
  cls.method("_dfs", {arg("tree"), arg("curr_node_idx"), arg("rule")}, dfs);
  cls.build();
}

}  // namespace velto::gapscan
