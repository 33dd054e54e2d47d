#include "frailscan.hpp"
#include "stub.hpp"

namespace velto::frailscan {

void register_tree_slicers(py::module_ m) {
  py::tuple bases = py::make_tuple(m.attr("BaseSlicing"));
  glue::ClassBuilder tree(m, "TreeSlicing", bases, py::none());
  tree.method("__init__",
              {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.3),
               glue::arg_none("threshold"), arg("max_depth", 3), arg("min_support", 30),
               arg("n_bins", 10), glue::arg_none("score_config")},
              todo("TreeSlicing.__init__"));
  tree.method("_dfs", {arg("tree"), arg("curr_node_idx"), arg("rule")}, todo("TreeSlicing._dfs"));
  tree.method("_fit", {arg("x"), arg("y"), arg("scores"), arg("fnames")}, todo("TreeSlicing._fit"));
  tree.method("visualize_tree", {arg("figsize", py::make_tuple(14, 6))},
              todo("TreeSlicing.visualize_tree"));
  tree.build();

  glue::ClassBuilder ens(m, "EnsembleTreeSlicing", bases, py::none());
  ens.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.3),
              glue::arg_none("threshold"), arg("n_estimators", 30), arg("min_support", 30),
              arg("n_bins", 10), glue::arg_none("score_config"), arg("random_state", 0)},
             todo("EnsembleTreeSlicing.__init__"));
  ens.method("predict_func_table",
             {arg("inputs"), arg("fidx"), arg("split_unique_list"), arg("value_table"),
              arg("right_inclusive", false)},
             todo("EnsembleTreeSlicing.predict_func_table"));
  ens.method("get_predict_func", {arg("item"), arg("right_inclusive", false)},
             todo("EnsembleTreeSlicing.get_predict_func"));
  ens.method("dfs", {arg("tree"), arg("curr_node_idx"), arg("rule")},
             todo("EnsembleTreeSlicing.dfs"));
  ens.method("extract_rules", {}, todo("EnsembleTreeSlicing.extract_rules"));
  ens.method("transform_rules_to_effects", {}, todo("EnsembleTreeSlicing.transform_rules_to_effects"));
  ens.method("combine_rules", {}, todo("EnsembleTreeSlicing.combine_rules"));
  ens.method("_fit", {arg("x"), arg("y"), arg("scores"), arg("fnames")},
             todo("EnsembleTreeSlicing._fit"));
  ens.build();
}

}  // namespace velto::frailscan
