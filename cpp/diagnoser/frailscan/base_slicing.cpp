#include "frailscan.hpp"
#include "stub.hpp"
#include "../../pyglue/slicer_setup.hpp"

namespace velto::frailscan {

void add_base_slicing_methods(glue::ClassBuilder& cls) {
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.3),
              glue::arg_none("threshold"), arg("min_support", 30), arg("n_bins", 10),
              glue::arg_none("score_config")},
             [](Args& a) -> py::object {
               py::object self = a[0];
               self.attr("estimator") = a[1];
               self.attr("feature_names") = a[2];
               self.attr("threshold") = a[4];
               self.attr("min_support") = a[5];
               self.attr("n_bins") = a[6];
               self.attr("score_config") = a[7];
               glue::score_setup(self, a[1], a[7]);
               // The ratio rule: with greater-is-better scores the threshold is the mean score
               // divided by the ratio. It assumes non-negative per-sample scores.
               py::object ratio = a[3];
               const bool positive = PyObject_RichCompareBool(self.attr("_sign").ptr(),
                                                              py::int_(0).ptr(), Py_GT) == 1 &&
                                     PyObject_RichCompareBool(ratio.ptr(), py::int_(0).ptr(),
                                                              Py_GT) == 1;
               if (PyErr_Occurred()) throw py::error_already_set();
               self.attr("threshold_ratio") =
                   positive ? py::reinterpret_steal<py::object>(
                                  PyNumber_TrueDivide(py::int_(1).ptr(), ratio.ptr()))
                            : ratio;
               return py::none();
             });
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
