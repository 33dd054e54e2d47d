// Set-up steps shared by every slicer and detector: the per-sample score
// functions (score name, direction, function), and the preparation that each search hook makes
// before it searches (default feature names, the threshold while none is set, analysed columns).
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/estimator_kinds.hpp"

namespace velto::glue {

namespace py = pybind11;

// Sets `score_name`, `_sign` and `scoring` on `self`, in that order: from `score_config` when it is
// not None (keys read in that order, each just before its attribute is set), else "MSE"/-1/squared
// error for a regressor, "ACC"/1/correctness for a classifier, else nothing.
void score_setup(py::handle self, py::handle estimator, py::handle score_config);

// The default per-sample scores; new function objects at each call, parameters `label`, `pred`.
// They pickle by qualified name once the module has called `add_default_scores`.
py::object default_regression_score();
py::object default_classification_score();

// `self.scoring(labels, np.ravel(self.estimator.predict(x)))` for `rows` rows, with the model's
// output and the score function's result checked (entry_checks.hpp). `labels` are the flattened,
// checked labels of those rows.
py::object model_scores(py::handle self, py::handle x, py::handle labels, py::ssize_t rows);

// The four data arguments of a fit, checked before anything is stored or any model is called:
// row counts, numeric two-dimensional matrices of one width, the labels the scores are computed
// from (label_kind of `self.estimator`), feature names fixed earlier against the width, and the
// labels of DataFrames against the feature names in force and each other (feature_names.hpp).
struct FitInputs {
  py::array train;  // the matrices as numpy gives them (a DataFrame by column position)
  py::array test;
  py::array train_labels;  // flattened, checked
  py::array test_labels;
};
FitInputs checked_fit_inputs(py::handle self, py::handle train_x, py::handle train_y,
                             py::handle test_x, py::handle test_y);

// The names of the features a fit analyses: a list (or other iterable) of names, not None, a
// single text or a number (TypeError naming `fnames`), with at least one name (the searches' own
// ValueError "Only Support at most two slicing features." otherwise). Unknown names are left to
// the search hook's lookup.
void check_fnames(py::handle fnames);

// The settings a search reads, checked at each fit before anything is stored, each under the
// name the user gave it: `threshold_ratio`, `threshold` (when set), `min_support`, `n_bins`, and
// where the object has them `n_estimators`, `kde_subsample_size`, and the `max_depth` and
// `min_support` its tree was built with; a score function from `score_config` must be callable.
void check_search_settings(py::handle self);

// Feature values that a search reads must be finite: NaN or infinity in the columns `columns` of
// `matrix` (every column when `columns` is None), each column read once, is a ValueError naming the
// caller's argument `name`, the count and each feature holding them (by `feature_names`, or the
// default names when None), then what `needs` them: "test_x contains 20 NaN or infinite values;
// the search needs finite values in the features it searches (X2 holds 20)". Integer and boolean
// matrices pass unread.
void check_finite_features(const py::array& matrix, const char* name, py::handle feature_names,
                           py::handle columns, const char* needs);

// NaN or infinity in the searched columns of a slicer's fit (the distinct columns of `fnames`,
// looked up in `self.feature_names` or by default name, the first two), in the training and the
// test data: a search cannot place such a row in any slice, and a region measured on its column
// would silently leave it out. The other columns are the model's business. An unknown name is
// refused here, before the model call, when the search hook is one of the module's own slicers';
// it is left to a hook of the caller's, which may name the columns its own way.
void check_searched_columns(py::handle self, const FitInputs& in, py::handle fnames);

// Stores `threshold_ratio` on `self` after the score set-up: its reciprocal (true division) when
// `self._sign` and the ratio are both positive, else the ratio unchanged; the ratio is compared
// with 0 only when the sign is positive. With greater-is-better scores the threshold then lies
// below the mean score, which assumes non-negative per-sample scores.
void store_threshold_ratio(py::handle self, py::handle ratio);

// `params` followed by the bounds every slice method takes: lb1, ub1, lb2=None, ub2=None,
// right=False.
std::vector<Param> with_slice_bounds(std::vector<Param> params);

// The score's direction, `_sign`; an AttributeError saying why when the constructor could not set
// it (a model of neither kind and no score_config).
py::object score_sign(py::handle self);

// The per-sample score function, `scoring`, with the same AttributeError as `score_sign` when the
// constructor could not set it: callers ask for it before the model is first called.
py::object score_function(py::handle self);

// Called once by a module's set-up with the constructor that sets up its scores (e.g.
// `BaseSlicing.__init__`): hangs one shared default score of each kind on it
// (`BaseSlicing.__init__.regression_score`, `.classification_score`), where pickle finds them by
// qualified name; the objects of later constructions pickle as these.
void add_default_scores(py::handle home);

// "X0", "X1", ... for every column of `x` when `given` is None, else a new list of the names.
py::list feature_name_list(py::handle x, py::handle given);

// How a search derives its threshold from `threshold_ratio` and a mean score.
enum class ThresholdRule {
  // ratio * mean: a slice is weak when its mean score is that share of the overall mean.
  kRatioOfMean,
  // (ratio - 1) * mean: a region's gap is measured against the excess of the ratio over 1.
  kExcessOfMean,
};

// While `self.threshold is None`, sets it from `self.threshold_ratio` and `np.mean(scores)` by
// `rule`, evaluated on the Python objects (numpy's type rules decide the result's type).
void fill_threshold(py::handle self, py::handle scores, ThresholdRule rule);

// The distinct column numbers (Python ints) of `fnames` in `feature_names`, in order of first
// mention, looked up by FeatureLookup (feature_names.hpp) for the columns of `data`, named
// `data_name`: an unknown name is a ValueError naming `fnames`.
py::list first_mention_columns(py::handle feature_names, py::handle fnames, py::handle data,
                               const char* data_name);

}  // namespace velto::glue
