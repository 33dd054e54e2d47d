// WeakSpot, the front end users call, and WeakspotGraph, the renderers of its records.
#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/frailscan/weakspot_figure.hpp"
#include "diagnoser/regions/facade.hpp"

namespace velto::frailscan {

namespace {

// Maps each value of WeakSpot's `method` ("tree", "hdr", "xgb" or "histogram") to a worker class
// name and to the list of WeakSpot attributes handed to that worker as keywords.
glue::FrontEndTable weakspot_front_end() {
  glue::FrontEndTable table;
  // The front end's threshold ratio and minimum support always replace the workers' own
  // defaults; only "histogram" takes the front end's n_bins.
  using glue::attribute_keywords;
  // The lists differ per worker: only "tree" receives `max_depth`, only "xgb" receives
  // `n_estimators`, and "hdr" receives neither of these nor `n_bins`.
  table.workers = {
      {"tree", "TreeSlicing",
       attribute_keywords(
           {"estimator", "threshold_ratio", "feature_names", "max_depth", "min_support"})},
      {"hdr", "HDRSlicing",
       attribute_keywords({"estimator", "threshold_ratio", "feature_names", "min_support"})},
      {"xgb", "EnsembleTreeSlicing",
       attribute_keywords(
           {"estimator", "threshold_ratio", "feature_names", "n_estimators", "min_support"})},
      {"histogram", "HistogramSlicing",
       attribute_keywords(
           {"estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"})},
  };
  table.record_method = "diagnose_weakspot";
  return table;
}

}  // namespace

void register_weakspot(py::module_ m) {
  // WeakSpot has no base class and no docstring.
  glue::ClassBuilder ws(m, "WeakSpot", py::tuple(), py::none());
  // The defaults for `threshold_ratio` (1.2) and `min_support` (20) are literals here, while
  // `n_bins`, `max_depth` and `n_estimators` share the slicers' constants; the body stores the
  // eight listed arguments.
  ws.method("__init__",
            {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.2),
             arg("method", "tree"), arg("n_bins", kBins), arg("max_depth", kMaxDepth),
             arg("n_estimators", kEstimators), arg("min_support", 20)},
            glue::store_arguments({"estimator", "feature_names", "threshold_ratio", "method",
                                   "n_bins", "max_depth", "n_estimators", "min_support"}));
  // The front-end methods are generated from the table above, so adding a worker only needs a new
  // table entry.
  glue::add_facade_methods(ws, weakspot_front_end());
  ws.build();

  // WeakspotGraph holds only static methods, so a stored record can be drawn or printed without a
  // fitted slicer.
  glue::ClassBuilder graph(m, "WeakspotGraph", py::tuple(), py::none());
  graph.static_method("plot_weakspot",
                      {arg("diagnose_result"), arg("figsize", py::make_tuple(6, 6)),
                       arg("grid", 1000), arg("plot_response", false)},
                      [](glue::Call& call) {
                        // The record is checked before any figure inputs are read from it.
                        glue::check_record(call["diagnose_result"], "WeakSpot.diagnose_plot");
                        // This is the same routine that `global_visualize` uses; only the source
                        // of the inputs differs, taken here from the record's entries rather than
                        // a slicer's attributes.
                        return draw_weakspot_figure(
                            glue::FigureInputs::from_entries(call["diagnose_result"]),
                            call["figsize"], call["grid"], call["plot_response"]);
                      });
  graph.static_method("plot_result", {arg("diagnose_result")}, [](glue::Call& call) -> py::object {
    py::object record = call["diagnose_result"];
    glue::check_record(record, "WeakSpot.diagnose_result");
    // With a `score_name` of "MSE", for example, the heading reads "Weak Regions cut-off at test
    // MSE: ".
    py::object head = py::str("Weak Regions cut-off at test ") +
                      py::str(record[py::str("score_name")]) + py::str(": ");
    // The summary is printed rather than returned, so the method returns None.
    glue::print_result(record, head);
    return py::none();
  });
  graph.build();
}

}  // namespace velto::frailscan
