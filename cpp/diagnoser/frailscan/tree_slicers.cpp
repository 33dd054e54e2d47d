/*
 * Registers TreeSlicing first, then EnsembleTreeSlicing, on one module.
 */
#include "tree_search.hpp"

namespace velto::frailscan {

void register_tree_slicers(py::module_ m) {
  register_tree_slicing(m);
  register_ensemble_tree_slicing(m);
}

}  // namespace velto::frailscan
