// ManualSlicing: one caller-given box, measured on the training and the test data.
#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "diagnoser/regions/slicer_setup.hpp"
#include "kernels/row_mask.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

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

py::object manual_init(glue::Call& call) {
  py::object self = call.self();
  glue::store_arguments(call, {"estimator", "score_config", "feature_names"});
  glue::score_setup(self, call["estimator"], call["score_config"]);
  return py::none();
}

// Clears, in `inside`, the rows whose column value v is not lb <= v < ub (NaN is never inside).
// A float32 or float16 column compares as its exact float64 copy, with the bounds as given.
void restrict_to(std::vector<std::uint8_t>& inside, py::handle given, py::handle lb,
                 py::handle ub) {
  const py::object column = glue::exact_column(given);
  const glue::Column view = glue::column_view(column);
  std::optional<Interval> iv;
  if (view.fast() && (iv = glue::numeric_interval(lb, ub, false))) {
    py::gil_scoped_release release;
    view.visit([&](auto v) { clear_outside(v, *iv, inside); });
    return;
  }
  // Other dtypes and bounds compare as numpy does, with the column on the left.
  py::object np = lib("np");
  py::object mask =
      np.attr("logical_and")(glue::compare(column, lb, Py_GE), glue::compare(column, ub, Py_LT));
  auto flags =
      glue::aligned_array<bool>(np.attr("asarray")(mask, py::arg("dtype") = np.attr("bool_")));
  if (flags.ndim() != 1 || static_cast<std::size_t>(flags.shape(0)) != inside.size()) {
    throw py::value_error("a slice bound must compare with a column element by element");
  }
  const bool* f = flags.data();
  const auto n = flags.shape(0);
  py::gil_scoped_release release;
  clear_unflagged(StridedView<bool>(f, n), inside);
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

// The slice configuration, read before any model call: a mapping of feature names to bounds
// whose "lb" and "ub" are numbers (infinity opens a side; NaN, as numpy compares it, holds no row).
void check_slice_config(py::handle slice_config) {
  if (!glue::has_attr(slice_config, "items")) {
    throw py::type_error(
        "slice_config must be a dict of {feature name: {\"lb\": lower, \"ub\": upper}}; got " +
        std::string(py::repr(slice_config)) + " (" + glue::type_name(slice_config) + ")");
  }
  for (py::handle item : slice_config.attr("items")()) {
    auto [name, bounds] = config_entry(item);
    const std::string where = "slice_config[" + std::string(py::repr(name)) + "]";
    if (!glue::has_attr(bounds, "keys")) {
      throw py::type_error(where + " must be a dict with \"lb\" and \"ub\"; got " +
                           std::string(py::repr(bounds)) + " (" + glue::type_name(bounds) + ")");
    }
    for (const char* side : {"lb", "ub"}) {
      glue::check_slice_bound(bounds[py::str(side)], where + "[\"" + side + "\"]");
    }
  }
}

// Where the names in force come from: the caller's (or an earlier evaluation's), or the defaults
// this call fills.
glue::Names names_in_force(py::handle self) {
  return self.attr("feature_names").is_none() ? glue::Names::kDefaults : glue::Names::kGiven;
}

// The column position of every key of the slice configuration, in its order, found in `names`
// for the columns of `x` (named `x_name`).
std::vector<py::object> config_columns(py::handle slice_config, const py::list& names, py::handle x,
                                       const char* x_name) {
  const glue::FeatureLookup column_of(names, "slice_config", x, x_name);
  std::vector<py::object> positions;
  for (py::handle item : slice_config.attr("items")()) {
    positions.push_back(py::int_(column_of(config_entry(item).first)));
  }
  return positions;
}

py::tuple evaluate(py::handle self, py::handle x_in, py::handle y, py::handle slice_config) {
  py::object np = lib("np");
  check_slice_config(slice_config);
  py::object scoring = glue::score_function(self);
  glue::check_consistent_length({{"x", x_in}, {"y", y}});
  const py::array x = glue::numeric_matrix(x_in, "x");
  // The names are never counted against the columns here: surplus names that no key uses have
  // no effect, and a key beyond the last column fails when that column is taken. A frame's own
  // labels must not contradict them, and every key must be a name, before any model call.
  const py::list names = glue::feature_name_list(x, self.attr("feature_names"));
  glue::check_frame_names({{"x", x_in}}, names, names_in_force(self));
  const std::vector<py::object> positions = config_columns(slice_config, names, x_in, "x");
  py::object estimator = self.attr("estimator");
  const py::array labels =
      glue::checked_labels(y, "y", x.shape(0), glue::label_kind(estimator), estimator);
  // The model sees the caller's own matrix (a frame keeps its column names); its output and the
  // scores are checked before anything is stored.
  py::object scores = glue::model_scores(self, x_in, labels, x.shape(0));
  self.attr("feature_names") = names;
  self.attr("scores") = scores;

  const auto n_rows = static_cast<std::size_t>(x.shape(0));
  std::vector<std::uint8_t> inside(n_rows, 1);
  std::size_t k = 0;
  for (py::handle item : slice_config.attr("items")()) {
    py::object bounds = config_entry(item).second;
    py::object column = glue::matrix_column_object(x, positions.at(k++));
    py::object lb = bounds[py::str("lb")];
    py::object ub = bounds[py::str("ub")];
    restrict_to(inside, column, lb, ub);
  }
  std::vector<Index> rows;
  {
    py::gil_scoped_release release;
    rows = rows_inside(inside);
  }
  if (rows.empty()) {
    // Nothing to predict: no model is asked about zero rows, and no empty mean is taken.
    return py::make_tuple(std::numeric_limits<double>::quiet_NaN(), 0);
  }
  // Rows by position, as the mask counts them: `y[idx]` on a Series with a shuffled index (a
  // train/test split) would pick rows by label, other rows than the slice's.
  py::object idx = glue::index_array(rows);
  py::object take = np.attr("take");
  const auto n = static_cast<py::ssize_t>(rows.size());
  py::object pred = estimator.attr("predict")(take(x_in, idx, py::arg("axis") = 0));
  glue::checked_predictions(pred, n, estimator, glue::label_kind(estimator));
  py::object slice_scores =
      glue::checked_scores(scoring(take(y, idx, py::arg("axis") = 0), pred), n);
  return py::make_tuple(np.attr("mean")(slice_scores), py::int_(rows.size()));
}

py::object evaluate_method(glue::Call& call) {
  return evaluate(call.self(), call["x"], call["y"], call["slice_config"]);
}

py::object manual_fit(glue::Call& call) {
  py::object self = call.self();
  check_slice_config(call["slice_config"]);
  glue::score_function(self);
  // Both data sets are checked before the first evaluation stores anything.
  glue::check_consistent_length({{"train_x", call["train_x"]}, {"train_y", call["train_y"]}});
  glue::check_consistent_length({{"test_x", call["test_x"]}, {"test_y", call["test_y"]}});
  const py::array test_matrix = glue::numeric_matrix(call["test_x"], "test_x");
  py::ssize_t train_rows = 0;
  {
    const py::array train_matrix = glue::numeric_matrix(call["train_x"], "train_x");
    train_rows = train_matrix.shape(0);
    glue::check_same_columns({{"train_x", train_matrix}, {"test_x", test_matrix}});
  }
  // The names and keys are checked against both frames before the first model call.
  const py::list names = glue::feature_name_list(test_matrix, self.attr("feature_names"));
  glue::check_frame_names({{"train_x", call["train_x"]}, {"test_x", call["test_x"]}}, names,
                          names_in_force(self));
  config_columns(call["slice_config"], names, call["test_x"], "test_x");
  // Each evaluation checks its labels again as `y`, but only after the test rows have met the
  // model: a bad label is refused here first, in the argument's own name.
  py::object estimator = self.attr("estimator");
  const glue::LabelKind kind = glue::label_kind(estimator);
  glue::checked_labels(call["train_y"], "train_y", train_rows, kind, estimator);
  glue::checked_labels(call["test_y"], "test_y", test_matrix.shape(0), kind, estimator);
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
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), glue::arg_none("score_config")},
             manual_init);
  cls.method("evaluate", {arg("x"), arg("y"), arg("slice_config")}, evaluate_method);
  cls.method("fit",
             {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("slice_config")},
             manual_fit);
  cls.build();
}

}  // namespace velto::frailscan
