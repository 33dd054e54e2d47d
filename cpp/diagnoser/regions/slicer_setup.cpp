#include "diagnoser/regions/slicer_setup.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernels/column_extremes.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/squared_errors.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/estimator_kinds.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

// Whether `a` is a plain one-dimensional float64 ndarray in native byte order (no subclass, whose
// operators may differ).
bool plain_float64_vector(py::handle a) {
  if (Py_TYPE(a.ptr()) != reinterpret_cast<PyTypeObject*>(lib("np").attr("ndarray").ptr())) {
    return false;
  }
  const auto arr = py::reinterpret_borrow<py::array>(a);
  return arr.ndim() == 1 && arr.dtype().equal(py::dtype::of<double>()) &&
         arr.dtype().attr("isnative").cast<bool>();
}

py::object regression_score(Call& call) {
  py::object np = lib("np");
  py::object label = np.attr("ravel")(call["label"]);
  py::object pred = np.attr("ravel")(call["pred"]);
  if (plain_float64_vector(label) && plain_float64_vector(pred) &&
      py::len(label) == py::len(pred)) {
    // The common case in one pass, the same values as numpy's `(label - pred) ** 2`.
    const auto y = py::reinterpret_borrow<py::array>(label);
    const auto p = py::reinterpret_borrow<py::array>(pred);
    const py::ssize_t n = y.shape(0);
    py::array_t<double> out(n);
    const StridedView<double> yv(static_cast<const char*>(y.data()), n, y.strides(0));
    const StridedView<double> pv(static_cast<const char*>(p.data()), n, p.strides(0));
    double* dst = out.mutable_data();
    {
      py::gil_scoped_release release;
      squared_errors(yv, pv, dst, scan_threads(static_cast<std::size_t>(n) * 3 * sizeof(double)));
    }
    return std::move(out);
  }
  py::object diff = label - pred;
  // `diff ** 2` with the full operator protocol (reflected methods included).
  PyObject* squared = PyNumber_Power(diff.ptr(), py::int_(2).ptr(), Py_None);
  if (squared == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(squared);
}

py::object classification_score(Call& call) {
  py::object np = lib("np");
  py::object same = compare(np.attr("ravel")(call["label"]), np.attr("ravel")(call["pred"]), Py_EQ);
  return same.attr("astype")(py::module_::import("builtins").attr("int"));
}

// Where this extension's shared default scores hang (the constructor given to
// `add_default_scores`). Never destroyed: it must outlive interpreter shutdown.
py::object& scores_home() {
  static auto* home = new py::object();
  return *home;
}

// A default score as a method object: it binds, introspects and reports wrong calls like a
// function. `home` null: the bare name, with no pickle support.
py::object make_score(const char* name, Body body, py::object reduce_value) {
  const py::object& home = scores_home();
  std::string qualname = name;
  if (home) qualname = py::str(home.attr("__qualname__")).cast<std::string>() + "." + name;
  const std::string module_name = py::str(current_module().attr("__name__"));
  return make_method(name, qualname, module_name, {arg("label"), arg("pred")}, std::move(body),
                     py::none(), std::move(reduce_value));
}

// Each construction gets its own score object, as a nested function would be; pickle stores it as
// the shared one of the same kind, `getattr(home, name)`, which a fresh process finds again after
// importing the module.
py::object fresh_score(const char* name, Body body) {
  const py::object& home = scores_home();
  py::object reduce_value;
  if (home) {
    py::object getattr = py::module_::import("builtins").attr("getattr");
    reduce_value = py::make_tuple(getattr, py::make_tuple(home, py::str(name)));
  }
  return make_score(name, std::move(body), std::move(reduce_value));
}

}  // namespace

void add_default_scores(py::handle home) {
  scores_home() = py::reinterpret_borrow<py::object>(home);
  home.attr("regression_score") = make_score("regression_score", regression_score, py::object());
  home.attr("classification_score") =
      make_score("classification_score", classification_score, py::object());
}

py::object default_regression_score() { return fresh_score("regression_score", regression_score); }

py::object default_classification_score() {
  return fresh_score("classification_score", classification_score);
}

void score_setup(py::handle self, py::handle estimator, py::handle score_config) {
  if (!score_config.is_none() && !has_attr(score_config, "keys")) {
    throw py::type_error(
        "score_config must be a dict with \"score_name\", \"greater_is_better\" and "
        "\"score_func\", or None; got " +
        std::string(py::repr(score_config)) + " (" + type_name(score_config) + ")");
  }
  if (!score_config.is_none()) {
    self.attr("score_name") = score_config[py::str("score_name")];
    py::object better = score_config[py::str("greater_is_better")];
    self.attr("_sign") = py::int_(truthy(better) ? 1 : -1);
    self.attr("scoring") = score_config[py::str("score_func")];
  } else if (is_regressor(estimator)) {
    self.attr("score_name") = py::str("MSE");
    self.attr("_sign") = py::int_(-1);
    self.attr("scoring") = default_regression_score();
  } else if (is_classifier(estimator)) {
    self.attr("score_name") = py::str("ACC");
    self.attr("_sign") = py::int_(1);
    self.attr("scoring") = default_classification_score();
  }
}

py::object model_scores(py::handle self, py::handle x, py::handle labels, py::ssize_t rows) {
  py::object estimator = self.attr("estimator");
  py::object pred = estimator.attr("predict")(x);
  checked_predictions(pred, rows, estimator, label_kind(estimator));
  py::object scores = self.attr("scoring")(labels, lib("np").attr("ravel")(pred));
  return checked_scores(scores, rows);
}

FitInputs checked_fit_inputs(py::handle self, py::handle train_x, py::handle train_y,
                             py::handle test_x, py::handle test_y) {
  check_consistent_length({{"train_x", train_x}, {"train_y", train_y}});
  check_consistent_length({{"test_x", test_x}, {"test_y", test_y}});
  FitInputs in;
  in.train = numeric_matrix(train_x, "train_x");
  in.test = numeric_matrix(test_x, "test_x");
  check_same_columns({{"train_x", in.train}, {"test_x", in.test}});
  py::object given = self.attr("feature_names");
  check_fixed_names(given, in.test.shape(1));
  // Frames against the names in force: those given or fixed earlier, else the defaults this fit
  // would fill.
  if (is_data_frame(train_x) || is_data_frame(test_x)) {
    check_frame_names({{"train_x", train_x}, {"test_x", test_x}},
                      given.is_none() ? py::object(feature_name_list(in.test, given)) : given,
                      given.is_none() ? Names::kDefaults : Names::kGiven);
  }
  py::object estimator = self.attr("estimator");
  const LabelKind kind = label_kind(estimator);
  in.train_labels = checked_labels(train_y, "train_y", in.train.shape(0), kind, estimator);
  in.test_labels = checked_labels(test_y, "test_y", in.test.shape(0), kind, estimator);
  return in;
}

namespace {

py::object setting(py::handle obj, const char* name) { return attr_or(obj, name, py::none()); }

}  // namespace

void check_fnames(py::handle fnames) {
  const bool text = PyUnicode_Check(fnames.ptr()) || PyBytes_Check(fnames.ptr());
  if (text || fnames.is_none() || !has_attr(fnames, "__iter__")) {
    throw py::type_error("fnames must be a list of one or two feature names; got " +
                         std::string(py::repr(fnames)) + " (" + type_name(fnames) + ")");
  }
  // An iterable without a length is read by the search as it is.
  if (length_if_sized(fnames) == 0) {
    throw py::value_error("Only Support at most two slicing features.");
  }
}

void check_search_settings(py::handle self) {
  py::object scoring = setting(self, "scoring");
  if (!scoring.is_none() && PyCallable_Check(scoring.ptr()) == 0) {
    throw py::type_error("score_config[\"score_func\"] must be a function of (label, pred); got " +
                         std::string(py::repr(scoring)) + " (" + type_name(scoring) + ")");
  }
  if (has_attr(self, "threshold_ratio")) {
    finite_setting(self.attr("threshold_ratio"), "threshold_ratio");
  }
  py::object threshold = setting(self, "threshold");
  if (!threshold.is_none()) finite_setting(threshold, "threshold");
  if (has_attr(self, "min_support") &&
      finite_setting(self.attr("min_support"), "min_support") < 0) {
    throw py::value_error("min_support must be at least 0; got " +
                          std::string(py::repr(self.attr("min_support"))));
  }
  if (has_attr(self, "n_bins")) int_setting(self.attr("n_bins"), "n_bins", 1, LLONG_MAX);
  for (const char* name : {"n_estimators", "kde_subsample_size"}) {
    if (has_attr(self, name)) int_setting(self.attr(name), name, 1, LLONG_MAX);
  }
  // The tree keeps what it was built with: a later change of the attribute does not reach it.
  py::object tree = setting(self, "tree_estimator");
  if (tree.is_none()) return;
  py::object depth = setting(tree, "max_depth");
  if (!depth.is_none()) int_setting(depth, "max_depth", 1, LLONG_MAX);
  py::object leaf = setting(tree, "min_samples_leaf");
  if (leaf.is_none()) return;
  // scikit-learn's rule: a count of at least 1 or a fraction strictly between 0 and 1.
  double v = 0.0;
  const bool integer = PyLong_Check(leaf.ptr()) || py::isinstance(leaf, lib("np").attr("integer"));
  if (integer) {
    int_setting(leaf, "min_support", 1, LLONG_MAX);
  } else if (!((v = finite_setting(leaf, "min_support")) > 0 && v < 1)) {
    throw py::value_error(
        "min_support of a tree must be an integer of at least 1 or a fraction "
        "between 0 and 1; got " +
        std::string(py::repr(leaf)));
  }
}

namespace {

// The name of column `j` for a message: its feature name, or its position when the names cannot
// be read.
std::string feature_label(py::handle matrix, py::handle feature_names, py::ssize_t j) {
  try {
    return py::str(feature_name_list(matrix, feature_names)[py::int_(j)]);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return "column " + std::to_string(j);
  }
}

// A view of `matrix` from its first listed column to its last, read in one pass without a copy:
// one column, two at their distance apart, or the whole span. Whatever else the span holds is
// only read: a bad value found is then counted in the listed columns alone.
py::array columns_view(const py::array& matrix, const std::vector<py::ssize_t>& listed) {
  const auto [lo, hi] = std::minmax_element(listed.begin(), listed.end());
  if (*lo == 0 && *hi == matrix.shape(1) - 1) return matrix;
  const bool two = listed.size() == 2 && *hi > *lo;
  const py::slice span(*lo, *hi + 1, two ? *hi - *lo : 1);
  return matrix[py::make_tuple(py::slice(py::none(), py::none(), py::none()), span)]
      .cast<py::array>();
}

}  // namespace

void check_finite_features(const py::array& matrix, const char* name, py::handle feature_names,
                           py::handle columns, const char* needs) {
  if (matrix.dtype().kind() != 'f' || matrix.ndim() != 2) return;
  // (column, count) of every column holding NaN or infinity, in column order.
  std::vector<std::pair<py::ssize_t, py::ssize_t>> bad;
  py::ssize_t total = 0;
  const auto count_column = [&](py::ssize_t j) {
    const NonFiniteCount c =
        non_finite_values(matrix_column_object(matrix, py::int_(j)).cast<py::array>());
    if (c.nan + c.inf > 0) bad.emplace_back(j, c.nan + c.inf);
    total += c.nan + c.inf;
  };
  // One pass over the columns read (the whole matrix, or a strided view of the named columns);
  // each column is counted only when that pass finds a bad value.
  std::vector<py::ssize_t> listed;
  if (columns.is_none()) {
    for (py::ssize_t j = 0; j < matrix.shape(1); ++j) listed.push_back(j);
  } else {
    for (py::handle j : columns) listed.push_back(j.cast<py::ssize_t>());
  }
  if (listed.empty()) return;
  const NonFiniteCount c = non_finite_values(columns_view(matrix, listed));
  if (c.nan + c.inf == 0) return;
  for (py::ssize_t j : listed) count_column(j);
  if (total == 0) return;
  std::string where;
  constexpr std::size_t kShown = 5;
  for (std::size_t i = 0; i < bad.size() && i < kShown; ++i) {
    where += (i ? ", " : "") + feature_label(matrix, feature_names, bad[i].first) + " holds " +
             std::to_string(bad[i].second);
  }
  if (bad.size() > kShown) where += ", ...";
  throw py::value_error(std::string(name) + " contains " + std::to_string(total) +
                        " NaN or infinite value" + (total == 1 ? "" : "s") + "; " + needs + " (" +
                        where + ")");
}

namespace {

// Whether the search hook `fit` will call is one of the module's own slicers' (not one set on
// the instance or defined by a subclass of the caller's).
bool searches_with_own_hook(py::handle self) {
  py::object dict = attr_or(self, "__dict__", py::none());
  if (!dict.is_none() && contains(dict, py::str("_fit"))) return false;
  for (py::handle cls : py::type::handle_of(self).attr("__mro__")) {
    if (contains(cls.attr("__dict__"), py::str("_fit"))) {
      return equal(cls.attr("__module__"), lib("BaseSlicing").attr("__module__"));
    }
  }
  return false;
}

}  // namespace

void check_searched_columns(py::handle self, const FitInputs& in, py::handle fnames) {
  py::object given = self.attr("feature_names");
  py::list columns;
  try {
    columns = first_mention_columns(feature_name_list(in.test, given), fnames, py::none(), "");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    // A search of ours looks the names up as this does and would refuse them after the model
    // call: they are refused here, before it. A hook of the caller's may name the columns its
    // own way.
    if (searches_with_own_hook(self)) throw;
    return;
  }
  // The searches read the first two analysed columns.
  py::list searched;
  for (py::handle j : columns) {
    const py::ssize_t c = j.cast<py::ssize_t>();
    if (py::len(searched) == 2) break;
    if (c >= 0 && c < in.test.shape(1)) searched.append(j);
  }
  const char* needs = "the search needs finite values in the features it searches";
  check_finite_features(in.train, "train_x", given, searched, needs);
  check_finite_features(in.test, "test_x", given, searched, needs);
}

std::vector<Param> with_slice_bounds(std::vector<Param> params) {
  for (auto p : {arg("lb1"), arg("ub1"), arg_none("lb2"), arg_none("ub2"), arg("right", false)}) {
    params.push_back(p);
  }
  return params;
}

namespace {

// A score attribute that the constructor sets up; still the attribute error that a missing one
// has always raised, in words that say why.
py::object score_attribute(py::handle self, const char* name) {
  if (!has_attr(self, name)) {
    PyErr_SetString(PyExc_AttributeError,
                    (type_name(self) + " has no `" + name +
                     "`: its estimator is neither a regressor nor "
                     "a classifier, and no score_config gives the score; got " +
                     type_name(self.attr("estimator")))
                        .c_str());
    throw py::error_already_set();
  }
  return self.attr(name);
}

}  // namespace

py::object score_sign(py::handle self) { return score_attribute(self, "_sign"); }

py::object score_function(py::handle self) { return score_attribute(self, "scoring"); }

void store_threshold_ratio(py::handle self, py::handle ratio) {
  const py::object zero = py::int_(0);
  bool invert = holds(score_sign(self), Py_GT, zero);
  if (invert) invert = holds(ratio, Py_GT, zero);
  if (invert) {
    PyObject* r = PyNumber_TrueDivide(py::int_(1).ptr(), ratio.ptr());
    if (r == nullptr) throw py::error_already_set();
    self.attr("threshold_ratio") = py::reinterpret_steal<py::object>(r);
  } else {
    self.attr("threshold_ratio") = ratio;
  }
}

py::list feature_name_list(py::handle x, py::handle given) {
  if (given.is_none()) {
    py::list names;
    const auto p = py::cast<py::ssize_t>(py::tuple(x.attr("shape"))[1]);
    for (py::ssize_t i = 0; i < p; ++i) names.append(py::str("X" + std::to_string(i)));
    return names;
  }
  PyObject* names = PySequence_List(given.ptr());
  if (names == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(names);
}

void fill_threshold(py::handle self, py::handle scores, ThresholdRule rule) {
  if (!self.attr("threshold").is_none()) return;
  if (rule == ThresholdRule::kRatioOfMean) {
    py::object mean = lib("np").attr("mean")(scores);
    py::object ratio = self.attr("threshold_ratio");
    self.attr("threshold") = ratio * mean;
    return;
  }
  // Python's order: the ratio is read and reduced before the mean is taken.
  py::object excess = py::object(self.attr("threshold_ratio")) - py::int_(1);
  py::object mean = lib("np").attr("mean")(scores);
  self.attr("threshold") = excess * mean;
}

py::list first_mention_columns(py::handle feature_names, py::handle fnames, py::handle data,
                               const char* data_name) {
  const FeatureLookup column_of(feature_names, "fnames", data, data_name);
  py::list columns;
  std::set<long long> seen;
  for (py::handle name : fnames) {
    const long long j = column_of(name);
    if (seen.insert(j).second) columns.append(py::int_(j));
  }
  return columns;
}

}  // namespace velto::glue
