// What Tuner and CustomHPO share: the checks before a search, the trial function, the search run
// and the two summaries of the trial log.
#include <string>

#include "automl/search_driver/search_driver.hpp"
#include "automl/tune/tune.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/estimator_kinds.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::tune {

using glue::type_name;
using glue::with_context;

bool check_search_algorithm(py::handle search_algorithm) {
  if (py::isinstance<py::str>(search_algorithm)) {
    const std::string name = py::str(search_algorithm);
    if (name == "TPE") return true;
    if (name == "Random_Search") return false;
  }
  throw py::value_error("Unknown search_algorithm " + std::string(py::repr(search_algorithm)) +
                        "; expected 'TPE' or 'Random_Search'.");
}

bool check_search_setup(const std::function<py::object(const char*)>& get) {
  const bool tpe = check_search_algorithm(get("search_algorithm"));
  glue::check_search_settings(get("config"), get("max_runs"), get("random_state"));
  glue::check_n_jobs(get("n_jobs"));
  // MLflow takes an experiment by its id, given as text or a Python integer (or None: the
  // default); it refuses numpy integers.
  py::object experiment = get("experiment_id");
  if (PyBool_Check(experiment.ptr()) || !(PyLong_Check(experiment.ptr()) || experiment.is_none() ||
                                          py::isinstance<py::str>(experiment))) {
    throw py::type_error(
        "experiment_id must be an MLflow experiment id (an integer or text); got " +
        std::string(py::repr(experiment)) + " (" + glue::type_name(experiment) + ")");
  }
  return tpe;
}

namespace {

// The rows of the tuning features, which must be two-dimensional. Nothing else is read of them:
// scikit-learn's cross-validation and the estimator take them as they are (frames with text,
// category and date columns for a pipeline that encodes them, sparse matrices), and what the
// estimator cannot take fails its trials with its own error. The shape is the data's own
// (arrays, frames, sparse matrices), or numpy's reading of a list of rows.
py::ssize_t feature_rows(py::handle x) {
  py::object shape = glue::attr_or(x, "shape", py::none());
  if (!py::isinstance<py::tuple>(shape)) shape = lib("np").attr("shape")(x);
  const auto dims = py::reinterpret_borrow<py::tuple>(shape);
  if (dims.size() != 2) {
    throw py::type_error("x must be two-dimensional, one row per sample; got " + type_name(x) +
                         " of " + std::to_string(dims.size()) + " dimension" +
                         (dims.size() == 1 ? "" : "s") + ", shape " + std::string(py::str(dims)));
  }
  PyObject* rows = dims[0].ptr();
  if (!PyIndex_Check(rows)) return glue::sample_count(x, "x");
  const Py_ssize_t n = PyNumber_AsSsize_t(rows, PyExc_OverflowError);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  return n;
}

}  // namespace

void check_tuning_data(py::handle self, py::handle x, py::handle y) {
  const py::ssize_t rows = feature_rows(x);
  glue::check_consistent_counts({{"x", rows}, {"y", glue::sample_count(y, "y")}});
  // No estimator can be cross-validated on no rows: refused before the first trial is recorded.
  if (rows == 0) throw py::value_error("x must hold at least one row; got 0 rows");
  // One label per row: the estimator's fit takes y of shape (n,) or (n, 1), nothing deeper.
  if (py::int_(lib("np").attr("ndim")(y)).cast<long>() > 2) {
    throw py::value_error("y must hold one label per row, of shape (n,) or (n, 1); got shape " +
                          std::string(py::str(lib("np").attr("shape")(y))));
  }
  // The labels of a classifier are class labels, text included; everything else needs numbers.
  const bool classification =
      glue::equals_text(glue::attr_or(self, "task_type", py::none()), "Classification");
  glue::checked_labels(
      y, "y", rows,
      classification ? glue::LabelKind::kClasses : glue::label_kind(self.attr("estimator")));
}

void drop_results(py::handle self) {
  // Only the instance's own results: a class attribute of a subclass is not a result.
  py::object own = glue::attr_or(self, "__dict__", py::none());
  if (own.is_none()) return;
  for (const char* name : {"logs", "best_index_", "best_params_", "best_score_", "best_params_all",
                           "best_score_all"}) {
    if (glue::contains(own, py::str(name))) py::delattr(self, name);
  }
}

void run_search(py::handle self, bool tpe, py::handle train_func) {
  py::object search;
  if (tpe) {
    search = lib("TPE")(
        py::arg("config") = self.attr("config"), py::arg("max_runs") = self.attr("max_runs"),
        py::arg("random_state") = self.attr("random_state"), py::arg("verbose") = false);
  } else {
    search = lib("RandomSearch")(
        py::arg("config") = self.attr("config"), py::arg("max_runs") = self.attr("max_runs"),
        py::arg("n_jobs") = self.attr("n_jobs"),
        py::arg("random_state") = self.attr("random_state"), py::arg("verbose") = false);
  }
  self.attr("search_alg") = search;
  search.attr("fmax")(train_func);
}

void tune_with(py::handle self, py::handle x, py::handle y, py::handle trial, bool keep_data) {
  // The stored settings may have been replaced since construction: check them again.
  const bool tpe = check_search_setup([&](const char* name) { return self.attr(name); });
  check_tuning_data(self, x, y);
  if (keep_data) {
    self.attr("x") = x;
    self.attr("y") = y;
  }
  drop_results(self);
  run_search(self, tpe, trial_function(trial, self, x, y));
  self.attr("logs") = self.attr("search_alg").attr("logs");
  self.attr("summary")();
  self.attr("summary_all")();
}

py::object trial_function(py::handle trial, py::handle self, py::handle x, py::handle y) {
  // A partial (not a closure in C++) keeps the tuner and its data where the garbage collector
  // sees them.
  return py::module_::import("functools").attr("partial")(trial, self, x, y);
}

namespace {

// `**mapping` as a dict, or a TypeError naming the argument.
py::dict keyword_arguments(py::handle mapping, const char* name) {
  if (PyDict_CheckExact(mapping.ptr())) return py::reinterpret_borrow<py::dict>(mapping);
  if (!PyMapping_Check(mapping.ptr()) || !glue::has_attr(mapping, "keys")) {
    throw py::type_error(std::string(name) +
                         " must be a mapping from parameter name to value; got " +
                         type_name(mapping));
  }
  py::dict out;
  if (PyDict_Merge(out.ptr(), mapping.ptr(), 1) != 0) throw py::error_already_set();
  return out;
}

// A value that no estimator can change and that a copy would only repeat.
bool immutable_scalar(py::handle value) {
  PyObject* v = value.ptr();
  return v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
         PyUnicode_CheckExact(v);
}

}  // namespace

py::dict cloned_parameters(py::handle mapping, const char* name) {
  py::object clone = lib("clone");
  py::dict out;
  // The items are read first: a copy runs the caller's code, which must not meet a dict that is
  // being iterated.
  const py::list items =
      py::reinterpret_steal<py::list>(PyDict_Items(keyword_arguments(mapping, name).ptr()));
  if (!items) throw py::error_already_set();
  for (py::handle item : items) {
    py::object value = item[py::int_(1)];
    out[item[py::int_(0)]] =
        immutable_scalar(value) ? value : clone(value, py::arg("safe") = false);
  }
  return out;
}

py::object run_trial(py::handle self, py::handle x, py::handle y, py::handle parameters,
                     py::handle tag) {
  py::object estimator = self.attr("estimator");
  estimator.attr("set_params")(**cloned_parameters(parameters, "parameters"));
  py::object clock = lib("time").attr("time");
  py::object start = clock();
  py::object scores = lib("cross_val_score")(estimator, x, y, py::arg("cv") = self.attr("cv"),
                                             py::arg("scoring") = self.attr("scoring"));
  py::object end = clock();
  py::object seconds = end - start;
  py::object score = lib("np").attr("mean")(scores);
  py::object mlflow = lib("mlflow");
  with_context(mlflow.attr("start_run")(py::arg("experiment_id") = self.attr("experiment_id"),
                                        py::arg("run_name") = "tune"),
               [&] {
                 py::dict metrics;
                 metrics["score"] = score;
                 mlflow.attr("log_metrics")(metrics);
                 mlflow.attr("set_tag")("trial_name", tag);
               });
  return py::make_tuple(score, seconds);
}

namespace {

// Every parameter column of the log, read once: (names, values by row position).
struct ParameterColumns {
  py::list names;
  py::list values;
};

ParameterColumns parameter_columns(py::handle logs, py::handle para_names) {
  py::object table = logs[para_names];
  py::object columns = table.attr("columns");
  py::object iloc = table.attr("iloc");
  ParameterColumns out;
  const auto count = py::len(columns);
  for (std::size_t j = 0; j < count; ++j) {
    out.names.append(columns[py::int_(j)]);
    out.values.append(glue::matrix_column_object(iloc, py::int_(j)).attr("to_numpy")());
  }
  return out;
}

py::dict row_parameters(const ParameterColumns& columns, py::handle position) {
  py::dict row;
  const auto count = py::len(columns.names);
  for (std::size_t j = 0; j < count; ++j) {
    row[columns.names[j]] = columns.values[j][position];
  }
  return row;
}

// A table without a single score would make idxmax fail with a message about NaN; say why
// instead.
void check_some_score(py::handle self, py::handle logs, py::handle score) {
  const auto rows = py::len(logs);
  if (rows == 0) throw py::value_error("the search ran no trial");
  if (glue::truthy(score.attr("notna")().attr("any")())) return;
  std::string first = "score is NaN";
  py::object label = logs.attr("index")[py::int_(0)];
  py::object failures = glue::attr_or(self.attr("search_alg"), "failures", py::none());
  if (!failures.is_none() && py::len(failures) > 0) {
    py::object item = py::iter(failures.attr("items")()).attr("__next__")();
    label = item[py::int_(0)];
    first = py::str(item[py::int_(1)]);
  }
  throw py::value_error("all " + std::to_string(rows) + " trial" + (rows == 1 ? "" : "s") +
                        " failed; first failure (trial " + std::string(py::str(label)) +
                        "): " + first);
}

}  // namespace

py::object summary(py::handle self) {
  py::object logs = self.attr("logs");
  py::object score = logs["Score"];
  check_some_score(self, logs, score);
  py::object best = score.attr("idxmax")();
  self.attr("best_index_") = best;
  const ParameterColumns columns =
      parameter_columns(logs, self.attr("search_alg").attr("para_names"));
  self.attr("best_params_") = row_parameters(columns, best);
  self.attr("best_score_") = score.attr("to_numpy")()[best];
  return py::none();
}

py::object summary_all(py::handle self) {
  py::object logs = self.attr("logs");
  py::list labels(logs.attr("index"));
  py::dict params_all;
  py::dict score_all;
  self.attr("best_params_all") = params_all;
  self.attr("best_score_all") = score_all;
  const ParameterColumns columns =
      parameter_columns(logs, self.attr("search_alg").attr("para_names"));
  py::object scores = logs["Score"].attr("to_numpy")();
  for (py::handle label : labels) {
    params_all[label] = row_parameters(columns, label);
    score_all[label] = scores[label];
  }
  return py::none();
}

}  // namespace velto::tune
