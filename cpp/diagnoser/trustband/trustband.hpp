// velto.diagnoser.trustband: conformal reliability. One source file per class group; module.cpp
// runs the set-up and calls the registration functions below in class order.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kernels/strided.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::trustband {

namespace py = pybind11;
using glue::aligned_array;
using glue::AlignedArray;
using glue::arg;
using glue::Call;
using glue::lib;
using glue::truthy;
using glue::type_name;

// Reliability, ReliabilityComp (front_ends.cpp).
void register_front_ends(py::module_ m, py::list reliability_names, py::list comp_names);
// AdaptiveConformalClassifier (classifier.cpp).
void register_classifier(py::module_ m);
// ResidualConformalRegressor (regressor.cpp, regressor_views.cpp).
void register_regressor(py::module_ m, py::list feature_names_default);
void add_regressor_views(glue::ClassBuilder& cls);
// ReliabilityGraph (graph.cpp).
void register_graph(py::module_ m);

// ---- Inputs (inputs.cpp) ----------------------------------------------------------------------

// A one-dimensional float64, int64 or int32 array seen in place (glue::column_view's rules);
// kind Other for anything else (booleans too, whose arithmetic numpy defines otherwise), which
// callers hand to numpy's own arithmetic.
glue::Column real_column(py::handle obj);
bool is_float64(const glue::Column& c);

// Calls f(StridedView<T>) with T double, int64 or int32.
template <typename F>
decltype(auto) visit_real(const glue::Column& c, F&& f) {
  switch (c.kind) {
    case glue::ColumnKind::Float64: return f(StridedView<double>(c.data, c.size, c.stride));
    case glue::ColumnKind::Int64: return f(StridedView<std::int64_t>(c.data, c.size, c.stride));
    case glue::ColumnKind::Int32: return f(StridedView<std::int32_t>(c.data, c.size, c.stride));
    default: throw std::logic_error("visit_real on a column without a fast path");
  }
}

// A float64 view of a column that real_column accepted with kind Float64.
StridedView<double> float64_view(const glue::Column& c);

// Numeric labels: np.asarray(y), of shape (n,) or (n, 1), flattened; booleans, integers or
// floats. `finite`: NaN or infinity is a ValueError naming the argument.
py::array numeric_labels(py::handle y, const char* name, bool finite);

// Any labels (class labels may be texts): np.ravel(np.asarray(y)) of shape (n,) or (n, 1); a list
// or tuple of texts with a missing item as objects (glue::listed_class_labels).
py::array any_labels(py::handle y, const char* name);

// ValueError when `value` is None: "<method> needs calibration data: <name> is None".
void require_calibration(const char* method, py::handle calib_x, py::handle calib_y);

// ValueError naming `name` when the array-like has no rows.
void require_rows(py::handle x, const char* name);

// The entry checks of each worker, made before any model call or state change (also by the
// front ends before they build a worker). Each returns the flattened label arrays it checked.
struct CheckedLabels {
  py::array first;   // train_y, y or test_y
  py::array second;  // calib_y, when checked
};
CheckedLabels check_regressor_fit(const char* method, py::handle train_x, py::handle train_y,
                                  py::handle calib_x, py::handle calib_y);
py::array check_regressor_test(py::handle x, py::handle y, const char* x_name, const char* y_name);
CheckedLabels check_classifier_fit(const char* method, py::handle test_x, py::handle test_y,
                                   py::handle calib_x, py::handle calib_y);
// A classifier's labels as the conformal classifier's fit reads them before it calls the model
// (classifier.cpp): a label that is missing (None, NaN, pandas' NA) or, through the model's
// classes_, not among them is a ValueError naming the argument; without classes_, labels that are
// not numbers are a TypeError (their range is known only from the model's probability table),
// unless the model is a scikit-learn estimator not fitted yet: then scikit-learn's NotFittedError.
void check_class_labels(py::handle model, py::handle test_y, py::handle calib_y);

// The miscoverage level: a real number from 0 to 1 (TypeError, ValueError naming `alpha`); above 0
// when it sets the levels of a regressor's quantile models.
double checked_alpha(py::handle alpha, bool quantile_models = false);

// ValueError naming `what` unless every value of the array is finite. `not_finite`, when not
// negative, is the count of NaN and infinite values made while the array was computed, and stands
// in for a scan of it.
void require_finite(py::handle values, const std::string& what, std::ptrdiff_t not_finite = -1);

// A real scalar that numpy combines with a float64 array into float64 (a Python number, or a
// numpy scalar of at most 8 bytes); its value in `out`.
bool float64_scalar_value(py::handle obj, double& out);

// Feature names for query time: np.asarray(names); when empty, "x0" .. "x{d-1}"; otherwise one
// per column or a ValueError naming both lengths.
py::array feature_name_array(py::handle names, py::ssize_t d);

// "x0" .. "x{d-1}", the names of d columns when none are given.
py::list default_names(py::ssize_t d);

// The DataFrames among the data arguments of one call (glue::check_frame_names) against the
// feature names in force: `names` when it holds any, else the defaults for the first frame's
// width.
void check_data_names(std::initializer_list<std::pair<std::string, py::handle>> data,
                      py::handle names);

// The display text of a name: mapping.get(name, str(name)), the name itself without a mapping.
py::object display_name(py::handle mapping, py::handle name);

// "{}".format(float(np.round(v, 6))).
py::str number_text(py::handle v);

// np.mean of a width array (numpy-equal pairwise mean for float64).
double mean_width(py::handle width);

// A new one-dimensional object array holding `items` (references, not copies).
py::array object_array(const std::vector<py::object>& items);
py::array object_array(const py::list& items);
// A new one-dimensional object array of n references to `value`.
py::array object_array(std::size_t n, py::handle value);

}  // namespace velto::trustband
