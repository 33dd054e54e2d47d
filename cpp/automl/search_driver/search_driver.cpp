#include "automl/search_driver/search_driver.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

std::string show(py::handle obj) { return py::repr(obj); }

// One entry of the search space, checked.
struct Entry {
  py::object name;
  bool integer = false;
  py::object mapping;  // integer: the allowed values
  py::ssize_t size = 0;
  double low = 0.0;  // continuous: the range the sampler draws from
  double high = 0.0;
  py::object wrapper;  // continuous: applied to the drawn value
};

[[noreturn]] void bad_entry(py::handle key, const std::string& what) {
  throw py::value_error("config[" + show(key) + "] " + what);
}

py::object entry_item(py::handle entry, py::handle key, const char* item) {
  py::object value =
      py::reinterpret_steal<py::object>(PyObject_GetItem(entry.ptr(), py::str(item).ptr()));
  if (!value) {
    PyErr_Clear();
    bad_entry(key, std::string("needs the key \"") + item + "\"");
  }
  return value;
}

double finite_number(py::handle value, py::handle key) {
  if (PyBool_Check(value.ptr()))
    bad_entry(key, "has a \"Range\" of booleans; expected two numbers");
  PyObject* f = PyNumber_Float(value.ptr());
  if (f == nullptr) {
    PyErr_Clear();
    bad_entry(key, "has a \"Range\" end " + show(value) + "; expected a number");
  }
  const double d = PyFloat_AS_DOUBLE(f);
  Py_DECREF(f);
  if (!std::isfinite(d))
    bad_entry(key, "has a \"Range\" end " + show(value) + "; expected a finite number");
  return d;
}

std::vector<Entry> checked_space(py::handle config) {
  if (!PyMapping_Check(config.ptr()) || !has_attr(config, "keys")) {
    throw py::type_error("config must be a dict from parameter name to search entry; got " +
                         type_name(config));
  }
  std::vector<Entry> entries;
  for (py::handle key : py::iter(config.attr("keys")())) {
    if (!PyUnicode_Check(key.ptr())) {
      throw py::value_error("config keys must be parameter names (text); got " + show(key));
    }
    const std::string name = py::str(key);
    if (name == "Score" || name == "Time") {
      bad_entry(key,
                "clashes with the trial log's own \"" + name + "\" column; rename the parameter");
    }
    py::object entry = config[key];
    if (!PyMapping_Check(entry.ptr()) || PyUnicode_Check(entry.ptr())) {
      bad_entry(key, "must be a dict with a \"Type\"; got " + type_name(entry));
    }
    Entry e;
    e.name = py::reinterpret_borrow<py::object>(key);
    py::object kind = entry_item(entry, key, "Type");
    if (equals_text(kind, "integer")) {
      e.integer = true;
      e.mapping = entry_item(entry, key, "Mapping");
      const py::ssize_t size = length_if_sized(e.mapping);
      if (size < 0) {
        bad_entry(key, "has a \"Mapping\" of type " + type_name(e.mapping) +
                           "; expected a non-empty list or array of values");
      }
      if (size == 0) bad_entry(key, "has an empty \"Mapping\"; expected at least one value");
      e.size = size;
    } else if (equals_text(kind, "continuous")) {
      py::object range = entry_item(entry, key, "Range");
      if (length_if_sized(range) != 2) {
        bad_entry(key, "has the \"Range\" " + show(range) + "; expected [low, high]");
      }
      e.low = finite_number(range[py::int_(0)], key);
      e.high = finite_number(range[py::int_(1)], key);
      if (!(e.low <= e.high))
        bad_entry(key, "has the \"Range\" " + show(range) + "; low must not exceed high");
      e.wrapper = entry_item(entry, key, "Wrapper");
      if (!PyCallable_Check(e.wrapper.ptr())) {
        bad_entry(key,
                  "has a \"Wrapper\" of type " + type_name(e.wrapper) + "; expected a function");
      }
    } else {
      bad_entry(key, "has the \"Type\" " + show(kind) + "; expected \"integer\" or \"continuous\"");
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// A whole-valued draw from an integer grid goes to the estimator as a Python int: float grids
// (np.linspace) would otherwise hand n_estimators=100.0 to models that reject it.
py::object as_handover(py::object value, py::handle np_bool, py::handle np_integer,
                       py::handle np_floating) {
  PyObject* v = value.ptr();
  if (PyLong_CheckExact(v) || PyBool_Check(v) || py::isinstance(value, np_bool)) {
    return value;
  }
  PyObject* whole = nullptr;
  if (PyLong_Check(v) || py::isinstance(value, np_integer)) {
    whole = PyNumber_Index(v);
  } else if (PyFloat_Check(v) || py::isinstance(value, np_floating)) {
    const double d = py::float_(value);
    if (!(std::isfinite(d) && d == std::floor(d))) return value;
    whole = PyLong_FromDouble(d);
  } else {
    return value;
  }
  if (whole == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(whole);
}

// `warnings.catch_warnings(record=True)` with the "always" filter, left on every path.
class RecordedWarnings {
 public:
  explicit RecordedWarnings(py::handle warnings)
      : context_(warnings.attr("catch_warnings")(py::arg("record") = true)) {
    log_ = context_.attr("__enter__")();
    try {
      warnings.attr("simplefilter")("always");
    } catch (...) {
      leave();
      throw;
    }
  }
  ~RecordedWarnings() {
    if (!left_) {
      try {
        leave();
      } catch (...) {
      }
    }
  }
  void leave() {
    left_ = true;
    context_.attr("__exit__")(py::none(), py::none(), py::none());
  }
  // "Category: message" of the first warning that tells why a cross-validated score is NaN.
  std::string failure_text() const {
    for (py::handle w : log_) {
      py::object category = w.attr("category");
      const std::string name = py::str(category.attr("__name__"));
      const std::string message = py::str(w.attr("message"));
      if (name == "FitFailedWarning" || message.rfind("Scoring failed", 0) == 0) {
        return name + ": " + message;
      }
    }
    return std::string();
  }

 private:
  py::object context_;
  py::object log_;
  bool left_ = false;
};

// optuna's logger at WARNING at least while the search runs, then as it was.
class QuietOptuna {
 public:
  explicit QuietOptuna(py::handle optuna) : logging_(optuna.attr("logging")) {
    old_ = logging_.attr("get_verbosity")();
    py::object warning = logging_.attr("WARNING");
    if (holds(old_, Py_LT, warning)) {
      logging_.attr("set_verbosity")(warning);
      changed_ = true;
    }
  }
  ~QuietOptuna() {
    if (!changed_) return;
    try {
      logging_.attr("set_verbosity")(old_);
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("restoring optuna's log level");
    }
  }

 private:
  py::object logging_;
  py::object old_;
  bool changed_ = false;
};

// The budget as a count of trials: the log keeps one entry per trial in a Python list, which holds
// at most PY_SSIZE_T_MAX / sizeof(PyObject*) items. optuna's seed: numpy's RandomState takes None
// or an integer in [0, 2**32).
py::ssize_t checked_max_runs(py::handle max_runs) {
  constexpr long long kMostRuns = PY_SSIZE_T_MAX / sizeof(PyObject*);
  return static_cast<py::ssize_t>(int_setting(max_runs, "max_runs", 0, kMostRuns));
}

void check_random_state(py::handle seed) {
  if (!seed.is_none()) int_setting(seed, "random_state", 0, (1LL << 32) - 1);
}

// The constructor stores every argument, in parameter order, once the settings are checked.
Body init(std::vector<std::string> names) {
  return [names = std::move(names)](Call& call) -> py::object {
    check_search_settings(call["config"], call["max_runs"], call["random_state"]);
    if (call.has("n_jobs")) check_n_jobs(call["n_jobs"]);
    store_arguments(call, names);
    return py::none();
  };
}

// Element `position` of a trial result (score, seconds), read as a number. A result that is not
// such a pair, or an element that is not a number, is a TypeError naming train_func.
double trial_value(py::handle result, int position, const char* what) {
  py::object item =
      py::reinterpret_steal<py::object>(PyObject_GetItem(result.ptr(), py::int_(position).ptr()));
  if (!item) {
    PyErr_Clear();
    throw py::type_error("train_func must return a pair (score, seconds); got " +
                         type_name(result) + " " + show(result));
  }
  const std::string name = std::string("the ") + what + " returned by train_func";
  return float_value(item, name.c_str());
}

struct TrialLog {
  std::vector<py::list> values;  // one list per parameter
  std::vector<double> score;
  std::vector<double> seconds;
  py::dict failures;
};

// True for a real number or truth value (Python's or numpy's): what pandas keeps as it is in a
// numeric column.
bool real_number(py::handle value, py::handle numpy_real_types) {
  PyObject* v = value.ptr();
  if (PyBool_Check(v) || PyLong_Check(v) || PyFloat_Check(v)) return true;
  return py::isinstance(value, numpy_real_types);
}

// One parameter column of the log, holding each value as the trial used it: a column of real
// numbers is left to pandas (which keeps their numpy type); a column with None, text or any other
// object is an object column, so that pandas never turns None into NaN.
py::object log_column(py::handle pd, const py::list& values, py::handle numpy_real_types) {
  for (py::handle value : values) {
    if (!real_number(value, numpy_real_types)) {
      return pd.attr("Series")(values, py::arg("dtype") = "object");
    }
  }
  return values;
}

void store_log(py::handle self, const std::vector<Entry>& entries, TrialLog& log) {
  py::object pd = lib("pd");
  py::module_ numpy = py::module_::import("numpy");
  const py::tuple numpy_real_types =
      py::make_tuple(numpy.attr("integer"), numpy.attr("floating"), numpy.attr("bool_"));
  py::dict columns;
  py::list names;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    columns[entries[j].name] = log_column(pd, log.values[j], numpy_real_types);
    names.append(entries[j].name);
  }
  auto to_array = [](const std::vector<double>& v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
  };
  columns["Score"] = to_array(log.score);
  columns["Time"] = to_array(log.seconds);
  self.attr("logs") = pd.attr("DataFrame")(columns);
  self.attr("para_names") = names;
  self.attr("failures") = log.failures;
}

// A search's checked settings and what its trials are drawn and handed over with.
struct Search {
  py::ssize_t max_runs = 0;
  std::vector<Entry> entries;
  bool verbose = false;
  py::object optuna;
  py::object warnings;
  py::object np_bool, np_integer, np_floating;  // the types a drawn value is handed over as
  py::dict distributions;                       // optuna's distribution of each entry
};

Search checked_search(py::handle self, py::handle train_func, bool takes_n_jobs) {
  if (!PyCallable_Check(train_func.ptr())) {
    throw py::type_error("train_func must be callable; got " + type_name(train_func));
  }
  Search s;
  // The stored settings may have been replaced since construction: check them again.
  s.max_runs = checked_max_runs(self.attr("max_runs"));
  check_random_state(self.attr("random_state"));
  if (takes_n_jobs) check_n_jobs(self.attr("n_jobs"));
  s.entries = checked_space(self.attr("config"));
  s.verbose = truthy(self.attr("verbose"));

  s.optuna = lib("optuna");
  s.warnings = lib("warnings");
  py::module_ numpy = py::module_::import("numpy");
  s.np_bool = numpy.attr("bool_");
  s.np_integer = numpy.attr("integer");
  s.np_floating = numpy.attr("floating");
  py::object dist = s.optuna.attr("distributions");
  for (const Entry& e : s.entries) {
    s.distributions[e.name] = e.integer ? dist.attr("IntDistribution")(0, e.size - 1)
                                        : dist.attr("FloatDistribution")(e.low, e.high);
  }
  return s;
}

// The parameters train_func is called with: each drawn value as the search space gives it.
py::dict trial_parameters(py::handle trial, const Search& s) {
  py::object drawn = trial.attr("params");
  py::dict parameters;
  for (const Entry& e : s.entries) {
    py::object raw = drawn[e.name];
    parameters[e.name] = e.integer
                             ? as_handover(e.mapping[raw], s.np_bool, s.np_integer, s.np_floating)
                             : e.wrapper(raw);
  }
  return parameters;
}

// One trial's score and seconds, or why it failed (then the score is NaN).
struct TrialOutcome {
  double score = std::nan("");
  double seconds = std::nan("");
  std::string failure;

  bool failed() const { return !failure.empty() || std::isnan(score); }
};

// Calls train_func while recording warnings: a warning tells why a NaN score failed.
TrialOutcome run_trial(py::handle train_func, py::handle parameters, py::handle warnings) {
  TrialOutcome out;
  py::object result;
  RecordedWarnings recorded(warnings);
  try {
    result = train_func(parameters);
  } catch (py::error_already_set& e) {
    // Exceptions fail this trial; KeyboardInterrupt and other BaseExceptions end the search.
    if (!e.matches(PyExc_Exception)) throw;
    out.failure = type_name(e.value()) + ": " + std::string(py::str(e.value()));
  }
  recorded.leave();
  if (out.failure.empty()) {
    out.score = trial_value(result, 0, "score");
    out.seconds = trial_value(result, 1, "seconds");
    if (std::isnan(out.score)) out.failure = recorded.failure_text();
  }
  return out;
}

void log_trial(TrialLog& log, const Search& s, const py::dict& parameters, const TrialOutcome& t) {
  for (std::size_t j = 0; j < s.entries.size(); ++j)
    log.values[j].append(parameters[s.entries[j].name]);
  const auto row = static_cast<py::ssize_t>(log.score.size());
  log.score.push_back(t.score);
  log.seconds.push_back(t.seconds);
  if (!t.failure.empty()) log.failures[py::int_(row)] = t.failure;
  if (s.verbose) {
    py::print(
        "trial", row,
        t.failed() ? std::string("failed") : "score " + std::string(py::repr(py::float_(t.score))),
        parameters);
  }
}

// Asks the study for max_runs trials, runs each and tells the study its score or its failure.
void run_study(py::handle self, const Search& s, py::handle train_func, const char* sampler_name,
               TrialLog& log) {
  py::object optuna = s.optuna;
  QuietOptuna quiet(optuna);
  py::object sampler =
      optuna.attr("samplers").attr(sampler_name)(py::arg("seed") = self.attr("random_state"));
  py::object study =
      optuna.attr("create_study")(py::arg("direction") = "maximize", py::arg("sampler") = sampler);
  py::object failed_state = optuna.attr("trial").attr("TrialState").attr("FAIL");
  py::object ask = study.attr("ask");
  py::object tell = study.attr("tell");
  for (py::ssize_t i = 0; i < s.max_runs; ++i) {
    py::object trial = ask(s.distributions);
    const py::dict parameters = trial_parameters(trial, s);
    const TrialOutcome t = run_trial(train_func, parameters, s.warnings);
    if (t.failed()) {
      tell(trial, py::arg("state") = failed_state);
    } else {
      tell(trial, t.score);
    }
    log_trial(log, s, parameters, t);
  }
}

// The log is stored once every trial has run. A search that is stopped (an error out of the
// trial function, Ctrl-C) stores nothing: like every failed call, it leaves the search object as
// it was, and the trials it ran are lost with it.
py::object fmax(Call& call, const char* sampler_name, bool takes_n_jobs) {
  py::object self = call.self();
  py::object train_func = call["train_func"];
  const Search s = checked_search(self, train_func, takes_n_jobs);
  TrialLog log;
  log.values.resize(s.entries.size());
  run_study(self, s, train_func, sampler_name, log);
  store_log(self, s.entries, log);
  return py::none();
}

}  // namespace

void check_search_settings(py::handle config, py::handle max_runs, py::handle random_state) {
  checked_max_runs(max_runs);
  check_random_state(random_state);
  checked_space(config);
}

void check_n_jobs(py::handle n_jobs) {
  if (n_jobs.is_none()) return;
  // A job count is a C int in joblib and in the libraries it drives.
  const long long count = int_setting(n_jobs, "n_jobs", std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max());
  if (count == 0) {
    throw py::value_error(
        "n_jobs must not be 0: None or 1 runs one job, -1 as many as there are processors");
  }
}

void import_search_libraries(py::module_ m) {
  m.attr("warnings") = py::module_::import("warnings");
  m.attr("optuna") = py::module_::import("optuna");
  m.attr("pd") = py::module_::import("pandas");
}

void register_search_class(py::module_ m, const char* name, const char* sampler,
                           bool takes_n_jobs) {
  std::vector<Param> params = {arg("config"), arg("max_runs")};
  if (takes_n_jobs) params.push_back(arg("n_jobs", 1));
  params.push_back(arg_none("random_state"));
  params.push_back(arg("verbose", false));
  std::vector<std::string> names;
  for (const Param& p : params) names.push_back(p.name);
  ClassBuilder(m, name, py::tuple(), py::none())
      .method("__init__", std::move(params), init(std::move(names)))
      .method("fmax", {arg("train_func")},
              [sampler, takes_n_jobs](Call& call) { return fmax(call, sampler, takes_n_jobs); })
      .build();
}

}  // namespace velto::glue
