// velto.diagnoser.frailscan: weak-region search. One source file per class group; module.cpp runs
// the set-up and calls the registration functions below in class order.
#pragma once

#include <pybind11/pybind11.h>

#include "pyglue/class_builder.hpp"

namespace velto::frailscan {

namespace py = pybind11;
using glue::arg;
using glue::lib;

// The defaults of the settings that several classes of the module share, written once: every
// signature table reads them from here.
inline constexpr double kThresholdRatio = 1.3;  // threshold_ratio
inline constexpr int kMinSupport = 30;          // min_support
inline constexpr int kBins = 10;                // n_bins
inline constexpr int kMaxDepth = 3;             // max_depth
inline constexpr int kEstimators = 30;          // n_estimators

inline constexpr const char* kNoWeakRegions = "No weak regions detected.";

// BaseSlicing: construction and scoring, slice methods, region measurement, record and
// one-region view (base_slicing.cpp).
void add_base_slicing_methods(glue::ClassBuilder& cls);
// BaseSlicing.__init__, looked up in the module when called, with the seven base settings the
// subclass constructor `call` received under their own names (base_slicing.cpp).
void init_base_slicing(glue::Call& call);
// BaseSlicing.global_visualize, the weak-region figure (weakspot_figure.cpp).
void add_global_visualize(glue::ClassBuilder& cls);

// HistogramSlicing, HDRSlicing (interval_slicers.cpp).
void register_interval_slicers(py::module_ m);
// TreeSlicing (tree_slicing.cpp).
void register_tree_slicing(py::module_ m);
// EnsembleTreeSlicing (ensemble_tree_slicing.cpp).
void register_ensemble_tree_slicing(py::module_ m);
// ManualSlicing (manual_slicing.cpp).
void register_manual_slicing(py::module_ m);
// WeakSpot, WeakspotGraph (weakspot.cpp).
void register_weakspot(py::module_ m);

}  // namespace velto::frailscan
