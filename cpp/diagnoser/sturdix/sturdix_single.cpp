// SturdixSingle: the model's score on its worst-predicted 10 %, 20 %, ..., 100 % of the rows.
//
// Per-sample losses (squared error for a regressor, one minus the probability of the true class
// for a classifier) rank the rows, worst first; share k holds the first ceil(k n / 10) of them.
// A regressor's share score is the mean squared error of those rows, a classifier's their ROC AUC.
// Both are computed over the share's rows in ascending row order, so the score of the whole share
// equals the score of the whole data exactly. Only the model's predict / predict_proba are called:
// nothing is fitted, nothing random is drawn and nothing is shared, so several threads may measure
// one model at once.
#include <pybind11/numpy.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "diagnoser/class_labels/class_labels.hpp"
#include "diagnoser/sturdix/sturdix.hpp"
#include "kernels/worst_samples.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/estimator_kinds.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::sturdix {

namespace {

using glue::arg;
using glue::Call;
using glue::lib;
using glue::type_name;
using Float64 = glue::AlignedArray<double>;
using Int64 = glue::AlignedArray<std::int64_t>;

// A label as the user wrote it: numpy scalars as their Python values.
std::string label_text(py::handle label) {
  if (glue::has_attr(label, "item")) return py::repr(label.attr("item")());
  return py::repr(label);
}

// The class position of every label: through `classes_` when the model has it (in any order; a
// label that is not among them is a ValueError naming it), else the labels themselves, which must
// then be whole numbers in [0, n_classes).
Int64 class_positions(py::handle estimator, py::array labels, py::ssize_t n_classes) {
  py::object np = lib("np");
  py::object classes = glue::attr_or(estimator, "classes_", py::none());
  if (!classes.is_none()) {
    py::array cls = np.attr("asarray")(classes);
    if (cls.ndim() != 1 || cls.size() == 0) {
      throw py::value_error("the model's classes_ must be a non-empty one-dimensional array");
    }
    py::object order = np.attr("argsort")(cls, py::arg("kind") = "stable");
    py::object sorted = cls[order];
    py::object at = np.attr("searchsorted")(sorted, labels);
    at = np.attr("minimum")(at, py::int_(cls.size() - 1));
    py::array found = np.attr("asarray")(glue::compare(sorted[at], labels, Py_EQ),
                                         py::arg("dtype") = np.attr("bool_"));
    if (found.size() != labels.size() || !glue::truthy(np.attr("all")(found))) {
      const py::ssize_t bad =
          found.size() == labels.size() ? py::cast<py::ssize_t>(np.attr("argmin")(found)) : 0;
      throw py::value_error("y holds the label " + label_text(labels[py::int_(bad)]) +
                            ", which is not among the model's classes_ " +
                            std::string(py::repr(cls.attr("tolist")())));
    }
    Int64 codes = glue::aligned_array<std::int64_t>(order[at]);
    return codes;
  }
  const char kind = labels.dtype().kind();
  bool whole = kind == 'b' || kind == 'i' || kind == 'u';
  if (kind == 'f') {
    py::object finite = np.attr("isfinite")(labels);
    py::object integral = glue::compare(np.attr("floor")(labels), labels, Py_EQ);
    whole = glue::truthy(np.attr("all")(np.attr("logical_and")(finite, integral)));
  }
  if (!whole) {
    throw py::value_error(
        "a model without classes_ needs class positions (whole numbers) as labels; got y of "
        "dtype " +
        std::string(py::str(labels.dtype())));
  }
  Int64 codes = glue::aligned_array<std::int64_t>(labels);
  const std::int64_t* c = codes.data();
  for (py::ssize_t i = 0; i < codes.size(); ++i) {
    if (c[i] < 0 || c[i] >= n_classes) {
      throw py::value_error("y holds the label " + label_text(labels[py::int_(i)]) +
                            ", which is not a column of the model's " + std::to_string(n_classes) +
                            " probability columns");
    }
  }
  return codes;
}

py::list as_list(const std::array<double, kWorstShares>& values) {
  py::list out;
  for (double v : values) out.append(py::float_(v));
  return out;
}

py::object regressor_scores(py::handle self, py::handle estimator, py::handle x, py::handle y,
                            py::ssize_t n) {
  Float64 labels =
      glue::aligned_array<double>(glue::checked_labels(y, "y", n, glue::LabelKind::kNumeric));
  Float64 pred = glue::aligned_array<double>(
      glue::checked_predictions(estimator.attr("predict")(x), n, estimator));
  py::array_t<double> losses(n);
  std::array<double, kWorstShares> values{};
  {
    py::gil_scoped_release release;
    const auto rows = static_cast<std::size_t>(n);
    squared_errors(labels.data(), pred.data(), rows, losses.mutable_data());
    values = WorstRanking(losses.data(), rows).means(losses.data());
  }
  self.attr("p") = losses;
  return as_list(values);
}

py::object classifier_scores(py::handle self, py::handle estimator, py::handle x, py::handle y,
                             py::ssize_t n) {
  py::object np = lib("np");
  py::array labels =
      glue::auc_labels(glue::checked_labels(y, "y", n, glue::LabelKind::kClasses, estimator));
  Float64 proba = glue::aligned_array<double>(
      glue::checked_probabilities(estimator.attr("predict_proba")(x), n, estimator));
  if (proba.shape(1) == 0) {
    throw py::value_error(glue::type_name(estimator) +
                          ".predict_proba returned no columns; expected one per class");
  }
  const py::ssize_t n_classes = proba.shape(1);
  Int64 codes = class_positions(estimator, labels, n_classes);

  py::array_t<double> losses(n);
  std::vector<std::vector<Index>> shares;
  std::vector<std::size_t> present;
  {
    py::gil_scoped_release release;
    const auto rows = static_cast<std::size_t>(n);
    class_losses(proba.data(), rows, static_cast<std::size_t>(n_classes), codes.data(),
                 losses.mutable_data());
    const WorstRanking ranking(losses.data(), rows);
    for (int k = 1; k <= kWorstShares; ++k) {
      shares.push_back(ranking.rows(k));
      present.push_back(
          distinct_classes(codes.data(), shares.back(), static_cast<std::size_t>(n_classes)));
    }
  }

  // Two probability columns: the AUC of the last one; more: one-vs-rest over every class.
  const bool multiclass = n_classes >= 3;
  const std::size_t needed = multiclass ? static_cast<std::size_t>(n_classes) : 2;
  py::object score = lib("roc_auc_score");
  py::dict options;
  py::object scores_in = proba;
  if (multiclass) {
    options["multi_class"] = "ovr";
    py::object classes = glue::attr_or(estimator, "classes_", py::none());
    if (!classes.is_none()) options["labels"] = classes;
  } else {
    scores_in = glue::matrix_column_object(proba, py::int_(-1));
  }
  py::object take = np.attr("take");
  py::list out;
  for (std::size_t s = 0; s < shares.size(); ++s) {
    // A share without every class has no AUC: NaN, without asking the library to say so.
    if (present[s] < needed) {
      out.append(py::float_(std::numeric_limits<double>::quiet_NaN()));
      continue;
    }
    py::object rows = glue::index_array(shares[s]);
    py::object value =
        score(take(labels, rows), take(scores_in, rows, py::arg("axis") = 0), **options);
    out.append(py::float_(value));
  }
  self.attr("p") = losses;
  return out;
}

py::object fit_for_robust(Call& call) {
  py::object self = call.self();
  py::object x = call["x"];
  py::object y = call["y"];
  py::object estimator = self.attr("estimator");
  const bool regressor = glue::is_regressor(estimator);
  if (!regressor && !glue::is_classifier(estimator)) {
    throw py::type_error("SturdixSingle needs a regressor or a classifier; got " +
                         type_name(estimator));
  }
  glue::check_consistent_length({{"x", x}, {"y", y}});
  // Only the model reads x: a DataFrame may hold the category columns it was fitted on.
  const py::ssize_t n = glue::model_matrix_shape(x, "x").first;
  return regressor ? regressor_scores(self, estimator, x, y, n)
                   : classifier_scores(self, estimator, x, y, n);
}

}  // namespace

void register_sturdix_single(py::module_ m) {
  glue::ClassBuilder cls(m, "SturdixSingle", py::tuple(), py::none());
  cls.method("__init__", {arg("estimator"), glue::arg_none("feature_names")},
             glue::store_arguments({"estimator", "feature_names"}));
  cls.method("fit_for_robust", {arg("x"), arg("y")}, fit_for_robust);
  cls.build();
}

}  // namespace velto::sturdix
