// The plain records that slicers and detectors share: slice rules, region bounds, and the weak
// (or flagged) test with its exact comparison.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <vector>

#include "kernels/strided.hpp"

namespace velto::glue {

namespace py = pybind11;

// {"lb": lb, "ub": ub}, the bound objects kept as given (never round-tripped through double).
py::dict bounds(py::handle lb, py::handle ub);

// SliceRule {"splits": {"f0": {...}[, "f1": {...}]}, "values": value, "counts": count}.
py::dict slice_rule(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                    bool two_features, py::handle value, std::size_t count);

// RegionBounds {"lb1", "ub1"[, "lb2", "ub2"]}.
py::dict region_bounds(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                       bool two_features);

// True when `len(fidx)` is not 1: the one-or-two-feature decision every search makes.
bool two_features(py::handle slicer);

// The weak test `_sign * value <= _sign * threshold` (equality counts). `sign * threshold` is
// evaluated on the Python objects, so a None threshold raises Python's TypeError; the comparison
// itself is made in double, where a NaN value is never weak.
class WeakTest {
 public:
  explicit WeakTest(py::handle slicer);
  WeakTest(py::handle sign, py::handle threshold);

  bool operator()(double value) const { return sign_ * value <= signed_threshold_; }
  double sign() const { return sign_; }

 private:
  double sign_;
  double signed_threshold_;
};

}  // namespace velto::glue
