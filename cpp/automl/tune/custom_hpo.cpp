// CustomHPO: the search of Tuner with the caller's splitter and scorer, its runs tagged with the
// caller's model name. It keeps neither the template nor the data, and shows nothing.
#include <string>

#include "automl/tune/tune.hpp"
#include "pyglue/class_builder.hpp"

namespace velto::tune {

namespace {

py::object* custom_trial = nullptr;

// A generator of folds would be used up by the first trial and leave every later one without
// folds; keep its folds as a list. What is not iterable (None, a fold count, a splitter) is kept
// as it is; the error of an __iter__ that raises is the object's own.
py::object reusable_folds(py::object cv) {
  PyObject* it = PyObject_GetIter(cv.ptr());
  if (it == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return cv;
  }
  const bool one_shot = it == cv.ptr();
  Py_DECREF(it);
  if (!one_shot) return cv;
  return py::list(cv);
}

py::object custom_init(Call& call) {
  py::object self = call.self();
  check_search_setup([&](const char* name) { return call[name]; });
  glue::store_arguments(call, {"config"});
  self.attr("estimator") = lib("clone")(call["estimator"]);
  glue::store_arguments(call, {"max_runs", "search_algorithm", "experiment_name"});
  self.attr("cv") = reusable_folds(call["cv"]);
  glue::store_arguments(call, {"scoring", "n_jobs", "experiment_id", "model_name", "random_state"});
  return py::none();
}

py::object custom_tune(Call& call) {
  tune_with(call.self(), call["x"], call["y"], *custom_trial, false);
  return py::none();
}

}  // namespace

void register_custom_hpo(py::module_ m) {
  const std::string module_name = py::str(m.attr("__name__"));
  custom_trial = new py::object(glue::make_method(
      "train_func", "CustomHPO.train_func", module_name,
      {arg("self"), arg("x"), arg("y"), arg("parameters")}, [](Call& call) {
        py::object self = call.self();
        return run_trial(self, call["x"], call["y"], call["parameters"], self.attr("model_name"));
      }));

  py::object cls =
      glue::ClassBuilder(m, "CustomHPO", py::tuple(), py::none())
          .method(
              "__init__",
              {arg("config"), arg("estimator"), arg("max_runs"), arg("search_algorithm", "TPE"),
               arg_none("experiment_name"), arg_none("cv"), arg_none("scoring"), arg("n_jobs", 1),
               arg("experiment_id", 0), arg("model_name", "catboost"), arg("random_state", 0)},
              custom_init)
          .method("summary", {}, [](Call& call) { return summary(call.self()); })
          .method("summary_all", {}, [](Call& call) { return summary_all(call.self()); })
          .method("tune", {arg("x"), arg("y")}, custom_tune)
          .refits({"estimator"})
          .build();
  cls.attr("summary").attr("__doc__") = kSummaryDoc;
  cls.attr("summary_all").attr("__doc__") = kSummaryDoc;
}

}  // namespace velto::tune
