// Reliability, the front end that runs the conformal method matching a model's kind, and
// ReliabilityComp, which runs one Reliability per model and compares their coverage and width.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnoser/trustband/trustband.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/estimator_kinds.hpp"
#include "pyglue/fitted_state.hpp"

namespace velto::trustband {

namespace {

const char* const kDataNames[] = {"train_x", "train_y", "test_x", "test_y", "calib_x", "calib_y"};

// A list (exactly the list type) becomes a numpy array of its elements; anything else is kept.
py::object stored_feature_names(py::handle names) {
  if (PyList_CheckExact(names.ptr())) return lib("np").attr("array")(names);
  return py::reinterpret_borrow<py::object>(names);
}

// The settings both front ends store, in this order (a list of feature names becomes an array),
// then `extra`.
py::object store_settings(Call& call, std::vector<std::string> extra = {}) {
  call["feature_names"] = stored_feature_names(call["feature_names"]);
  std::vector<std::string> names{"estimator", "alpha", "depth", "feature_names",
                                 "truncated_columns_dict"};
  names.insert(names.end(), extra.begin(), extra.end());
  glue::store_arguments(call, names);
  return py::none();
}

enum class Kind { Regressor, Classifier, Neither };

Kind kind_of(py::handle estimator) {
  if (glue::is_regressor(estimator)) return Kind::Regressor;
  if (glue::is_classifier(estimator)) return Kind::Classifier;
  return Kind::Neither;
}

struct Data {
  py::object train_x, train_y, test_x, test_y, calib_x, calib_y;
};

Data data_of(Call& call) {
  return {call["train_x"], call["train_y"], call["test_x"],
          call["test_y"],  call["calib_x"], call["calib_y"]};
}

// The checks the worker of that kind makes, made before anything is built or stored.
void check_data(const char* method, Kind kind, const Data& d) {
  if (kind == Kind::Regressor) {
    check_regressor_fit(method, d.train_x, d.train_y, d.calib_x, d.calib_y);
    check_regressor_test(d.test_x, d.test_y, "test_x", "test_y");
    glue::check_same_columns(
        {{"train_x", d.train_x}, {"test_x", d.test_x}, {"calib_x", d.calib_x}});
  } else if (kind == Kind::Classifier) {
    check_classifier_fit(method, d.test_x, d.test_y, d.calib_x, d.calib_y);
  }
}

// The frames of one model's data against the feature names and each other; `key`, when given,
// is the model's name in data mappings ("train_x['a']").
void check_names(const Data& d, py::handle names, py::handle key = py::handle()) {
  const std::string at = key ? "[" + std::string(py::repr(key)) + "]" : std::string();
  check_data_names(
      {{"train_x" + at, d.train_x}, {"test_x" + at, d.test_x}, {"calib_x" + at, d.calib_x}}, names);
}

// The settings a regressor's quantile models take: `depth` their max_depth (-1 or 0: no limit)
// and `random_state` their seed (None, an integer, or a numpy RandomState or Generator).
void check_quantile_settings(py::handle depth, py::handle random_state) {
  glue::int_setting(depth, "depth", -1, INT32_MAX);
  if (random_state.is_none()) return;
  py::object random = lib("np").attr("random");
  if (py::isinstance(random_state, random.attr("RandomState")) ||
      py::isinstance(random_state, random.attr("Generator"))) {
    return;
  }
  glue::int_setting(random_state, "random_state", LLONG_MIN, LLONG_MAX);
}

// ---- Reliability ----------------------------------------------------------------------------

py::object reliability_init(Call& call) { return store_settings(call, {"random_state"}); }

py::object reliability_fit(Call& call) {
  py::object self = call.self();
  py::object estimator = self.attr("estimator");
  const Kind kind = kind_of(estimator);
  if (kind == Kind::Neither) {
    throw py::type_error(
        "Reliability.fit needs a fitted regressor or classifier; got an "
        "estimator of type " +
        type_name(estimator));
  }
  const Data d = data_of(call);
  check_data("Reliability.fit", kind, d);
  check_names(d, self.attr("feature_names"));
  checked_alpha(self.attr("alpha"), kind == Kind::Regressor);
  if (kind == Kind::Regressor) {
    check_quantile_settings(self.attr("depth"), self.attr("random_state"));
  }
  if (kind == Kind::Regressor) {
    py::object worker = lib("ResidualConformalRegressor")(
        py::arg("estimator") = estimator, py::arg("alpha") = self.attr("alpha"),
        py::arg("depth") = self.attr("depth"),
        py::arg("feature_names") = self.attr("feature_names"),
        py::arg("truncated_columns_dict") = self.attr("truncated_columns_dict"),
        py::arg("rand") = self.attr("random_state"));
    self.attr("reliability") = worker;
    worker.attr("fit")(d.train_x, d.train_y, d.calib_x, d.calib_y);
    worker.attr("evaluate")(d.test_x, d.test_y);
  } else {
    py::object worker = lib("AdaptiveConformalClassifier")(py::arg("alpha") = self.attr("alpha"));
    self.attr("reliability") = worker;
    worker.attr("fit")(estimator, d.train_x, d.train_y, d.test_x, d.test_y, d.calib_x, d.calib_y);
  }
  return py::none();
}

// ---- ReliabilityComp ------------------------------------------------------------------------

py::object comp_init(Call& call) { return store_settings(call); }

std::string repr_text(py::handle obj) { return py::repr(obj); }

// The models as a list of our own: items() may hand back a list its mapping keeps, and the fit
// runs the models' code.
py::list model_items(py::handle self) {
  PyObject* items = PySequence_List(py::object(self.attr("estimator").attr("items")()).ptr());
  if (items == nullptr) throw py::error_already_set();
  auto models = py::reinterpret_steal<py::list>(items);
  if (py::len(models) == 0) {
    throw py::value_error("ReliabilityComp.fit needs at least one model; estimator is empty");
  }
  return models;
}

// Per-model data: when train_x maps model names to data, all six arguments must.
void check_data_mappings(Call& call) {
  py::object mapping_type = py::module_::import("collections.abc").attr("Mapping");
  for (const char* name : kDataNames) {
    py::object value = call[name];
    if (!py::isinstance(value, mapping_type)) {
      throw py::type_error("ReliabilityComp.fit: train_x maps model names to data, so " +
                           std::string(name) + " must too; got " + type_name(value));
    }
  }
}

// The model's entry in each of the six mappings.
Data model_data(Call& call, py::handle name) {
  Data d;
  py::object* fields[] = {&d.train_x, &d.train_y, &d.test_x, &d.test_y, &d.calib_x, &d.calib_y};
  for (std::size_t i = 0; i < 6; ++i) {
    py::object value = call[kDataNames[i]];
    if (!truthy(value.attr("__contains__")(name))) {
      throw py::key_error(std::string(kDataNames[i]) + " has no entry for the model " +
                          repr_text(name));
    }
    *fields[i] = value[name];
  }
  return d;
}

// Raises `type` with "model <repr(name)>: <message>", the text built as Python builds it (a key of
// any hashable type; a repr that raises raises).
[[noreturn]] void refuse_for_model(PyObject* type, py::handle name, const char* message) {
  py::str text = py::str("model {!r}: {}").format(name, message);
  PyErr_SetObject(type, text.ptr());
  throw py::error_already_set();
}

// Runs `check`, one of the entry checks, naming the model in what it refuses; a null `name` names
// none (data shared by every model is no one model's). The refusals are the checks' own, thrown
// as C++ exceptions: an error of Python code they run passes unchanged.
template <typename Check>
void naming_model(py::handle name, Check&& check) {
  if (!name) {
    check();
    return;
  }
  try {
    check();
  } catch (const py::value_error& e) {
    refuse_for_model(PyExc_ValueError, name, e.what());
  } catch (const py::type_error& e) {
    refuse_for_model(PyExc_TypeError, name, e.what());
  }
}

Kind checked_model_kind(py::handle name, py::handle model) {
  const Kind kind = kind_of(model);
  if (kind == Kind::Neither) {
    throw py::type_error(
        "ReliabilityComp.fit needs fitted regressors or classifiers; the "
        "model " +
        repr_text(name) + " is of type " + type_name(model));
  }
  return kind;
}

// Every model's data and settings, checked before any model runs; shared data is checked once
// per kind.
std::vector<Data> checked_model_data(Call& call, const py::list& models) {
  py::object self = call.self();
  const Data shared = data_of(call);
  const bool per_model = PyDict_CheckExact(shared.train_x.ptr());
  if (per_model) check_data_mappings(call);
  checked_alpha(self.attr("alpha"));
  std::vector<Data> data;
  std::vector<Kind> kinds;
  for (py::handle item : models) {
    py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
    py::object name = entry[0];
    const Data d = per_model ? model_data(call, name) : shared;
    const Kind kind = checked_model_kind(name, py::object(entry[1]));
    const bool seen = !per_model && std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    if (!seen) {
      naming_model(per_model ? name : py::handle(),
                   [&] { check_data("ReliabilityComp.fit", kind, d); });
    }
    // Each model's own classes, all before the first model runs: shared labels may suit one model
    // and not the next, and the refusal names the model. (A lone Reliability leaves this to the
    // conformal classifier, which places the labels before it calls the model.)
    if (kind == Kind::Classifier) {
      naming_model(name, [&] { check_class_labels(py::object(entry[1]), d.test_y, d.calib_y); });
    }
    if (per_model || data.empty()) {
      check_names(d, self.attr("feature_names"), per_model ? name : py::handle());
    }
    if (kind == Kind::Regressor) {
      checked_alpha(self.attr("alpha"), true);
      check_quantile_settings(self.attr("depth"), py::int_(0));
    }
    data.push_back(d);
    kinds.push_back(kind);
  }
  return data;
}

// One Reliability per model, its coverage and width stored under the model's name.
void run_models(py::handle self, const py::list& models, const std::vector<Data>& data) {
  py::dict coverage;
  py::dict bandwidth;
  self.attr("coverage") = coverage;
  self.attr("bandwidth") = bandwidth;
  for (std::size_t m = 0; m < data.size(); ++m) {
    py::tuple entry = py::reinterpret_borrow<py::tuple>(models[m]);
    py::object name = entry[0];
    py::object model = entry[1];
    const Data& d = data[m];
    // The comparison's feature_names go along: they are the names the frames were checked
    // against, and the Reliability's own check must read the frames against the same names, not
    // against defaults the caller never gave.
    py::object rel = lib("Reliability")(
        model, py::arg("alpha") = self.attr("alpha"), py::arg("depth") = self.attr("depth"),
        py::arg("random_state") = 0, py::arg("feature_names") = self.attr("feature_names"));
    rel.attr("fit")(d.train_x, d.train_y, d.test_x, d.test_y, d.calib_x, d.calib_y);
    if (glue::is_classifier(model)) {
      self.attr("is_class") = true;
      rel.attr("reliability").attr("diagnose_perf")();
    } else {
      self.attr("is_class") = false;
    }
    py::object worker = rel.attr("reliability");
    coverage[name] = worker.attr("coverage");
    bandwidth[name] = worker.attr("width");
  }
}

py::object comp_fit(Call& call) {
  const py::list models = model_items(call.self());
  const std::vector<Data> data = checked_model_data(call, models);
  run_models(call.self(), models, data);
  return py::none();
}

py::object comp_coverage(Call& call) {
  py::object self = call.self();
  py::list names(self.attr("estimator"));
  py::object coverage = glue::fitted_attr(self, "coverage", "diagnose_coverage");
  py::list values;
  for (py::handle name : names) values.append(coverage[name]);
  py::dict record;
  record["key"] = "reliability_coverage";
  record["x"] = lib("np").attr("array")(names);
  record["coverage"] = values;
  record["average"] = py::int_(1) - self.attr("alpha");
  return std::move(record);
}

py::object comp_bandwidth(Call& call) {
  py::object self = call.self();
  py::object np = lib("np");
  py::list names(self.attr("estimator"));
  py::object bandwidth = glue::fitted_attr(self, "bandwidth", "diagnose_bandwidth");
  py::list values;
  py::list per_row;    // regressors: a width per test row
  py::list per_model;  // classifiers: one width
  for (py::handle name : names) {
    py::object v = bandwidth[name];
    values.append(v);
    (py::cast<int>(np.attr("ndim")(v)) >= 1 ? per_row : per_model).append(name);
  }
  if (py::len(per_row) > 0 && py::len(per_model) > 0) {
    throw py::value_error(
        "ReliabilityComp.diagnose_bandwidth compares models of one kind; got "
        "regressors " +
        std::string(py::str(per_row)) + " and classifiers " + std::string(py::str(per_model)));
  }
  const bool is_class = truthy(self.attr("is_class"));
  py::dict record;
  record["key"] = "reliability_bandwidth";
  if (is_class) {
    record["task_type"] = "Classification";
    record["x"] = np.attr("array")(names);
    record["width"] = values;
    return std::move(record);
  }
  // One row per model and test row: the names repeated, the widths joined once.
  py::list lengths;
  for (py::handle v : values) lengths.append(py::len(v));
  py::object name_array = np.attr("array")(names, py::arg("dtype") = py::str("O"));
  py::object pd = lib("pd");
  py::dict columns;
  columns["Model Name"] =
      pd.attr("Series")(np.attr("repeat")(name_array, lengths), py::arg("dtype") = py::str("O"));
  columns["Bandwidth"] = np.attr("concatenate")(values);
  record["task_type"] = "Regression";
  record["data"] = pd.attr("DataFrame")(columns);
  return std::move(record);
}

}  // namespace

void register_front_ends(py::module_ m, py::list reliability_names, py::list comp_names) {
  glue::ClassBuilder rel(m, "Reliability", py::tuple(), py::none());
  rel.method("__init__",
             {arg("estimator"), arg("alpha", 0.1), arg("depth", 7),
              arg("feature_names", reliability_names), glue::arg_none("truncated_columns_dict"),
              arg("random_state", 0)},
             reliability_init);
  rel.method("fit",
             {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"),
              glue::arg_none("calib_x"), glue::arg_none("calib_y")},
             reliability_fit);
  rel.build();

  glue::ClassBuilder comp(m, "ReliabilityComp", py::tuple(), py::none());
  comp.method("__init__",
              {arg("estimator"), arg("alpha", 0.1), arg("depth", 7),
               arg("feature_names", comp_names), glue::arg_none("truncated_columns_dict")},
              comp_init);
  comp.method("fit",
              {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"),
               glue::arg_none("calib_x"), glue::arg_none("calib_y")},
              comp_fit);
  comp.method("diagnose_coverage", {}, comp_coverage);
  comp.method("diagnose_bandwidth", {}, comp_bandwidth);
  comp.build();
}

}  // namespace velto::trustband
