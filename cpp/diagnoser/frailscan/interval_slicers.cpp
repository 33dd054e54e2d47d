#include "frailscan.hpp"
#include "stub.hpp"

namespace velto::frailscan {

void register_interval_slicers(py::module_ m) {
  py::tuple bases = py::make_tuple(m.attr("BaseSlicing"));
  glue::ClassBuilder hist(m, "HistogramSlicing", bases, py::none());
  hist.method("__init__",
              {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.3),
               glue::arg_none("threshold"), arg("min_support", 30), arg("n_bins", 10),
               glue::arg_none("score_config")},
              todo("HistogramSlicing.__init__"));
  hist.method("_fit1d",
              {arg("x"), arg("scores"), glue::arg_none("lb1"), glue::arg_none("ub1"),
               glue::arg_none("lb2"), glue::arg_none("ub2")},
              todo("HistogramSlicing._fit1d"));
  hist.method("_fit2d", {arg("x"), arg("scores")}, todo("HistogramSlicing._fit2d"));
  hist.method("_fit", {arg("x"), arg("y"), arg("scores"), arg("fnames")},
              todo("HistogramSlicing._fit"));
  hist.method("global_visualize_deprecated",
              {arg("figsize", py::make_tuple(6, 5)), arg("grid", 1000), arg("plot_response", false)},
              todo("HistogramSlicing.global_visualize_deprecated"));
  hist.build();

  glue::ClassBuilder hdr(m, "HDRSlicing", bases, py::none());
  hdr.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.3),
              glue::arg_none("threshold"), arg("min_support", 30), arg("kde_subsample_size", 500),
              arg("n_bins", 10), glue::arg_none("score_config"), arg("random_state", 0)},
             todo("HDRSlicing.__init__"));
  hdr.method("hdr", {arg("x"), arg("prob"), arg("bandwidth", 0.1)}, todo("HDRSlicing.hdr"));
  hdr.method("_fit1d",
             {arg("x"), arg("scores"), glue::arg_none("lb1"), glue::arg_none("ub1"),
              glue::arg_none("lb2"), glue::arg_none("ub2")},
             todo("HDRSlicing._fit1d"));
  hdr.method("_fit2d", {arg("x"), arg("scores")}, todo("HDRSlicing._fit2d"));
  hdr.method("_fit", {arg("x"), arg("y"), arg("scores"), arg("fnames")}, todo("HDRSlicing._fit"));
  hdr.method("global_visualize_deprecated",
             {arg("figsize", py::make_tuple(6, 5)), arg("grid", 1000), arg("plot_response", false)},
             todo("HDRSlicing.global_visualize_deprecated"));
  hdr.build();
}

}  // namespace velto::frailscan
