// Steps shared by the two tree searches: the hook preparation, the analysed columns, and the
// clamp of a leaf's or cell's box to the range of the test data.
#pragma once

#include "frailscan.hpp"

namespace velto::frailscan {

// Stores x, y, scores, feature_names, threshold (while None) and fidx, in this order; returns fidx.
py::list prepare_search(py::handle self, py::handle x, py::handle y, py::handle scores,
                        py::handle fnames);

// The matrix `x[:, columns]` of the analysed columns, as given (no dtype change).
py::object analysed_matrix(py::handle x, py::handle columns);

// Smallest and largest value of one test column, np.min / np.max semantics (NaN propagates), as
// numpy float64 scalars.
struct ColumnRange {
  double lo = 0.0;
  double hi = 0.0;
  py::object lo_obj;
  py::object hi_obj;
};
ColumnRange column_range(py::handle x, py::handle column);

// The box side clamped to the column range: the larger of `lb` and the minimum, the smaller of
// `ub` and the maximum. A tie keeps the rule's bound object; a NaN extreme propagates.
py::object clamp_lower(py::handle lb, const ColumnRange& range);
py::object clamp_upper(py::handle ub, const ColumnRange& range);

// np.unique(scores, return_inverse=True): (number of distinct values, one-dimensional codes), the
// class labels 0..K-1 that the classification models require.
std::pair<py::ssize_t, py::object> score_codes(py::handle scores);

// True when the scores hold at most one distinct value.
bool constant_scores(py::handle scores);

void register_tree_slicing(py::module_ m);
void register_ensemble_tree_slicing(py::module_ m);

}  // namespace velto::frailscan
