// What Robustness and RobustnessComp share: their constructor, noise-size keys and worst-sample
// ratios, the score name, the titles, the cut of the worst-sample table and the median line of the
// comparison charts.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "pyglue/class_builder.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::jolttest {

namespace py = pybind11;
using glue::aligned_array;
using glue::to_double;
using glue::truthy;
using glue::type_name;

inline constexpr int kNoiseSizes = 5;  // noise sizes 0 .. 4 steps
inline constexpr int kRatios = 10;     // worst-sample ratios 1 .. 10 steps

// Stored sizes and ratios are multiples of 1e-8, so a typed value names at most one of them.
inline constexpr double kMatchTolerance = 1e-9;

// The method bodies of one of the two runner classes, which share their constructor and method
// table.
struct RunnerBodies {
  glue::Body fit, diagnose, diagnose_perf, diagnose_perf_worst;
};

// Creates the runner class `name` in `m` with the shared method table.
void register_runner(py::module_ m, const char* name, const RunnerBodies& bodies);

// np.round(k * step, 8): the key of noise size k, or worst-sample ratio k (np.float64 for a float
// step).
py::object rounded_step(py::handle step, int k);

// "MSE" for a regressor, "AUC" for a classifier; a TypeError names any other model's type.
py::str score_name(py::handle estimator);

// The score chart's title: the one perturbed feature between double quotes, else "All Features"
// when as many features are perturbed as there are numeric features (`numer_feature_lis`, or every
// feature name when that is None), else "Multi Features".
py::str perf_title(py::handle runner);

// The cut named by `xaxis`: true for "noise_level", false for "worst_ratio"; any other value is a
// ValueError naming the two.
bool noise_level_axis(py::handle xaxis);

// "Worst Sample Performance", or "{p}%-Worst Sample Performance" with p = worst_ratio * 100 written
// as a whole number when it is one.
py::str worst_title(bool noise_level, py::handle worst_ratio);

// A number as Python writes a float: "0.1", "0.0", "nan".
std::string float_text(double v);

// Rows whose value lies within kMatchTolerance of `target`. When none does, a ValueError names the
// argument and the values there are: "std_=0.1 matches no noise size; available: 0.0, 0.01, ...".
std::vector<bool> matching_rows(const std::vector<double>& values, py::handle target,
                                const char* argument, const char* what);

// "x0", "x1", ... as a numpy array, one per column: the names of features given without names.
py::object default_feature_names(py::ssize_t columns);

// The rows of a worst-sample table: per noise size (outer) and worst-sample ratio (inner).
struct WorstRows {
  std::vector<double> alpha;
  std::vector<double> scores;
  std::vector<double> noise;

  // Appends one model's rows: `by_size` maps each noise size key to its ten scores per
  // repetition, `ratios` are the worst-sample ratios of res_index.
  void add(py::handle by_size, py::handle std_step, const std::vector<double>& ratios);
  // The rows the chart shows: those of `worst_ratio` along the noise axis, else those of `std_`.
  std::vector<bool> kept(bool noise_level, py::handle worst_ratio, py::handle std_) const;
};

// The numbers of res_index.
std::vector<double> ratio_values(py::handle res_index);

// The leading entries of a "robustness_perf_worst" record: key, purpose, params, y_label, title.
py::dict worst_record(const char* purpose, py::handle xaxis, py::handle std_,
                      py::handle worst_ratio, py::handle score_name, bool noise_level);

// A numpy bool array of `mask`.
py::array_t<bool> bool_array(const std::vector<bool>& mask);

// A float64 numpy array of `values`.
py::array_t<double> float_array(const std::vector<double>& values);

// A pandas Series of object dtype (pandas would otherwise infer its text dtype for names), on
// `index` when given.
py::object object_column(const py::list& values, py::handle index = py::handle());

// The names of a "Model Name" column in order of first appearance: pd.unique of an object array.
py::object model_order(py::handle names);

// The median line of a comparison chart: the medians of `ycol` per (`xcol`, "Model Name") group,
// groups sorted by x value, then by name, as the table {"_std": x category number plus the model's
// offset, "Model Name", "mse": median}. Offsets by position in `order`: the first model -0.125;
// with exactly two models the other +0.125; otherwise the second 0 and every later one +0.125.
py::object median_line(py::handle table, py::handle xcol, py::handle ycol, py::handle order);

}  // namespace velto::jolttest
