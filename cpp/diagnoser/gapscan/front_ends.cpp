// OverFit and UnderFit, the front ends that build a detector and refit it for each query, and
// OverfitGraph, the renderers of their records.
#include <string>

#include "gapscan.hpp"

namespace velto::gapscan {

namespace {

// The usage example of a front end's docstring; `pad` aligns the continuation line under the
// opening parenthesis of the call.
std::string front_end_doc(const std::string& kind, const std::string& cls,
                          const std::string& var, std::size_t pad) {
  return "\n    Detect " + kind + " regions based on 1D or 2D features.\n\n    Example\n"
         "    ----------\n    " + var + " = " + cls +
         "(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,\n" +
         std::string(pad, ' ') + "min_support=20)\n    " + var +
         ".fit(train_x, train_y, test_x, test_y)\n    " + var +
         ".show(feature_name0=\"X0\", feature_id1=4)\n    ";
}

}  // namespace

void register_front_ends(py::module_ m) {
  // UnderFit's continuation line is one blank short of the parenthesis; the text is kept as
  // users have it.
  glue::ClassBuilder overfit(m, "OverFit", py::tuple(),
                             py::str(front_end_doc("overfit", "OverFit", "overfit", 19)));
  overfit.build();
  glue::ClassBuilder underfit(m, "UnderFit", py::tuple(),
                              py::str(front_end_doc("underfit", "UnderFit", "underfit", 18)));
  underfit.build();
  glue::ClassBuilder graph(m, "OverfitGraph", py::tuple(), py::none());
  graph.build();
}

}  // namespace velto::gapscan
