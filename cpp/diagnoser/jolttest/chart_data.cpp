/*
 * Helpers called by the two runner classes' method bodies. register_runner builds either class
 * from one method table, with store_settings as its constructor. Noise-size and ratio keys all
 * come from rounded_step, so WorstRows::add and matching_rows find rows with the same rounding.
 * WorstRows gathers a model's worst-sample rows, kept picks the chart's rows through
 * matching_rows, and bool_array and float_array hand the result to numpy. median_line turns a long
 * score table into per-model x positions for the comparison charts.
 */
#include "diagnoser/jolttest/chart_data.hpp"

#include <cmath>
#include <sstream>

#include "pyglue/class_builder.hpp"
#include "pyglue/estimator_kinds.hpp"

namespace velto::jolttest {

using glue::lib;

// Formats through Python's repr, so 0.1 prints as 0.1 rather than C++'s 0.100000, and error
// messages show values as Python shows them.
std::string float_text(double v) { return py::repr(py::float_(v)); }

namespace {

// The constructor of both classes: stores estimator, round_size, change_col, std_step,
// feature_names (a list becomes a numpy array), alpha_step and numer_feature_lis, in that order.
py::object store_settings(glue::Call& call) {
  // This is a reference into the call's arguments, so replacing it here changes what
  // store_arguments stores. Only an exact list is converted; a tuple or a list subclass is kept as
  // given, and the noise run then gives such names no column positions.
  py::object& feature_names = call["feature_names"];
  if (Py_IS_TYPE(feature_names.ptr(), &PyList_Type)) {
    feature_names = lib("np").attr("array")(feature_names);
  }
  glue::store_arguments(call, {"estimator", "round_size", "change_col", "std_step", "feature_names",
                               "alpha_step", "numer_feature_lis"});
  return py::none();
}

}  // namespace

// Both runner classes get the same constructor, defaults and method signatures; only the bodies in
// `bodies` differ. The class has no base and no docstring.
void register_runner(py::module_ m, const char* name, const RunnerBodies& bodies) {
  using glue::arg;
  glue::ClassBuilder cls(m, name, py::tuple(), py::none());
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("round_size", 10),
              arg("std_step", 0.01), arg("alpha_step", 0.1), arg("change_col", py::list()),
              glue::arg_none("numer_feature_lis")},
             store_settings);
  cls.method("fit", {arg("x"), arg("y")}, bodies.fit);
  cls.method("diagnose", {}, bodies.diagnose);
  cls.method("diagnose_perf", {}, bodies.diagnose_perf);
  cls.method("diagnose_perf_worst",
             {arg("std_", 0.1), arg("worst_ratio", 0.1), arg("xaxis", "noise_level")},
             bodies.diagnose_perf_worst);
  cls.build();
}

// k * step is computed in Python, so the key keeps the step's numeric type. Rounding to 8 decimals
// lets keys built separately agree: for step 0.1 and k = 3, 0.30000000000000004 becomes 0.3.
py::object rounded_step(py::handle step, int k) {
  return lib("np").attr("round")(py::int_(k) * py::reinterpret_borrow<py::object>(step), 8);
}

// The regressor test runs first, so a model that passes both tests is scored by MSE.
py::str score_name(py::handle estimator) {
  if (glue::is_regressor(estimator)) return py::str("MSE");
  if (glue::is_classifier(estimator)) return py::str("AUC");
  throw py::type_error("a robustness score needs a regressor or a classifier; got " +
                       type_name(estimator));
}

// For example, a change_col of three names with three numeric features gives "All Features", and
// two of three gives "Multi Features".
py::str perf_title(py::handle runner) {
  py::object change_col = runner.attr("change_col");
  const std::size_t perturbed = py::len(change_col);
  if (perturbed == 1) {
    return py::str("Model Performance: Perturb on \"{}\"").format(change_col[py::int_(0)]);
  }
  py::object numeric = runner.attr("numer_feature_lis");
  // Without a list of numeric features, every feature counts as one.
  if (numeric.is_none()) numeric = runner.attr("feature_names");
  const char* which = perturbed == py::len(numeric) ? "All Features" : "Multi Features";
  return py::str("Model Performance: Perturb on {}").format(which);
}

bool noise_level_axis(py::handle xaxis) {
  if (glue::equal(xaxis, py::str("noise_level"))) return true;
  if (glue::equal(xaxis, py::str("worst_ratio"))) return false;
  throw py::value_error("xaxis must be \"noise_level\" or \"worst_ratio\"; got " +
                        std::string(py::repr(xaxis)));
}

py::str worst_title(bool noise_level, py::handle worst_ratio) {
  if (!noise_level) return py::str("Worst Sample Performance");
  // For worst_ratio 0.1, p is 10.0 and int(p) equals it, so the title reads "10%-..."; for 0.125
  // the remainder is nonzero and it reads "12.5%-...". int() of nan or infinity raises, and that
  // Python error is what propagates.
  py::object p = py::reinterpret_borrow<py::object>(worst_ratio) * py::int_(100);
  py::object whole = py::reinterpret_steal<py::object>(PyNumber_Long(p.ptr()));
  if (!whole) throw py::error_already_set();
  py::object text = glue::equal(whole - p, py::int_(0)) ? py::str(whole) : py::str(p);
  return py::str("{}%-Worst Sample Performance").format(text);
}

// Every value is scanned, on a match and on a failure alike. The failure message lists each
// distinct value once, in order of first appearance, with all NaNs counted as one. A NaN target
// matches nothing, since its distance is NaN. Example: values 0.0, 0.01, 0.0, 0.01 with target
// 0.01 give false, true, false, true.
std::vector<bool> matching_rows(const std::vector<double>& values, py::handle target,
                                const char* argument, const char* what) {
  const double t = to_double(target);
  std::vector<bool> mask(values.size());
  bool any = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    mask[i] = std::fabs(values[i] - t) <= kMatchTolerance;
    any = any || mask[i];
  }
  if (any) return mask;
  std::ostringstream msg;
  msg << argument << "=" << float_text(t) << " matches no " << what << "; available: ";
  std::vector<double> seen;
  for (double v : values) {
    bool known = false;
    for (double s : seen) known = known || s == v || (std::isnan(s) && std::isnan(v));
    if (known) continue;
    msg << (seen.empty() ? "" : ", ") << float_text(v);
    seen.push_back(v);
  }
  throw py::value_error(msg.str());
}

py::object default_feature_names(py::ssize_t columns) {
  py::list names;
  for (py::ssize_t j = 0; j < columns; ++j) names.append(py::str("x" + std::to_string(j)));
  return lib("np").attr("array")(names);
}

// Appends kNoiseSizes × ratios.size() rows, noise size outer, so ten ratios give 50 rows per call.
// by_size must be keyed by the same rounded_step values, and values[j] is the score at the j-th
// ratio.
void WorstRows::add(py::handle by_size, py::handle std_step, const std::vector<double>& ratios) {
  for (int i = 0; i < kNoiseSizes; ++i) {
    py::object key = rounded_step(std_step, i);
    py::object values = by_size[key];
    const double size = to_double(key);
    for (std::size_t j = 0; j < ratios.size(); ++j) {
      alpha.push_back(ratios[j]);
      scores.push_back(to_double(values[py::int_(j)]));
      noise.push_back(size);
    }
  }
}

// On the noise axis the ratio is held fixed and the noise size varies along x; on the ratio axis
// the noise size is held fixed.
std::vector<bool> WorstRows::kept(bool noise_level, py::handle worst_ratio, py::handle std_) const {
  return noise_level ? matching_rows(alpha, worst_ratio, "worst_ratio", "worst-sample ratio")
                     : matching_rows(noise, std_, "std_", "noise size");
}

std::vector<double> ratio_values(py::handle res_index) {
  std::vector<double> ratios;
  for (py::handle r : res_index) ratios.push_back(to_double(r));
  return ratios;
}

py::dict worst_record(const char* purpose, py::handle xaxis, py::handle std_,
                      py::handle worst_ratio, py::handle score_name, bool noise_level) {
  py::dict params;
  params["plot_type"] = xaxis;
  params["std_"] = std_;
  params["worst_ratio"] = worst_ratio;
  py::dict record;
  record["key"] = "robustness_perf_worst";
  record["purpose"] = purpose;
  record["params"] = params;
  record["y_label"] = score_name;
  record["title"] = worst_title(noise_level, worst_ratio);
  return record;
}

// std::vector<bool> is bit-packed, so it is copied element by element rather than from a data
// pointer.
py::array_t<bool> bool_array(const std::vector<bool>& mask) {
  py::array_t<bool> out(static_cast<py::ssize_t>(mask.size()));
  bool* data = out.mutable_data();
  for (std::size_t i = 0; i < mask.size(); ++i) data[i] = mask[i];
  return out;
}

py::array_t<double> float_array(const std::vector<double>& values) {
  py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// A null index becomes None, so pandas gives the Series a default range index.
py::object object_column(const py::list& values, py::handle index) {
  py::object builtins = py::module_::import("builtins");
  py::object on = index ? py::reinterpret_borrow<py::object>(index) : py::object(py::none());
  return lib("pd").attr("Series")(values, py::arg("index") = on,
                                  py::arg("dtype") = builtins.attr("object"));
}

py::object model_order(py::handle names) {
  py::object np = lib("np");
  py::object builtins = py::module_::import("builtins");
  return lib("pd").attr("unique")(
      np.attr("asarray")(names, py::arg("dtype") = builtins.attr("object")));
}

py::object median_line(py::handle table, py::handle xcol, py::handle ycol, py::handle order) {
  py::object np = lib("np");
  py::list keys;
  keys.append(xcol);
  keys.append(py::str("Model Name"));
  py::object medians = table.attr("groupby")(keys)[ycol].attr("median")();
  py::object index = medians.attr("index");
  // Level 0 is read as float64, so the x column must hold numbers.
  auto xs = aligned_array<double>(index.attr("get_level_values")(0));
  auto values = aligned_array<double>(medians);
  py::list names = index.attr("get_level_values")(1).attr("tolist")();

  // Example with order A, B, C and x values 0.0 and 0.01: rows (0.0, A), (0.0, B), (0.0, C),
  // (0.01, A) get -0.125, 0.0, 0.125 and 0.875.
  const std::size_t n_models = py::len(order);
  std::vector<double> at(static_cast<std::size_t>(xs.size()));
  long category = -1;
  for (std::size_t t = 0; t < at.size(); ++t) {
    // Groups are sorted by x value, so numbering the values as they change numbers them in
    // order of first appearance.
    if (t == 0 || xs.data()[t] != xs.data()[t - 1]) ++category;
    py::handle name = names[t];
    double offset = 0.125;
    if (n_models > 0 && glue::same_entry(name, order[py::int_(0)])) {
      offset = -0.125;
    } else if (n_models != 2 && n_models > 1 && glue::same_entry(name, order[py::int_(1)])) {
      offset = 0.0;
    }
    at[t] = static_cast<double>(category) + offset;
  }
  py::dict columns;
  columns["_std"] = float_array(at);
  // The names come from the groupby index, so they are already in row order; the Series gets a
  // default index that lines up with the two arrays.
  columns["Model Name"] = object_column(names);
  columns["mse"] = values;
  return lib("pd").attr("DataFrame")(columns);
}

}  // namespace velto::jolttest
