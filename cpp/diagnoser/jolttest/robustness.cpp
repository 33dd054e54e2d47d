// Robustness: one model's score under Gaussian noise of five sizes, with seeded repetitions, and
// the records built from it.
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "diagnoser/jolttest/chart_data.hpp"
#include "diagnoser/jolttest/jolttest.hpp"
#include "diagnoser/jolttest/noise_run.hpp"
#include "kernels/legacy_normal.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/estimator_kinds.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::jolttest {

namespace {

using Float64 = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The model's kind decides the score and what the score is given. Sets `clean` to the
// predictions of the unperturbed data.
Scoring choose_scoring(py::handle estimator, py::handle x, py::ssize_t rows, py::object& clean) {
  Scoring s;
  if (glue::is_regressor(estimator)) {
    s.regressor = true;
    clean = estimator.attr("predict")(x);
    glue::checked_predictions(clean, rows, estimator);
    s.score = lib("mean_squared_error");
    return s;
  }
  if (!glue::is_classifier(estimator)) {
    throw py::type_error("Robustness needs a regressor or a classifier; got " +
                         type_name(estimator));
  }
  s.regressor = false;
  py::array proba = lib("np").attr("asarray")(estimator.attr("predict_proba")(x));
  glue::checked_probabilities(proba, rows, estimator);
  // One column of scores cannot be ranked against three classes or more: one-vs-rest over the
  // whole table, each column named by the model's class.
  s.multiclass = proba.ndim() == 2 && proba.shape(1) >= 3;
  if (s.multiclass) {
    py::dict options;
    options["multi_class"] = "ovr";
    py::object classes = glue::attr_or(estimator, "classes_", py::none());
    if (!classes.is_none()) options["labels"] = classes;
    s.score = py::module_::import("functools").attr("partial")(lib("roc_auc_score"), **options);
    clean = proba;
  } else {
    s.score = lib("roc_auc_score");
    clean = glue::matrix_column_object(proba, py::int_(-1));
  }
  return s;
}

// The standard deviation of noise size i, `i * std_step` unrounded; numpy's normal draw refuses
// a negative one.
double noise_scale(py::handle std_step, int i) {
  py::object product = py::int_(i) * py::reinterpret_borrow<py::object>(std_step);
  const double scale = to_double(product);
  check_normal_scale(scale);
  return scale;
}

// The checked inputs of a fit: the data, the settings, and the names and columns to perturb.
struct FitInputs {
  py::array matrix;  // the values of x, when x is not a DataFrame
  py::ssize_t rows = 0;
  py::ssize_t columns = 0;
  RunSettings settings;
  py::object estimator;
  py::object labels;  // y as the scores read it
  py::object feature_names;
  bool default_names = false;  // filled here: stored at the end
  py::object change_col;
  bool every_feature = false;  // filled here: stored at the end
};

FitInputs fit_inputs(py::handle self, py::handle x, py::handle y) {
  glue::check_consistent_length({{"x", x}, {"y", y}});
  FitInputs in;
  // A DataFrame is read in its noisy columns only (checked there); its other columns, categories
  // among them, reach the model as they are.
  if (py::isinstance(x, lib("pd").attr("DataFrame"))) {
    std::tie(in.rows, in.columns) = glue::model_matrix_shape(x, "x");
  } else {
    in.matrix = glue::numeric_matrix(x, "x");
    in.rows = in.matrix.shape(0);
    in.columns = in.matrix.shape(1);
  }
  in.settings = checked_run_settings(self);
  in.estimator = self.attr("estimator");
  in.labels = run_labels(in.estimator, y, in.rows);
  // Names filled by an earlier fit (or given) name every column of x.
  in.feature_names = self.attr("feature_names");
  glue::check_fixed_names(in.feature_names, in.columns);
  in.default_names = in.feature_names.is_none();
  if (in.default_names) in.feature_names = default_feature_names(in.columns);
  glue::check_frame_names({{"x", x}}, in.feature_names,
                          in.default_names ? glue::Names::kDefaults : glue::Names::kGiven);
  // An empty change_col perturbs every feature (no noise columns would leave nothing to test).
  in.change_col = self.attr("change_col");
  in.every_feature = glue::equal(in.change_col, py::list());
  if (in.every_feature) in.change_col = every_feature_names(in.feature_names);
  return in;
}

// The keys of the noise sizes and of the worst-sample ratios, as stored, and each size as a
// number. Sets the run's noise scales.
struct NoiseKeys {
  std::vector<py::object> sizes;
  std::vector<double> size_values;
  std::vector<py::object> ratios;
};

NoiseKeys noise_keys(py::handle self, NoiseRun& run) {
  NoiseKeys keys;
  py::object std_step = self.attr("std_step");
  for (int i = 0; i < kNoiseSizes; ++i) {
    run.scales[static_cast<std::size_t>(i)] = noise_scale(std_step, i);
    keys.sizes.push_back(rounded_step(std_step, i));
    keys.size_values.push_back(to_double(keys.sizes.back()));
  }
  py::object alpha_step = self.attr("alpha_step");
  for (int k = 1; k <= kRatios; ++k) keys.ratios.push_back(rounded_step(alpha_step, k));
  return keys;
}

// What a fit stores: the worst-sample scores and last `p` per noise size, the score table
// ("mse", "std": one row per size and repetition) and its index of worst-sample ratios.
struct RunTables {
  py::dict resi;
  py::dict resi_p;
  py::list index;
  py::object res;
};

RunTables run_tables(const NoiseResults& results, std::size_t rounds, const NoiseKeys& keys) {
  RunTables out;
  Float64 table({static_cast<py::ssize_t>(kNoiseSizes * rounds), py::ssize_t{2}});
  double* cell = table.mutable_data();
  for (std::size_t i = 0; i < static_cast<std::size_t>(kNoiseSizes); ++i) {
    py::list scores;
    for (std::size_t j = 0; j < rounds; ++j) {
      for (py::handle v : results.worst[i * rounds + j]) scores.append(v);
    }
    out.resi[keys.sizes[i]] = scores;
    out.resi_p[keys.sizes[i]] = results.last_p[i];
    for (std::size_t j = 0; j < rounds; ++j) {
      *cell++ = results.scores[i * rounds + j];
      *cell++ = keys.size_values[i];
    }
  }
  for (std::size_t j = 0; j < rounds; ++j) {
    for (const auto& ratio : keys.ratios) out.index.append(ratio);
  }
  py::list res_columns;
  res_columns.append("mse");
  res_columns.append("std");
  out.res = lib("pd").attr("DataFrame")(table, py::arg("columns") = res_columns);
  return out;
}

// Everything is computed into locals and stored at the end: a run that fails or is interrupted
// leaves the object as it was.
py::object fit(Call& call) {
  py::object self = call.self();
  py::object x = call["x"];
  py::object y = call["y"];
  const FitInputs in = fit_inputs(self, x, y);

  NoiseRun run;
  const std::vector<std::size_t> positions =
      noisy_columns(x, in.feature_names, in.change_col, in.columns, in.every_feature);
  py::object clean;
  const Scoring scoring = choose_scoring(in.estimator, x, in.rows, clean);
  py::object base = scoring.score(in.labels, clean);
  run.rounds = in.settings.rounds;
  const NoiseKeys keys = noise_keys(self, run);
  run.estimator = in.estimator;
  run.feature_names = in.feature_names;
  run.y = in.labels;
  run.sturdix = lib("SturdixSingle");
  run.scoring = &scoring;
  set_copy_source(run, x, in.matrix, positions);
  const RunTables tables = run_tables(run_noise(run), run.rounds, keys);

  if (in.default_names) self.attr("feature_names") = in.feature_names;
  if (in.every_feature) self.attr("change_col") = in.change_col;
  self.attr("score") = scoring.score;
  self.attr("base") = base;
  self.attr("std_resi_dict") = tables.resi;
  self.attr("std_resi_p") = tables.resi_p;
  self.attr("res_index") = tables.index;
  self.attr("res") = tables.res;
  return py::none();
}

py::object diagnose(Call& call) {
  py::object res = glue::fitted_attr(call.self(), "res", "diagnose");
  py::dict out;
  out["std"] = res[py::str("std")].attr("to_numpy")(py::arg("copy") = true);
  out["mse"] = res[py::str("mse")].attr("to_numpy")(py::arg("copy") = true);
  return out;
}

py::object diagnose_perf(Call& call) {
  py::object self = call.self();
  py::object res = glue::fitted_attr(self, "res", "diagnose_perf");
  py::dict record;
  record["key"] = "robustness_perf";
  record["purpose"] = "diagnose";
  record["title"] = perf_title(self);
  record["y_label"] = score_name(self.attr("estimator"));
  record["data"] = res;
  return record;
}

py::object diagnose_perf_worst(Call& call) {
  py::object self = call.self();
  py::object resi = glue::fitted_attr(self, "std_resi_dict", "diagnose_perf_worst");
  py::object res_index = self.attr("res_index");
  py::object xaxis = call["xaxis"];
  const bool noise_level = noise_level_axis(xaxis);
  py::str name = score_name(self.attr("estimator"));
  py::object std_step = self.attr("std_step");

  WorstRows rows;
  rows.add(resi, std_step, ratio_values(res_index));
  const std::vector<bool> keep = rows.kept(noise_level, call["worst_ratio"], call["std_"]);

  py::dict columns;
  columns["Alpha"] = float_array(rows.alpha);
  columns[name] = float_array(rows.scores);
  columns["noise_level"] = float_array(rows.noise);
  py::object table = lib("pd").attr("DataFrame")(columns);

  py::dict record =
      worst_record("diagnose", xaxis, call["std_"], call["worst_ratio"], name, noise_level);
  record["data"] = table.attr("loc")[bool_array(keep)];
  return record;
}

}  // namespace

void register_robustness(py::module_ m) {
  register_runner(m, "Robustness", {fit, diagnose, diagnose_perf, diagnose_perf_worst});
}

}  // namespace velto::jolttest
