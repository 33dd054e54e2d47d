#include "frailscan.hpp"
#include "stub.hpp"

namespace velto::frailscan {

void add_base_slicing_methods(glue::ClassBuilder& cls) {
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.3),
              glue::arg_none("threshold"), arg("min_support", 30), arg("n_bins", 10),
              glue::arg_none("score_config")},
             todo("BaseSlicing.__init__"));
  for (const char* name : {"get_index", "get_rule_list", "evaluate_slice"}) {
    std::vector<glue::Param> params{arg("x")};
    if (std::string(name) != "get_index") params.push_back(arg("scores"));
    for (auto p : {arg("lb1"), arg("ub1"), glue::arg_none("lb2"), glue::arg_none("ub2"),
                   arg("right", false)}) {
      params.push_back(p);
    }
    cls.method(name, params, todo(name));
  }
  cls.method("fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("fnames")},
             todo("BaseSlicing.fit"));
  cls.method("local_visualize", {arg("region_id"), arg("figsize", py::make_tuple(6, 3))},
             todo("BaseSlicing.local_visualize"));
  cls.method("diagnose_weakspot", {}, todo("BaseSlicing.diagnose_weakspot"));
}

}  // namespace velto::frailscan
