// The two tree searches' registration. Their shared hook steps (prepare_search, analysed_matrix,
// score_codes, constant_scores) are in pyglue/search_hook.hpp, the clamp of a leaf's or cell's box
// to the range of the test data in pyglue/leaf_regions.hpp.
#pragma once

#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/frailscan/search_hook.hpp"
#include "diagnoser/regions/leaf_regions.hpp"

namespace velto::frailscan {

using glue::analysed_matrix;
using glue::constant_scores;
using glue::score_codes;

// prepare_search with the weak-region threshold (ratio x mean score).
inline py::list prepare_search(py::handle self, py::handle x, py::handle y, py::handle scores,
                               py::handle fnames) {
  return glue::prepare_search(self, x, y, scores, fnames, glue::ThresholdRule::kRatioOfMean);
}

void register_tree_slicing(py::module_ m);
void register_ensemble_tree_slicing(py::module_ m);

}  // namespace velto::frailscan
