// BaseDetector: the overfit and underfit frame. Construction stores the settings and derives the
// score, its direction after the mode, and the stored form of the threshold ratio.
#include "../../pyglue/slice_measure.hpp"
#include "../../pyglue/slicer_setup.hpp"
#include "gapscan.hpp"

namespace velto::gapscan {

namespace {

using glue::truthy;

py::object init(Call& call) {
  py::object self = call.self();
  self.attr("mode") = call["mode"];
  self.attr("estimator") = call["estimator"];
  self.attr("feature_names") = call["feature_names"];
  self.attr("threshold") = call["threshold"];
  self.attr("n_neighbors") = call["n_neighbors"];
  self.attr("min_support") = call["min_support"];
  self.attr("n_bins") = call["n_bins"];
  self.attr("score_config") = call["score_config"];
  glue::score_setup(self, call["estimator"], call["score_config"]);

  // "Overfit" keeps the score's direction, any other mode (compared with Python's ==, so None or
  // "overfit" too) looks for the opposite gap. A model of neither kind left no `_sign`: reading
  // it raises the AttributeError that says so.
  py::object sign = self.attr("_sign");
  const bool overfit = truthy(glue::compare(call["mode"], py::str("Overfit"), Py_EQ));
  PyObject* flipped = PyNumber_Multiply(sign.ptr(), py::int_(overfit ? 1 : -1).ptr());
  if (flipped == nullptr) throw py::error_already_set();
  self.attr("_sign") = py::reinterpret_steal<py::object>(flipped);

  // With the direction positive the threshold lies below the mean score, so the ratio is kept as
  // its reciprocal. This assumes non-negative per-sample scores.
  py::object ratio = call["threshold_ratio"];
  const py::object zero = py::int_(0);
  bool invert = truthy(glue::compare(self.attr("_sign"), zero, Py_GT));
  if (invert) invert = truthy(glue::compare(ratio, zero, Py_GT));
  if (invert) {
    PyObject* r = PyNumber_TrueDivide(py::int_(1).ptr(), ratio.ptr());
    if (r == nullptr) throw py::error_already_set();
    self.attr("threshold_ratio") = py::reinterpret_steal<py::object>(r);
  } else {
    self.attr("threshold_ratio") = ratio;
  }
  return py::none();
}

}  // namespace

void init_base(Call& call) {
  lib("BaseDetector")
      .attr("__init__")(call.self(), py::arg("estimator") = call["estimator"],
                        py::arg("feature_names") = call["feature_names"],
                        py::arg("mode") = call["mode"], py::arg("n_neighbors") = call["n_neighbors"],
                        py::arg("threshold_ratio") = call["threshold_ratio"],
                        py::arg("threshold") = call["threshold"],
                        py::arg("min_support") = call["min_support"],
                        py::arg("n_bins") = call["n_bins"],
                        py::arg("score_config") = call["score_config"]);
}

void add_base_detector_methods(glue::ClassBuilder& cls) {
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("mode", "Overfit"),
              arg("threshold_ratio", 1.3), glue::arg_none("threshold"), arg("n_neighbors", 1),
              arg("min_support", 30), arg("n_bins", 10), glue::arg_none("score_config")},
             init);
}

}  // namespace velto::gapscan
