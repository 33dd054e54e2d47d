// velto.automl.tune: cross-validated hyper-parameter search with one MLflow run per trial
// (`Tuner`, `CustomHPO`), the default search spaces of nine model families and the Pareto plot
// of tuning trials.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "pyglue/class_builder.hpp"

namespace velto::tune {

namespace py = pybind11;
using glue::arg;
using glue::arg_none;
using glue::Call;
using glue::lib;

// Binds the nine default search spaces, in their order.
void register_search_spaces(py::module_ m);
// Binds `pareto_plot`.
void register_pareto_plot(py::module_ m);
// Create the classes (and the trial functions they hand to the search classes).
void register_tuner(py::module_ m);
void register_custom_hpo(py::module_ m);

// Shared by both classes.

// The text every summary method carries.
inline constexpr const char* kSummaryDoc =
    "This function summarizes the evaluation results and makes records.";

// Raises ValueError unless `search_algorithm` names one of the two search classes; true for
// "TPE", false for "Random_Search".
bool check_search_algorithm(py::handle search_algorithm);
// The settings both classes hand on, each read by `get(name)` (the constructor's argument or the
// stored attribute): `search_algorithm`, the search class's `config`, `max_runs`, `random_state`
// and `n_jobs`, and MLflow's `experiment_id`. Returns check_search_algorithm's answer.
bool check_search_setup(const std::function<py::object(const char*)>& get);
// `x` is two-dimensional (whatever its columns hold: the estimator reads them) and `y` holds one
// finite label per row of `x`: numbers, or for a classifier (or a tuner of task type
// "Classification") class labels of any type. Nothing is stored or converted.
void check_tuning_data(py::handle self, py::handle x, py::handle y);
// Deletes the results of an earlier tune, so that a failed tune never leaves them beside new data.
void drop_results(py::handle self);
// Builds the search object of `self` (stored in `search_alg`) and runs `fmax(train_func)`.
void run_search(py::handle self, bool tpe, py::handle train_func);
// The body of both classes' `tune`: the search algorithm and the data checked, the data stored
// when `keep_data`, earlier results dropped, the search run with `trial` on (x, y), then the log
// and both summaries stored.
void tune_with(py::handle self, py::handle x, py::handle y, py::handle trial, bool keep_data);
// `functools.partial(trial, self, x, y)`, whose signature is (parameters).
py::object trial_function(py::handle trial, py::handle self, py::handle x, py::handle y);
// One trial: set_params with copies of the values (cloned_parameters), cross-validation timed
// alone, the mean score, one MLflow run tagged "trial_name" = `tag`; returns (score, seconds).
py::object run_trial(py::handle self, py::handle x, py::handle y, py::handle parameters,
                     py::handle tag);
// The bodies of `summary` and `summary_all`.
py::object summary(py::handle self);
py::object summary_all(py::handle self);
// `**mapping` as a new dict of copies (a TypeError naming the argument for a value that is no
// mapping): each value copied as scikit-learn's `clone(value, safe=False)` copies it (an
// estimator unfitted with its parameters, anything else deep-copied), as its searches do before
// they set a value, so that setting and fitting never change the caller's objects and no two
// models share one. Numbers, texts and None are kept as they are.
py::dict cloned_parameters(py::handle mapping, const char* name);

}  // namespace velto::tune
