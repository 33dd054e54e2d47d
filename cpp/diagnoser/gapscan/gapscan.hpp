// velto.diagnoser.gapscan: overfit and underfit regions, where the model's test score departs
// from its training score. One source file per class group; module.cpp runs the set-up and calls
// the registration functions below in class order.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>

#include "diagnoser/regions/region_figure.hpp"
#include "diagnoser/regions/slicer_setup.hpp"
#include "pyglue/class_builder.hpp"

namespace velto::gapscan {

namespace py = pybind11;
using glue::arg;
using glue::Call;
using glue::lib;

// The defaults of the settings that several classes of the module share, written once: every
// signature table reads them from here.
inline constexpr double kThresholdRatio = 1.3;  // threshold_ratio
inline constexpr int kMinSupport = 30;          // min_support
inline constexpr int kBins = 10;                // n_bins
inline constexpr int kMaxDepth = 3;             // max_depth
inline constexpr int kNeighbors = 1;            // n_neighbors

// BaseDetector: construction with the mode's sign, slice methods, region measurement and the plot
// record (base_detector.cpp), then its gap figure (gap_figure.cpp).
void add_base_detector_methods(glue::ClassBuilder& cls);
// The signature of BaseDetector.__init__, which HistogramDetector keeps.
std::vector<glue::Param> detector_init_params();
void add_global_visualize(glue::ClassBuilder& cls);

// OverfitGraph.plot_overfit: the gap figure drawn from an "overfit_plot" record alone
// (gap_figure.cpp).
py::object plot_overfit(const glue::FigureInputs& record, py::handle figsize, py::handle grid,
                        py::handle plot_response);

// HistogramDetector (histogram_detector.cpp).
void register_histogram_detector(py::module_ m);
// TreeDetector (tree_detector.cpp).
void register_tree_detector(py::module_ m);
// OverFit, UnderFit, OverfitGraph (front_ends.cpp).
void register_front_ends(py::module_ m);

// What the scoring frame leaves for the search that follows it: the per-sample scores of both
// data sets (not kept on the detector) and the analysed columns.
struct ScoredData {
  py::object test_score;
  py::object train_score;
  py::list fidx;
};

// The scoring frame that opens both detectors' search hook: stores `x`, `y`, the threshold while
// none is set, `neigh`, `score_diff`, `feature_names` and `fidx`, in that order (frame.cpp).
// `check_columns`, when given, sees the analysed columns first and may refuse them: before any
// model call and before anything is stored.
ScoredData score_frame(Call& call,
                       const std::function<void(const py::list&)>& check_columns = nullptr);

// Checks the four data arguments of a fit and the detector's settings before anything is stored
// or predicted: matching row counts, numeric two-dimensional matrices of one width, finite
// feature values, usable labels, feature names fixed earlier, threshold_ratio, threshold,
// n_neighbors, min_support and n_bins (frame.cpp).
glue::FitInputs check_fit_data(py::handle self, py::handle train_x, py::handle train_y,
                               py::handle test_x, py::handle test_y);

// The data of a fit under way, checked once by BaseDetector.fit: while it lives, the search hook
// called with the same detector and the same four objects takes these checked inputs instead of
// reading every matrix and label again (frame.cpp). Fits nest: the innermost is found.
class CheckedFit {
 public:
  CheckedFit(py::handle self, py::handle train_x, py::handle train_y, py::handle test_x,
             py::handle test_y);
  ~CheckedFit();
  CheckedFit(const CheckedFit&) = delete;
  CheckedFit& operator=(const CheckedFit&) = delete;

  const glue::FitInputs& inputs() const { return inputs_; }

  // The inputs of the innermost fit under way on this thread when it was given exactly these
  // objects, else null.
  static const glue::FitInputs* find(py::handle self, py::handle train_x, py::handle train_y,
                                     py::handle test_x, py::handle test_y);

 private:
  py::object objects_[5];  // self, train_x, train_y, test_x, test_y
  glue::FitInputs inputs_;
  const CheckedFit* outer_;
};

// The constructor keywords every detector hands to BaseDetector.__init__ (base_detector.cpp).
void init_base(Call& call);

}  // namespace velto::gapscan
