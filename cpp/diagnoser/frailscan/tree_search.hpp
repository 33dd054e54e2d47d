// Steps shared by the two tree searches: the hook preparation, the analysed columns, and the
// clamp of a leaf's or cell's box to the range of the test data.
#pragma once

#include "../../pyglue/leaf_regions.hpp"
#include "frailscan.hpp"

namespace velto::frailscan {

// Stores x, y, scores, feature_names, threshold (while None) and fidx, in this order; returns fidx.
py::list prepare_search(py::handle self, py::handle x, py::handle y, py::handle scores,
                        py::handle fnames);

// The matrix `x[:, columns]` of the analysed columns, as given (no dtype change).
py::object analysed_matrix(py::handle x, py::handle columns);

// np.unique(scores, return_inverse=True): (number of distinct values, one-dimensional codes), the
// class labels 0..K-1 that the classification models require.
std::pair<py::ssize_t, py::object> score_codes(py::handle scores);

// True when the scores hold at most one distinct value.
bool constant_scores(py::handle scores);

void register_tree_slicing(py::module_ m);
void register_ensemble_tree_slicing(py::module_ m);

}  // namespace velto::frailscan
