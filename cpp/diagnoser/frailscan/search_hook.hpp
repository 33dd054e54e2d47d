// What the search hooks of the two tree searches (TreeSlicing, EnsembleTreeSlicing) prepare before
// they search: the attributes every hook stores first, the matrix of the analysed columns, and the
// class codes of the per-sample scores that a classification tree or ensemble is fitted to. The
// clamp of a leaf's or cell's box to the range of the test data is in regions/leaf_regions.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <utility>

#include "diagnoser/regions/slicer_setup.hpp"

namespace velto::glue {

namespace py = pybind11;

// Stores x, y, scores, feature_names, threshold (while None, by `rule`) and fidx, in this order;
// returns fidx. `check_columns`, when given, sees the analysed columns first and may refuse them,
// before anything is stored.
py::list prepare_search(py::handle self, py::handle x, py::handle y, py::handle scores,
                        py::handle fnames, ThresholdRule rule,
                        const std::function<void(const py::list&)>& check_columns = nullptr);

// The matrix `x[:, columns]` of the analysed columns, as given (no dtype change).
py::object analysed_matrix(py::handle x, py::handle columns);

// np.unique(scores, return_inverse=True): (number of distinct values, one-dimensional codes), the
// class labels 0..K-1 that the classification models require.
std::pair<py::ssize_t, py::object> score_codes(py::handle scores);

// True when the scores hold at most one distinct value.
bool constant_scores(py::handle scores);

}  // namespace velto::glue

namespace velto::frailscan {

namespace py = pybind11;
using glue::analysed_matrix;
using glue::constant_scores;
using glue::score_codes;

// prepare_search with the weak-region threshold (ratio x mean score).
inline py::list prepare_search(
    py::handle self, py::handle x, py::handle y, py::handle scores, py::handle fnames,
    const std::function<void(const py::list&)>& check_columns = nullptr) {
  return glue::prepare_search(self, x, y, scores, fnames, glue::ThresholdRule::kRatioOfMean,
                              check_columns);
}

}  // namespace velto::frailscan
