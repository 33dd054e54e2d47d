// RobustnessComp: one Robustness run per model of a dictionary, and the comparison records.
#include <pybind11/numpy.h>

#include <string>
#include <utility>
#include <vector>

#include "diagnoser/jolttest/chart_data.hpp"
#include "diagnoser/jolttest/jolttest.hpp"
#include "diagnoser/jolttest/noise_run.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/fitted_state.hpp"

namespace velto::jolttest {

namespace {

// Per-model data when `x` is exactly a dict, else the shared pair.
std::pair<py::object, py::object> model_data(py::handle x, py::handle y, py::handle name) {
  if (Py_IS_TYPE(x.ptr(), &PyDict_Type)) return {x[name], y[name]};
  return {py::reinterpret_borrow<py::object>(x), py::reinterpret_borrow<py::object>(y)};
}

// The shape of one model's data: a DataFrame's category columns reach the model as they are.
std::pair<py::ssize_t, py::ssize_t> data_shape(py::handle xm) {
  if (py::isinstance(xm, lib("pd").attr("DataFrame"))) return glue::model_matrix_shape(xm, "x");
  const py::array matrix = glue::numeric_matrix(xm, "x");
  return {matrix.shape(0), matrix.shape(1)};
}

py::object comp_fit(Call& call) {
  py::object self = call.self();
  py::object x = call["x"];
  py::object y = call["y"];
  py::object models = self.attr("estimator");
  // Every model's data and labels, and the run's settings, are checked before anything is
  // stored or any model runs.
  for (py::handle name : models) {
    auto [xm, ym] = model_data(x, y, name);
    glue::check_consistent_length({{"x", xm}, {"y", ym}});
    data_shape(xm);
  }
  checked_run_settings(self);
  // The names the first model's data fills (or those given) name the columns of every model's,
  // and the noisy columns of every model's data are numeric. Frames among the models' data hold
  // their columns in the order of the names and of the first model's data.
  py::object names = self.attr("feature_names");
  const glue::Names given = names.is_none() ? glue::Names::kDefaults : glue::Names::kGiven;
  py::object change_col = self.attr("change_col");
  const bool every_feature = glue::equal(change_col, py::list());
  const bool per_model = Py_IS_TYPE(x.ptr(), &PyDict_Type);
  std::string first_name;
  py::object first_x;
  for (py::handle item : models.attr("items")()) {
    auto [xm, ym] = model_data(x, y, item[py::int_(0)]);
    const auto [rows, columns] = data_shape(xm);
    glue::check_fixed_names(names, columns);
    if (names.is_none()) names = default_feature_names(columns);
    const std::string x_name =
        per_model ? "x[" + std::string(py::repr(item[py::int_(0)])) + "]" : "x";
    if (!first_x) {
      first_name = x_name;
      first_x = xm;
    }
    glue::check_frame_names({{first_name, first_x}, {x_name, xm}}, names, given);
    if (every_feature) change_col = every_feature_names(names);
    run_labels(item[py::int_(1)], ym, rows);
    noisy_columns(xm, names, change_col, columns, every_feature);
  }

  py::dict resi;
  py::dict results;
  self.attr("std_resi_dict") = resi;
  self.attr("res_dict") = results;
  for (py::handle item : models.attr("items")()) {
    py::object name = item[py::int_(0)];
    py::object model = item[py::int_(1)];
    auto [xm, ym] = model_data(x, y, name);
    if (self.attr("feature_names").is_none()) {
      self.attr("feature_names") = default_feature_names(data_shape(xm).second);
    }
    if (glue::equal(self.attr("change_col"), py::list())) {
      self.attr("change_col") = every_feature_names(self.attr("feature_names"));
    }
    py::object run = lib("Robustness")(
        py::arg("estimator") = model, py::arg("feature_names") = self.attr("feature_names"),
        py::arg("round_size") = self.attr("round_size"),
        py::arg("std_step") = self.attr("std_step"),
        py::arg("alpha_step") = self.attr("alpha_step"),
        py::arg("change_col") = self.attr("change_col"),
        py::arg("numer_feature_lis") = self.attr("numer_feature_lis"));
    run.attr("fit")(xm, ym);
    results[name] = run.attr("res");
    resi[name] = run.attr("std_resi_dict");
    self.attr("res_index") = run.attr("res_index");
  }
  return py::none();
}

py::object comp_diagnose(Call& call) {
  py::object results = glue::fitted_attr(call.self(), "res_dict", "diagnose");
  py::dict out;
  for (py::handle item : results.attr("items")()) {
    py::object table = item[py::int_(1)];
    py::dict scores;
    scores["std"] = table[py::str("std")].attr("to_numpy")(py::arg("copy") = true);
    scores["mse"] = table[py::str("mse")].attr("to_numpy")(py::arg("copy") = true);
    out[item[py::int_(0)]] = scores;
  }
  return out;
}

void require_models(py::handle fitted, const char* method) {
  if (py::len(fitted) == 0) {
    throw py::value_error(std::string("RobustnessComp.") + method +
                          ": no model was fitted (the last fit had an empty model dictionary)");
  }
}

py::object last_key(py::handle mapping) {
  py::list keys(py::reinterpret_borrow<py::object>(mapping));
  return keys[py::len(keys) - 1];
}

py::object comp_diagnose_perf(Call& call) {
  py::object self = call.self();
  py::object results = glue::fitted_attr(self, "res_dict", "diagnose_perf");
  require_models(results, "diagnose_perf");
  py::object pd = lib("pd");
  // Each model's table with its name column, a new frame: the stored ones are replaced only once
  // the record is complete, so a call that fails leaves them as they were.
  py::list keys;
  py::list tables;
  for (py::handle item : results.attr("items")()) {
    py::object table = item[py::int_(1)];
    py::list names;
    const std::size_t rows = py::len(table);
    for (std::size_t r = 0; r < rows; ++r) names.append(item[py::int_(0)]);
    py::dict column;
    column["Model Name"] = object_column(names, table.attr("index"));
    keys.append(item[py::int_(0)]);
    tables.append(table.attr("assign")(**column));
  }
  py::object data = pd.attr("concat")(tables, py::arg("ignore_index") = true);
  py::object order = model_order(data[py::str("Model Name")]);

  py::dict record;
  record["key"] = "robustness_perf";
  record["purpose"] = "compare";
  record["title"] = perf_title(self);
  record["y_label"] = score_name(self.attr("estimator")[last_key(results)]);
  record["order"] = order;
  record["line"] = median_line(data, py::str("std"), py::str("mse"), order);
  record["data"] = data;
  for (std::size_t i = 0; i < py::len(keys); ++i) results[keys[i]] = tables[i];
  return record;
}

py::object comp_diagnose_perf_worst(Call& call) {
  py::object self = call.self();
  py::object models = self.attr("estimator");
  py::object std_step = self.attr("std_step");
  // An empty comparison has no `res_index`: it is read once a model is known to have run.
  py::object resi = glue::fitted_attr(self, "std_resi_dict", "diagnose_perf_worst");
  require_models(resi, "diagnose_perf_worst");
  py::object res_index = self.attr("res_index");
  py::object xaxis = call["xaxis"];
  const bool noise_level = noise_level_axis(xaxis);
  require_models(models, "diagnose_perf_worst");
  py::str name = score_name(models[last_key(models)]);

  // One row per model, noise size and position of res_index, in that nesting.
  const std::vector<double> ratios = ratio_values(res_index);
  py::list model_names;
  WorstRows rows;
  for (py::handle model : models) {
    rows.add(resi[model], std_step, ratios);
    for (std::size_t r = model_names.size(); r < rows.alpha.size(); ++r) model_names.append(model);
  }
  const std::vector<bool> keep = rows.kept(noise_level, call["worst_ratio"], call["std_"]);

  py::dict columns;
  columns["Model Name"] = object_column(model_names);
  columns["Alpha"] = float_array(rows.alpha);
  columns[name] = float_array(rows.scores);
  columns["noise_level"] = float_array(rows.noise);
  py::object full = lib("pd").attr("DataFrame")(columns);
  py::object order = model_order(full[py::str("Model Name")]);
  py::object selected = full.attr("loc")[bool_array(keep)];

  py::dict record =
      worst_record("compare", xaxis, call["std_"], call["worst_ratio"], name, noise_level);
  record["order"] = order;
  record["line"] =
      median_line(selected, py::str(noise_level ? "noise_level" : "Alpha"), name, order);
  record["data"] = selected;
  return record;
}

}  // namespace

void register_robustness_comp(py::module_ m) {
  register_runner(m, "RobustnessComp",
                  {comp_fit, comp_diagnose, comp_diagnose_perf, comp_diagnose_perf_worst});
}

}  // namespace velto::jolttest
