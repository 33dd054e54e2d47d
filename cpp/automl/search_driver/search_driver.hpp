// The search classes `TPE` and `RandomSearch` of velto.automl: one driver over optuna's
// ask-and-tell interface, two samplers.
//
// A search class is built with a search space (`config`: parameter name -> {"Type": "integer",
// "Mapping": allowed values} or {"Type": "continuous", "Range": [low, high], "Wrapper": f}) and a
// trial budget. `fmax(train_func)` runs the trials one after another: it asks the sampler for a
// point, hands `train_func` a new dict with every key of `config` in order, reads the trial's
// (score, seconds) result and tells the sampler, which maximises the score. Afterwards `logs`
// holds one row per trial, `para_names` the parameter columns and `failures` the text of every
// failed trial.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace velto::glue {

namespace py = pybind11;

// The settings of a search class, checked as its constructor and `fmax` check them: the search
// space `config`, the budget `max_runs` (an integer from 0 to the most entries a Python list
// holds) and `random_state` (None or an integer in [0, 2**32)). A TypeError for a type, a
// ValueError for a value, each naming the setting.
void check_search_settings(py::handle config, py::handle max_runs, py::handle random_state);
// `n_jobs`: None or a nonzero integer, as joblib reads it.
void check_n_jobs(py::handle n_jobs);

// Binds the names the driver looks up at call time, in this order: `warnings`, `optuna`, `pd`.
void import_search_libraries(py::module_ m);

// Creates the class `name` in `m` with `__init__` and `fmax`, drawing with the optuna sampler
// class `sampler` ("TPESampler", "RandomSampler"). `takes_n_jobs` adds the `n_jobs` parameter
// (stored only: trials share one estimator copy and MLflow's current run, so they never overlap).
void register_search_class(py::module_ m, const char* name, const char* sampler, bool takes_n_jobs);

}  // namespace velto::glue
