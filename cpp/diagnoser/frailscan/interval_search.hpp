// The machinery shared by the two interval slicers: slice evaluation (fused C++ or the slicer's
// own Python methods), the per-bin search, the consolidation of weak intervals, and the search
// hook and the two-feature search that both classes run.
#pragma once

#include <optional>
#include <vector>

#include "../../kernels/strided.hpp"
#include "../../pyglue/records.hpp"
#include "frailscan.hpp"

namespace velto::frailscan {

// Evaluates slices of one searched column the way BaseSlicing's get_index / get_rule_list /
// evaluate_slice define them. When the slicer (instance or class) replaces any of the three, every
// call goes through the Python attributes so the replacement is honoured; otherwise the rows are
// selected and averaged in C++, with the same values.
class SliceEngine {
 public:
  SliceEngine(py::handle self, py::handle x, py::handle scores);

  bool two_features() const { return two_; }
  bool python_dispatch() const { return python_; }
  py::handle self() const { return self_; }
  py::handle x() const { return x_; }
  py::handle scores() const { return scores_; }

  py::object rules(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2, bool right);
  py::object evaluate(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2, bool right);
  std::vector<Index> index(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                           bool right);
  std::size_t count(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2, bool right);

  // The weak test, built at the first non-empty slice: a threshold of None fails only there.
  bool weak(double mean);

 private:
  py::object self_;
  py::object x_;
  py::object scores_;
  bool two_ = false;
  bool python_ = false;
  std::optional<glue::WeakTest> weak_;
};

// np.min / np.max of a searched column, with the positions when a C++ scan found them.
struct ColumnExtremes {
  py::object min;  // null when not scanned (non-numeric dtype) or empty
  py::object max;
  std::ptrdiff_t min_pos = -1;
  std::ptrdiff_t max_pos = -1;
};
ColumnExtremes scan_extremes(py::handle x);
py::object min_of(py::handle x, const ColumnExtremes& e);
py::object max_of(py::handle x, const ColumnExtremes& e);

// len(np.unique(x)), or any number above n_bins when it exceeds n_bins: callers only form
// min(n_bins, distinct) and test distinct <= n_bins.
py::object distinct_for_bins(py::handle x, py::handle n_bins);

// Python's min(a, b) and max(a, b): the first argument unless the second is strictly better.
py::object py_min(py::handle a, py::handle b);
py::object py_max(py::handle a, py::handle b);

// np.histogram(x, bins=k, density=False)[1].
py::object histogram_edges(py::handle x, py::handle k, const ColumnExtremes& e);

// One rule per bin of `edges` (and, with `weak_region`, the weak test per bin). The searched
// bounds go into lb1/ub1 (one feature) or lb2/ub2 (second feature) and are left as the last bin
// set them.
void search_bins(SliceEngine& eng, py::handle edges, py::handle ubold, py::list& rule_list,
                 py::list* weak_region, py::object& lb1, py::object& ub1, py::object& lb2,
                 py::object& ub2);

// Merges touching or overlapping weak intervals, keeps those with at least `min_support` rows
// (clamped to [lbold, ubold]) and replaces the rules inside each kept region by one merged rule.
// Returns (weak_region, rule_list).
std::pair<py::list, py::list> consolidate(SliceEngine& eng, py::handle weak_region,
                                          py::handle rule_list, py::handle lbold,
                                          py::handle ubold, py::handle lb1, py::handle ub1,
                                          py::handle lb2, py::handle ub2);

// `a, b[, c] = obj` with Python's unpacking errors.
std::vector<py::object> unpack(py::handle obj, std::size_t n);

// The search hook of both classes; `results` is 3 (HistogramSlicing) or 2 (HDRSlicing).
py::object interval_fit(py::handle self, py::handle x, py::handle y, py::handle scores,
                        py::handle fnames, std::size_t results);

// The two-feature search of both classes; `hdr` selects HDRSlicing's variant.
py::object interval_fit2d(py::handle self, py::handle x, py::handle scores, bool hdr);

}  // namespace velto::frailscan
