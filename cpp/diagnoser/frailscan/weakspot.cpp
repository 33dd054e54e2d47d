#include "frailscan.hpp"
#include "stub.hpp"

namespace velto::frailscan {

void register_weakspot(py::module_ m) {
  glue::ClassBuilder ws(m, "WeakSpot", py::tuple(), py::none());
  ws.method("__init__",
            {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.2),
             arg("method", "tree"), arg("n_bins", 10), arg("max_depth", 3),
             arg("n_estimators", 30), arg("min_support", 20)},
            todo("WeakSpot.__init__"));
  ws.method("fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y")},
            todo("WeakSpot.fit"));
  ws.method("parse_params",
            {arg("feature_name0"), arg("feature_name1"), arg("feature_id0"), arg("feature_id1")},
            todo("WeakSpot.parse_params"));
  auto query = [] {
    return std::vector<glue::Param>{glue::arg_none("feature_name0"), glue::arg_none("feature_name1"),
                                    glue::arg_none("feature_id0"), glue::arg_none("feature_id1")};
  };
  ws.method("diagnose", query(), todo("WeakSpot.diagnose"));
  auto show = query();
  show.push_back(arg("figsize", py::make_tuple(6, 5)));
  show.push_back(arg("plot_response", false));
  ws.method("show", show, todo("WeakSpot.show"));
  ws.method("diagnose_plot", query(), todo("WeakSpot.diagnose_plot"));
  ws.method("diagnose_result", query(), todo("WeakSpot.diagnose_result"));
  ws.build();

  glue::ClassBuilder graph(m, "WeakspotGraph", py::tuple(), py::none());
  graph.static_method("plot_weakspot",
                      {arg("diagnose_result"), arg("figsize", py::make_tuple(6, 6)),
                       arg("grid", 1000), arg("plot_response", false)},
                      todo("WeakspotGraph.plot_weakspot"));
  graph.static_method("plot_result", {arg("diagnose_result")}, todo("WeakspotGraph.plot_result"));
  graph.build();
}

}  // namespace velto::frailscan
