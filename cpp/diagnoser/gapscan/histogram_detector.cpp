// HistogramDetector: equal-width bins over the test values of one feature, or of the second
// feature inside each first-feature bin.
#include <string>
#include <vector>

#include "gapscan.hpp"

namespace velto::gapscan {

namespace {

constexpr const char* kHistogramDetectorDoc = R"(
    Histogram based overfit and underfit detector for analyzing 1D or 2D features.
    )";

py::object init(Call& call) {
  init_base(call);
  return py::none();
}

// `a, b, c = obj` with Python's unpacking errors.
std::vector<py::object> unpack3(py::handle obj) {
  std::vector<py::object> out;
  for (py::handle item : py::iter(obj)) {
    if (out.size() == 3) throw py::value_error("too many values to unpack (expected 3)");
    out.push_back(py::reinterpret_borrow<py::object>(item));
  }
  if (out.size() < 3) {
    throw py::value_error("not enough values to unpack (expected 3, got " +
                          std::to_string(out.size()) + ")");
  }
  return out;
}

py::object fit_hook(Call& call) {
  py::object self = call.self();
  const ScoredData d = score_frame(call);

  self.attr("detected_region") = py::list();
  // Columns by position, whatever the matrix type (a DataFrame's labels play no part).
  py::object np = lib("np");
  py::object train = np.attr("asarray")(call["train_x"]);
  py::object test = np.attr("asarray")(call["test_x"]);
  const py::object all = py::slice(py::none(), py::none(), py::none());
  py::object result;
  if (py::len(d.fidx) == 1) {
    const py::object c = d.fidx[0];
    result = self.attr("_fit1d")(train[py::make_tuple(all, c)], test[py::make_tuple(all, c)],
                                 d.train_score, d.test_score);
  } else {
    // Entries past the second are not analysed; an empty list fails here with IndexError.
    py::list pair;
    pair.append(d.fidx[0]);
    pair.append(d.fidx[1]);
    result = self.attr("_fit2d")(train[py::make_tuple(all, pair)], test[py::make_tuple(all, pair)],
                                 d.train_score, d.test_score);
  }
  const std::vector<py::object> parts = unpack3(result);
  self.attr("detected_region") = parts[0];
  self.attr("rule_list") = parts[1];
  self.attr("bins1d") = parts[2];
  return py::none();
}

}  // namespace

void register_histogram_detector(py::module_ m) {
  glue::ClassBuilder cls(m, "HistogramDetector", py::make_tuple(m.attr("BaseDetector")),
                         py::str(kHistogramDetectorDoc));
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("mode", "Overfit"),
              arg("threshold_ratio", 1.3), glue::arg_none("threshold"), arg("n_neighbors", 1),
              arg("min_support", 30), arg("n_bins", 10), glue::arg_none("score_config")},
             init);
  cls.method("_fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("fnames")},
             fit_hook);
  cls.build();
}

}  // namespace velto::gapscan
