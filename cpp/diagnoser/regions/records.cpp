/*
 * Builds the dict records that slicers and detectors return, and the weak test's two constants.
 * The records keep the bound and value objects exactly as given.
 */
#include "diagnoser/regions/records.hpp"

#include "diagnoser/regions/slice_measure.hpp"
#include "pyglue/numpy_glue.hpp"

namespace velto::glue {

py::dict bounds(py::handle lb, py::handle ub) {
  py::dict d;
  d["lb"] = lb;
  d["ub"] = ub;
  return d;
}

py::dict slice_rule(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                    bool two_features, py::handle value, std::size_t count) {
  py::dict splits;
  splits["f0"] = bounds(lb1, ub1);
  // Only a two-feature rule carries "f1"; for one feature, lb2 and ub2 are ignored.
  if (two_features) splits["f1"] = bounds(lb2, ub2);
  py::dict rule;
  rule["splits"] = splits;
  rule["values"] = value;
  rule["counts"] = py::int_(count);
  return rule;
}

py::dict region_bounds(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                       bool two_features) {
  py::dict d;
  d["lb1"] = lb1;
  d["ub1"] = ub1;
  if (two_features) {
    d["lb2"] = lb2;
    d["ub2"] = ub2;
  }
  return d;
}

bool two_features(py::handle slicer) { return py::len(slicer.attr("fidx")) != 1; }

WeakTest::WeakTest(py::handle slicer) : WeakTest(slicer.attr("_sign"), slicer.attr("threshold")) {}

WeakTest::WeakTest(py::handle sign, py::handle threshold) {
  py::object s = py::reinterpret_borrow<py::object>(sign);
  // The product is formed before conversion, so a None threshold fails in Python's multiplication.
  // A sign of -1 with threshold 0.3 stores -0.3, and a value of 0.5 then tests -0.5 <= -0.3, which
  // is weak.
  py::object st = s * py::reinterpret_borrow<py::object>(threshold);
  // float() semantics: a non-number raises Python's TypeError, not a C++ cast error.
  sign_ = to_double(s);
  signed_threshold_ = to_double(st);
}

}  // namespace velto::glue
