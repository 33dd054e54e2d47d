// ManualSlicing: one caller-given box, measured on the training and the test data.
#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../../pyglue/numpy_glue.hpp"
#include "../../pyglue/slicer_setup.hpp"
#include "frailscan.hpp"

namespace velto::frailscan {

namespace {

constexpr const char* kManualSlicingDoc = R"(
    Specify a weak region by manually specifying a slice condition.

    Example
    ----------
    >>> def fp_rate(label, pred):
    ...     return ((np.ravel(label) == 0) & (np.ravel(pred) == 1)).astype(int)
    >>> score_config = {"score_name": "FP rate", "greater_is_better": False,
    ...                 "score_func": fp_rate}
    >>> slicer = ManualSlicing(estimator=model, score_config=score_config)
    >>> slicer.fit(train_x, train_y, test_x, test_y,
    ...            slice_config={"X0": {"lb": -np.inf, "ub": 0.5}, "X1": {"lb": 0.2, "ub": 0.8}})
    )";

py::object init(glue::Call& call) {
  py::object self = call.self();
  self.attr("estimator") = call["estimator"];
  self.attr("score_config") = call["score_config"];
  self.attr("feature_names") = call["feature_names"];
  glue::score_setup(self, call["estimator"], call["score_config"]);
  return py::none();
}

// Keeps, in `inside`, the rows whose column value v has lb <= v < ub (NaN never inside).
void restrict_to(std::vector<std::uint8_t>& inside, py::handle column, py::handle lb,
                 py::handle ub) {
  const glue::Column view = glue::column_view(column);
  double lo = 0.0;
  double hi = 0.0;
  if (view.fast() && glue::as_double(lb, lo) && glue::as_double(ub, hi)) {
    py::gil_scoped_release release;
    view.visit([&](auto v) {
      for (std::ptrdiff_t i = 0; i < v.size; ++i) {
        const double value = static_cast<double>(v[i]);
        if (!(value >= lo && value < hi)) inside[static_cast<std::size_t>(i)] = 0;
      }
    });
    return;
  }
  // Other dtypes and bounds compare as numpy does, with the column on the left.
  py::object np = lib("np");
  py::object mask = np.attr("logical_and")(glue::compare(column, lb, Py_GE),
                                           glue::compare(column, ub, Py_LT));
  auto flags = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(
      np.attr("asarray")(mask, py::arg("dtype") = np.attr("bool_")));
  if (!flags || flags.ndim() != 1 || static_cast<std::size_t>(flags.shape(0)) != inside.size()) {
    throw py::value_error("a slice bound must compare with a column element by element");
  }
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (!flags.data()[i]) inside[i] = 0;
  }
}

// One (name, bounds) entry of the slice configuration, unpacked as a two-name assignment would.
std::pair<py::object, py::object> config_entry(py::handle item) {
  PyObject* seq = PySequence_Fast(item.ptr(), "cannot unpack a slice configuration entry");
  if (seq == nullptr) throw py::error_already_set();
  py::object entry = py::reinterpret_steal<py::object>(seq);
  const py::ssize_t size = PySequence_Fast_GET_SIZE(seq);
  if (size != 2) {
    throw py::value_error("a slice configuration entry must unpack to (name, bounds), got " +
                          std::to_string(size) + " values");
  }
  PyObject** items = PySequence_Fast_ITEMS(seq);
  return {py::reinterpret_borrow<py::object>(items[0]),
          py::reinterpret_borrow<py::object>(items[1])};
}

py::tuple evaluate(py::handle self, py::handle x_in, py::handle y, py::handle slice_config) {
  py::object np = lib("np");
  py::object x = np.attr("asarray")(x_in);
  self.attr("feature_names") = glue::feature_name_list(x, self.attr("feature_names"));
  py::object estimator = self.attr("estimator");
  py::object scoring = self.attr("scoring");
  // The model sees the caller's own matrix (a frame keeps its column names).
  self.attr("scores") =
      scoring(np.attr("ravel")(y), np.attr("ravel")(estimator.attr("predict")(x_in)));

  const auto n_rows = py::cast<std::size_t>(py::tuple(x.attr("shape"))[0]);
  std::vector<std::uint8_t> inside(n_rows, 1);
  py::object names = self.attr("feature_names");
  for (py::handle item : slice_config.attr("items")()) {
    auto [name, bounds] = config_entry(item);
    py::object position = names.attr("index")(name);
    py::object column =
        x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)];
    py::object lb = bounds[py::str("lb")];
    py::object ub = bounds[py::str("ub")];
    restrict_to(inside, column, lb, ub);
  }
  std::vector<Index> rows;
  for (std::size_t i = 0; i < n_rows; ++i) {
    if (inside[i]) rows.push_back(static_cast<Index>(i));
  }
  if (rows.empty()) {
    // Nothing to predict: no model is asked about zero rows, and no empty mean is taken.
    return py::make_tuple(std::numeric_limits<double>::quiet_NaN(), 0);
  }
  // Rows by position, as the mask counts them: `y[idx]` on a Series with a shuffled index (a
  // train/test split) would pick rows by label, other rows than the slice's.
  py::object idx = glue::index_array(rows);
  py::object take = np.attr("take");
  py::object slice_scores = scoring(take(y, idx, py::arg("axis") = 0),
                                    estimator.attr("predict")(take(x_in, idx, py::arg("axis") = 0)));
  return py::make_tuple(np.attr("mean")(slice_scores), py::int_(rows.size()));
}

py::object evaluate_method(glue::Call& call) {
  return evaluate(call.self(), call["x"], call["y"], call["slice_config"]);
}

py::object fit(glue::Call& call) {
  py::object self = call.self();
  py::object evaluate_bound = self.attr("evaluate");
  py::object slice_config = call["slice_config"];
  py::tuple test = evaluate_bound(call["test_x"], call["test_y"], slice_config);
  py::tuple train = evaluate_bound(call["train_x"], call["train_y"], slice_config);
  py::object name = self.attr("score_name");
  py::dict results;
  results["#Train"] = train[1];
  results["#Test"] = test[1];
  results[py::str("train_") + name] = train[0];
  results[py::str("test_") + name] = test[0];
  return lib("pd").attr("Series")(results);
}

}  // namespace

void register_manual_slicing(py::module_ m) {
  glue::ClassBuilder cls(m, "ManualSlicing", py::tuple(), py::str(kManualSlicingDoc));
  cls.method("__init__", {arg("estimator"), glue::arg_none("feature_names"),
                          glue::arg_none("score_config")},
             init);
  cls.method("evaluate", {arg("x"), arg("y"), arg("slice_config")}, evaluate_method);
  cls.method("fit",
             {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("slice_config")},
             fit);
  cls.build();
}

}  // namespace velto::frailscan
