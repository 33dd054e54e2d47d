// Checks made where data enters a module (every `fit`, `evaluate` and query that takes new data),
// before any state changes and before any model call: matrices and their labels agree in row
// count, a matrix is two-dimensional and numeric, labels a score is computed from are usable,
// what the user's model returns is one usable value per row, and settings are refused in the
// system's own words. numpy broadcasting must never turn a mismatch into a result.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kernels/finite_scan.hpp"

namespace velto::glue {

namespace py = pybind11;

// Whether `obj` is a pandas DataFrame (or a subclass); false while pandas is not loaded.
bool is_data_frame(py::handle obj);

// Number of samples (rows) of an array-like: `len(obj)`. A TypeError names the argument when the
// object has no length (a scalar, None).
py::ssize_t sample_count(py::handle obj, const char* name);

// Raises ValueError, worded like scikit-learn's check, when the inputs differ in sample count:
// "Found input variables with inconsistent numbers of samples: [1, 200] (test_x: 1, test_y: 200)".
void check_consistent_length(std::initializer_list<std::pair<const char*, py::handle>> inputs);
// The same check on sample counts already read: (argument name, count) in the order named.
void check_consistent_counts(const std::vector<std::pair<const char*, py::ssize_t>>& counts);

// `np.asarray(obj)` (a DataFrame gives its values by column position), checked to be a
// two-dimensional array of booleans, integers or floats. Anything else is a TypeError naming the
// argument and what was passed. A DataFrame is read as matrix_values reads it; a column of it that
// holds no numbers (text, objects, dates, categories) is a TypeError naming the column.
py::array numeric_matrix(py::handle obj, const char* name);

// The values of a matrix by column position: `np.asarray(obj)`, except for a DataFrame whose
// columns are each numeric (booleans, integers, floats, nullable numbers) where numpy would give
// objects: those columns are read into numpy's common dtype of theirs, a nullable column's missing
// value as NaN (float then). A frame of one numpy dtype is one np.asarray, as any array. Raises
// nothing of its own: checks are numeric_matrix's.
py::array matrix_values(py::handle obj);

// The shape (rows, columns) of a matrix that velto hands to the model without reading its values
// (or reads only some columns, checked where it reads them): as numeric_matrix, except that a
// DataFrame may also hold category columns, which the model reads as it was fitted on them.
std::pair<py::ssize_t, py::ssize_t> model_matrix_shape(py::handle obj, const char* name);

// Column j of a DataFrame: empty when velto reads it as numbers, else the text of its dtype
// ("category", "str", "datetime64[ns]", "object").
std::string unreadable_column(py::handle frame, py::ssize_t j);

// The columns of a DataFrame at `positions` (each numeric, see unreadable_column), read as one
// float64 array of rows x positions.size(), a missing value as NaN.
py::array frame_column_values(py::handle frame, const std::vector<py::ssize_t>& positions);

// Labels a score is computed from, flattened with np.ravel (labels of shape (n, 1) count as n):
// - their count must equal `rows`: ValueError "the labels <name> hold 400 values for 200 rows";
// - a complex dtype is a TypeError naming the argument;
// - kNumeric: booleans, integers or floats only (text, dates, objects that are not real numbers:
//   TypeError naming the argument); NaN or infinite values: ValueError naming the argument and
//   how many;
// - kClasses: any dtype; a label that stands for no class (NaN, None, pandas' NA, NaT, in any
//   container: see listed_class_labels) is refused by refuse_missing_labels, infinite numbers are
//   a ValueError; when `estimator` is not None and has `classes_`, labels outside classes_ are a
//   ValueError naming a few of them.
// Returns the flattened array (the dtype np.ravel gives).
enum class LabelKind { kNumeric, kClasses };

// Class labels that stand for no class (None, NaN, pandas' NA, NaT: what pandas.isna finds) are a
// ValueError naming the argument and how many, followed by the model's classes_ unless `classes`
// is None.
void refuse_missing_labels(const py::array& labels, const std::string& name, py::handle classes);

// Class labels `y` as numpy read them (`read`: np.asarray or np.ravel of y), unless y is a list or
// tuple that numpy read as texts and one of its items is missing: numpy writes a float NaN among
// texts as the text 'nan' (and Series.tolist() of a text Series holds one for each missing value),
// so the items are then returned as they were given, a flat object array, whose missing labels
// refuse_missing_labels finds.
py::array listed_class_labels(py::handle y, const py::array& read);
py::array checked_labels(py::handle y, const char* name, py::ssize_t rows, LabelKind kind,
                         py::handle estimator = py::none());

// What the user's model returned from `predict`: one finite number per row, shape (n,) or (n, 1);
// else a ValueError naming the model's method and the shape or the number of bad rows. Returns a
// float64 array of shape (n,). With kClasses (a classifier's labels) any dtype is accepted, numbers
// must still be finite, and the flattened array is returned as it is.
py::array checked_predictions(py::handle output, py::ssize_t rows, py::handle estimator,
                              LabelKind kind = LabelKind::kNumeric);

// What the user's model returned from `predict_proba`: an (n, K) table of finite values in
// [0, 1] (rows need not sum to 1), K equal to len(estimator.classes_) when the estimator has
// classes_ and `need_classes` is true. Returns a float64 (n, K) array.
py::array checked_probabilities(py::handle output, py::ssize_t rows, py::handle estimator,
                                bool need_classes = true);

// What a per-sample score function returned for `rows` rows: one value per row (shape (n,) or
// (n, 1)), and not NaN on every row; else a ValueError naming score_config["score_func"]. Returns
// the scores as they were given.
py::object checked_scores(py::handle scores, py::ssize_t rows);

// A real-number setting (Python or numpy int or float; bool is refused): TypeError for anything
// else, ValueError for NaN or infinity. Returns its value.
double finite_setting(py::handle value, const char* name);

// An integer setting (Python int or numpy integer; bool and float are refused): TypeError for
// anything else, ValueError outside [low, high]. Returns its value.
long long int_setting(py::handle value, const char* name, long long low, long long high);

// A figure size: two positive finite numbers. TypeError when it is not a pair of real numbers,
// ValueError when one is not positive and finite; both name `name`.
void check_figsize(py::handle value, const char* name = "figsize");

// A result whose size alone would not fit in memory: `elements` * `bytes_per_element` above a
// fixed cap is a ValueError naming the setting and the size, raised before anything is allocated.
// Callers count every array the result holds in `bytes_per_element`.
void check_result_size(double elements, double bytes_per_element, const char* setting);

// The number of points per axis of a figure's grid: an integer of at least 1, whose
// `dimensions`-dimensional grid (a few float64 arrays of grid ** dimensions values) fits in memory.
void check_grid(py::handle grid, int dimensions, const char* name = "grid");

// Data sets handed together (training, test, calibration) must have the same number of columns:
// a ValueError naming both arguments and counts. Entries whose matrix is None, or that are not
// two-dimensional (reported by the matrix checks), are skipped.
void check_same_columns(std::initializer_list<std::pair<const char*, py::handle>> matrices);

// A matrix the system itself hands to a model it fits (the quantile models, the density estimate):
// infinity is a ValueError naming the argument and how many; NaN too unless `allow_nan`.
// `needed_by` names what needs the values in the message.
void check_no_infinity(py::handle matrix, const char* name, bool allow_nan = true,
                       const char* needed_by = "the model fitted on it");

// The NaN and infinite values of a one- or two-dimensional array of floats, read in place by the
// finite-scan kernel (float16, long double and byte-swapped data converted first); none for any
// other dtype (integers and booleans hold neither) or more dimensions.
NonFiniteCount non_finite_values(const py::array& values);

// The argument of a one-column method (a slice method's column, a column of per-sample scores):
// one-dimensional, else a ValueError naming the argument and the shape it has; complex values,
// text, bytes and dates are a TypeError. `rows` >= 0 also requires that many values (scores
// aligned with a column). `compared`: the column itself is compared with bounds, so it must be
// an array or Series (None, a Python number, a list or a tuple is a TypeError).
void check_one_column(py::handle x, const char* name, py::ssize_t rows = -1, bool compared = false);

// Feature names fixed at a first fit: a later fit on data with another number of columns is a
// ValueError naming both counts and saying that `feature_names = None` fills them again. None
// (names not fixed yet) passes.
void check_fixed_names(py::handle feature_names, py::ssize_t columns);

}  // namespace velto::glue
