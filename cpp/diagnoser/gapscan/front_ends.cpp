// OverFit and UnderFit, the front ends that build a detector and refit it for each query, and
// OverfitGraph, the renderers of their records.
#include <string>

#include "diagnoser/gapscan/gapscan.hpp"
#include "diagnoser/regions/facade.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::gapscan {

namespace {

// The usage example of a front end's docstring; `pad` aligns the continuation line under the
// opening parenthesis of the call.
std::string front_end_doc(const std::string& kind, const std::string& cls, const std::string& var,
                          std::size_t pad) {
  return "\n    Detect " + kind +
         " regions based on 1D or 2D features.\n\n    Example\n"
         "    ----------\n    " +
         var + " = " + cls +
         "(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,\n" +
         std::string(pad, ' ') + "min_support=20)\n    " + var +
         ".fit(train_x, train_y, test_x, test_y)\n    " + var +
         ".show(feature_name0=\"X0\", feature_id1=4)\n    ";
}

// The detector each `method` builds, with the front end's mode in third place; the tree never
// receives `n_bins`, the histogram never `max_depth`.
glue::FrontEndTable front_end(const char* mode_text) {
  const py::object none;
  // Interned, as a Python literal of the same text is.
  const py::object mode = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(mode_text));
  if (!mode) throw py::error_already_set();
  glue::FrontEndTable table;
  table.workers = {
      {"tree",
       "TreeDetector",
       {{"estimator", none},
        {"feature_names", none},
        {"mode", mode},
        {"threshold_ratio", none},
        {"n_neighbors", none},
        {"max_depth", none},
        {"min_support", none}}},
      {"histogram",
       "HistogramDetector",
       {{"estimator", none},
        {"feature_names", none},
        {"mode", mode},
        {"threshold_ratio", none},
        {"n_neighbors", none},
        {"n_bins", none},
        {"min_support", none}}},
  };
  table.record_method = "diagnose_overfit";
  table.type = mode;
  return table;
}

void register_front_end(py::module_ m, const char* name, const char* mode, std::string doc) {
  glue::ClassBuilder cls(m, name, py::tuple(), py::str(doc));
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.2),
              arg("n_neighbors", kNeighbors), arg("method", "tree"), arg("n_bins", kBins),
              arg("max_depth", kMaxDepth), arg("min_support", 20)},
             glue::store_arguments({"estimator", "feature_names", "threshold_ratio", "n_neighbors",
                                    "method", "n_bins", "max_depth", "min_support"}));
  glue::add_facade_methods(cls, front_end(mode));
  cls.build();
}

py::object plot_result(Call& call) {
  py::object record = call["diagnose_result"];
  glue::check_record(record, "OverFit.diagnose_result");
  // Every entry is read, and the line built, before anything is printed.
  py::object type = record[py::str("type")];
  py::object score_name = record[py::str("score_name")];
  py::object threshold = record[py::str("threshold")];
  py::object head =
      glue::concat(glue::concat(glue::concat(type, py::str(" Regions cut-off at test - train ")),
                                py::str(score_name)),
                   py::str(" gap: "));
  glue::print_result(record, head, threshold);
  return py::none();
}

}  // namespace

void register_front_ends(py::module_ m) {
  // UnderFit's continuation line is one blank short of the parenthesis; the text is kept as
  // users have it.
  register_front_end(m, "OverFit", "Overfit", front_end_doc("overfit", "OverFit", "overfit", 19));
  register_front_end(m, "UnderFit", "Underfit",
                     front_end_doc("underfit", "UnderFit", "underfit", 18));

  glue::ClassBuilder graph(m, "OverfitGraph", py::tuple(), py::none());
  graph.static_method("plot_overfit",
                      {arg("diagnose_result"), arg("figsize", py::make_tuple(6, 6)),
                       arg("grid", 1000), arg("plot_response", false)},
                      [](Call& call) {
                        glue::check_record(call["diagnose_result"], "OverFit.diagnose_plot");
                        return plot_overfit(
                            glue::FigureInputs::from_entries(call["diagnose_result"]),
                            call["figsize"], call["grid"], call["plot_response"]);
                      });
  graph.static_method("plot_result", {arg("diagnose_result")}, plot_result);
  graph.build();
}

}  // namespace velto::gapscan
