#include "frailscan.hpp"
#include "stub.hpp"

namespace velto::frailscan {

void register_manual_slicing(py::module_ m) {
  glue::ClassBuilder cls(m, "ManualSlicing", py::tuple(), py::none());
  cls.method("__init__", {arg("estimator"), glue::arg_none("feature_names"),
                          glue::arg_none("score_config")},
             todo("ManualSlicing.__init__"));
  cls.method("evaluate", {arg("x"), arg("y"), arg("slice_config")}, todo("ManualSlicing.evaluate"));
  cls.method("fit",
             {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("slice_config")},
             todo("ManualSlicing.fit"));
  cls.build();
}

}  // namespace velto::frailscan
