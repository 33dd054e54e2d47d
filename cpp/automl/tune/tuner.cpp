// Tuner: a search over a task type's scorer and a shuffled k-fold splitter, recorded in the
// process-wide MLflow store "sqlite:///mlruns.db", with the best model returned on request.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "automl/tune/tune.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::tune {

namespace {

// (display name, scikit-learn scorer name), in the order of each task type's table.
using ScorerRows = std::vector<std::pair<const char*, const char*>>;

const ScorerRows kRegressionScorers = {
    {"MSE", "neg_mean_squared_error"},
    {"MAE", "neg_mean_absolute_error"},
    {"RMSE", "neg_root_mean_squared_error"},
    {"R2", "r2"},
};

const ScorerRows kClassificationScorers = {
    {"ACC", "accuracy"},         {"AUC", "roc_auc"},   {"Precision", "precision"},
    {"LogLoss", "neg_log_loss"}, {"Recall", "recall"}, {"F1", "f1"},
};

// Created once at set-up; never freed, like the module's other callables.
py::object* tuner_trial = nullptr;

py::dict scorer_table(const ScorerRows& rows) {
  py::object get_scorer = lib("get_scorer");
  py::dict table;
  for (const auto& [display, name] : rows) table[display] = get_scorer(name);
  return table;
}

py::object splitter(const char* kind, Call& call) {
  return lib(kind)(py::arg("n_splits") = call["cv_fold"],
                   py::arg("random_state") = call["random_state"], py::arg("shuffle") = true);
}

// Whether hashing `value` fails for want of a hash: a value of a type that has none (a list, dict,
// set, array, a class whose __hash__ is None), or a tuple holding one before any item whose hash
// fails otherwise. Any other hash is taken, and the error of a __hash__ that raises is the
// object's own and propagates.
bool unhashable(py::handle value) {
  PyTypeObject* type = Py_TYPE(value.ptr());
  if (type->tp_hash == PyObject_HashNotImplemented) return true;
  if (PyTuple_Check(value.ptr()) && type->tp_hash == PyTuple_Type.tp_hash) {
    // A tuple's hash is its items' hashes, taken in order.
    if (Py_EnterRecursiveCall(" while hashing scoring_metric") != 0) throw py::error_already_set();
    bool found = false;
    try {
      for (py::handle item : py::reinterpret_borrow<py::tuple>(value)) {
        if (unhashable(item)) {
          found = true;
          break;
        }
      }
    } catch (...) {
      Py_LeaveRecursiveCall();
      throw;
    }
    Py_LeaveRecursiveCall();
    return found;
  }
  if (PyObject_Hash(value.ptr()) == -1) throw py::error_already_set();
  return false;
}

// The scorer table's display name, looked up as a key: a value that cannot be hashed for want of a
// hash (a list, or a tuple holding one) is no display name, a TypeError naming the setting rather
// than Python's "unhashable type"; the error of a __hash__ that raises is the object's own.
void check_scoring_metric(py::handle metric, py::handle task_type) {
  if (!unhashable(metric)) return;
  throw py::type_error("scoring_metric must be None or a display name of the " +
                       std::string(py::str(task_type)) + " scorer table; got " +
                       glue::type_name(metric));
}

// A name that is not a key of the task type's table is the KeyError of the lookup, saying which
// names the table has. The table is keyed by its own display names only: a scikit-learn scorer
// name such as "roc_auc" is named as the scorer behind its display name, and goes to CustomHPO,
// which takes any scikit-learn scorer.
void check_metric_in_table(py::handle metric, py::handle table, const ScorerRows& rows,
                           py::handle task_type) {
  if (glue::contains(table, metric)) return;
  std::string names;
  std::string behind;
  for (const auto& [display, name] : rows) {
    names += std::string(names.empty() ? "" : ", ") + "'" + display + "'";
    if (py::isinstance<py::str>(metric) && std::string(py::str(metric)) == name) behind = display;
  }
  std::string message = "scoring_metric " + std::string(py::repr(metric)) +
                        " is not a metric of task_type " + std::string(py::repr(task_type)) +
                        "; its names are " + names + " (matched exactly, case included)";
  if (!behind.empty()) {
    message += "; " + std::string(py::repr(metric)) + " is the scikit-learn scorer of '" + behind +
               "' (CustomHPO takes scikit-learn scorer names as scoring)";
  }
  throw py::key_error(message);
}

py::object init(Call& call) {
  py::object self = call.self();
  check_search_setup([&](const char* name) { return call[name]; });
  glue::int_setting(call["cv_fold"], "cv_fold", 2, std::numeric_limits<long long>::max());
  glue::store_arguments(call, {"config"});
  self.attr("initial_estimator") = call["estimator"];
  self.attr("estimator") = lib("clone")(call["estimator"]);
  glue::store_arguments(call, {"max_runs", "search_algorithm", "task_type"});
  lib("mlflow").attr("set_tracking_uri")("sqlite:///mlruns.db");

  py::object task_type = call["task_type"];
  py::object table;
  const ScorerRows* rows = nullptr;
  if (glue::equals_text(task_type, "Regression")) {
    rows = &kRegressionScorers;
    table = scorer_table(*rows);
    self.attr("cv") = splitter("KFold", call);
  } else if (glue::equals_text(task_type, "Classification")) {
    rows = &kClassificationScorers;
    table = scorer_table(*rows);
    self.attr("cv") = splitter("StratifiedKFold", call);
  }
  if (!table) {
    // No table for an unknown task type: the scorer cannot be resolved.
    PyErr_Format(PyExc_AttributeError,
                 "'%s' object has no attribute 'scoring' (task_type %R is neither 'Regression' "
                 "nor 'Classification')",
                 Py_TYPE(self.ptr())->tp_name, task_type.ptr());
    throw py::error_already_set();
  }
  py::object metric = call["scoring_metric"];
  if (metric.is_none()) {
    py::object first = py::iter(table).attr("__next__")();
    self.attr("scoring_metric") = first;
    self.attr("scoring") = table[first];
  } else {
    check_scoring_metric(metric, task_type);
    check_metric_in_table(metric, table, *rows, task_type);
    self.attr("scoring") = table[metric];
    self.attr("scoring_metric") = metric;
  }
  glue::store_arguments(call, {"n_jobs", "experiment_id", "random_state"});
  return py::none();
}

// The trial table as users read it: best first, the score under the metric's name and with its
// sign, so that error metrics show as positive errors.
void display_trials(py::handle self) {
  py::object metric = self.attr("scoring_metric");
  py::dict names;
  names["Score"] = metric;
  py::object shown = self.attr("logs")
                         .attr("sort_values")("Score", py::arg("ascending") = false)
                         .attr("rename")(py::arg("columns") = names);
  py::object column = shown[metric];
  shown[metric] = column * self.attr("scoring").attr("_sign");
  lib("display")(shown);
}

py::object tune(Call& call) {
  py::object self = call.self();
  tune_with(self, call["x"], call["y"], *tuner_trial, true);
  display_trials(self);
  return py::none();
}

py::object get_best_model(Call& call) {
  py::object self = call.self();
  py::object best = glue::fitted_attr(self, "best_params_", "get_best_model", "tune");
  if (glue::truthy(call["refit"])) return self.attr("refit_tuned")(best);
  py::object model = lib("clone")(self.attr("initial_estimator"));
  return model.attr("set_params")(**cloned_parameters(self.attr("best_params_"), "best_params_"));
}

py::object refit_tuned(Call& call) {
  py::object self = call.self();
  py::object model =
      lib("clone")(self.attr("initial_estimator"))
          .attr("set_params")(**cloned_parameters(call["best_params"], "best_params"));
  model.attr("fit")(glue::fitted_attr(self, "x", "refit_tuned", "tune"), self.attr("y"));
  return model;
}

}  // namespace

void register_tuner(py::module_ m) {
  const std::string module_name = py::str(m.attr("__name__"));
  tuner_trial = new py::object(
      glue::make_method("train_func", "Tuner.train_func", module_name,
                        {arg("self"), arg("x"), arg("y"), arg("parameters")}, [](Call& call) {
                          return run_trial(call.self(), call["x"], call["y"], call["parameters"],
                                           py::str("tuning_model"));
                        }));

  py::object cls =
      glue::ClassBuilder(m, "Tuner", py::tuple(), py::none())
          .method("__init__",
                  {arg("config"), arg("estimator"), arg("max_runs"), arg("search_algorithm", "TPE"),
                   arg("task_type", "Regression"), arg_none("scoring_metric"), arg("cv_fold", 5),
                   arg("n_jobs", 1), arg("experiment_id", 0), arg("random_state", 0)},
                  init)
          .method("summary", {},
                  [](Call& call) {
                    glue::fitted_attr(call.self(), "logs", "summary", "tune");
                    return summary(call.self());
                  })
          .method("summary_all", {},
                  [](Call& call) {
                    glue::fitted_attr(call.self(), "logs", "summary_all", "tune");
                    return summary_all(call.self());
                  })
          .method("tune", {arg("x"), arg("y")}, tune)
          .method("get_best_model", {arg("refit", false)}, get_best_model)
          .method("refit_tuned", {arg("best_params")}, refit_tuned)
          .refits({"estimator"})
          .build();
  cls.attr("summary").attr("__doc__") = kSummaryDoc;
  cls.attr("summary_all").attr("__doc__") = kSummaryDoc;
}

}  // namespace velto::tune
