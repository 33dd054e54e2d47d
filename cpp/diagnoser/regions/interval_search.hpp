// The equal-width bin search over one column, shared by the weak-region slicers and the gap
// detectors: the column facts it starts from (extremes, distinct count, histogram edges), the
// per-bin rules and flag tests, the consolidation of flagged intervals into regions, and the
// two-feature search that runs the one-feature pass inside every first-feature bin.
//
// What a slice is worth is the engine's business. A `SliceEngine` measures the slices of one
// searched column: `ScoreSliceEngine` as the mean score of the slice's rows (one side, the weak
// regions), `GapSliceEngine` as the mean test score minus the mean training score of the slice's
// rows on each side (two sides, the gaps). The search code only asks an engine for a slice's rule,
// its flag test and its support.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "diagnoser/regions/records.hpp"
#include "kernels/strided.hpp"

namespace velto::glue {

namespace py = pybind11;

// What one slice is worth: the rule's "values" and what the flag test reads.
struct SliceValue {
  py::object value;       // a mean, a gap, or the integer 0
  double number = 0.0;    // `value` in double
  bool testable = false;  // false: the slice is never flagged (no searched rows)
};

// Evaluates the slices of one searched column the way the base class's get_index, get_rule_list
// and evaluate_slice define them. When the instance or a subclass replaces any of the three,
// every call goes through the Python methods so that the replacement is honoured; otherwise the
// rows are selected and averaged in C++, with the same values.
class SliceEngine {
 public:
  virtual ~SliceEngine();
  SliceEngine(const SliceEngine&) = delete;
  SliceEngine& operator=(const SliceEngine&) = delete;

  bool two_features() const { return two_; }
  bool python_dispatch() const { return python_; }
  py::handle self() const { return self_; }
  // The searched values: the column the bins are laid over and whose rows are a slice's support
  // (the only column of one side, the test column of two).
  py::handle searched() const { return searched_; }

  // get_rule_list: a list holding the slice's one rule.
  py::object rules(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2, bool right);
  // evaluate_slice: [bounds] when the slice is flagged, else [].
  py::object evaluate(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2, bool right);
  // Ascending positions of the searched values inside the slice (get_index).
  std::vector<Index> index(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                           bool right);
  // Their number.
  std::size_t count(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2, bool right);
  // The rule of a slice whose searched rows are already known (a merged rule reuses the rows its
  // support was counted on).
  py::dict rule_at(const std::vector<Index>& rows, py::handle lb1, py::handle ub1, py::handle lb2,
                   py::handle ub2, bool right);

  // The flag test, built at its first use: a threshold of None fails only there.
  bool weak(double value);

  // Every bin of `edges` (strictly increasing; the last bin closed when `last_closed`) measured in
  // one pass per side: the searched rows per bin and each bin's value. Returns false, having
  // computed nothing, when a column or the scores need the per-slice path.
  virtual bool measure_bins(const std::vector<double>& edges, bool last_closed,
                            std::vector<std::size_t>& counts, std::vector<SliceValue>& values) = 0;

 protected:
  // `base`: the class whose slice methods the C++ paths stand in for; `data`: the arguments the
  // slice methods take before the bounds.
  SliceEngine(py::handle self, py::handle base, py::handle searched, py::tuple data);

  // `self.<name>(*data, lb1, ub1, lb2, ub2, right=right)`: a slice method through Python.
  py::object call_method(const char* name, py::handle lb1, py::handle ub1, py::handle lb2,
                         py::handle ub2, bool right);

  // Positions of `values` inside the slice: through get_index when dispatching to Python.
  std::vector<Index> select(py::handle values, py::handle lb1, py::handle ub1, py::handle lb2,
                            py::handle ub2, bool right);

  // The value of the slice whose searched rows are `rows`.
  virtual SliceValue value_at(const std::vector<Index>& rows, py::handle lb1, py::handle ub1,
                              py::handle lb2, py::handle ub2, bool right) = 0;

 private:
  py::object self_;
  py::object searched_;
  py::tuple data_;
  bool two_ = false;
  bool python_ = false;
  std::optional<WeakTest> weak_;
};

// One side: a slice's value is np.mean of its scores (the integer 0 without rows). The slice
// methods take (x, scores, lb1, ub1, lb2, ub2, right).
class ScoreSliceEngine final : public SliceEngine {
 public:
  ScoreSliceEngine(py::handle self, py::handle base, py::handle x, py::handle scores);

  bool measure_bins(const std::vector<double>& edges, bool last_closed,
                    std::vector<std::size_t>& counts, std::vector<SliceValue>& values) override;

 private:
  SliceValue value_at(const std::vector<Index>& rows, py::handle lb1, py::handle ub1,
                      py::handle lb2, py::handle ub2, bool right) override;

  py::object scores_;
};

// Two sides: a slice's value is the mean test score minus the mean training score of its rows,
// as numpy subtracts the two means; the integer 0 unless both sides hold rows. Its support is its
// test rows, and only a slice with test rows is flag-tested (a slice without training rows then
// has the value 0). The slice methods take (train_x, test_x, train_scores, test_scores, lb1, ub1,
// lb2, ub2, right); bins lie over the test values, and training values outside them are in no
// bin.
class GapSliceEngine final : public SliceEngine {
 public:
  GapSliceEngine(py::handle self, py::handle base, py::handle train_x, py::handle test_x,
                 py::handle train_scores, py::handle test_scores);

  bool measure_bins(const std::vector<double>& edges, bool last_closed,
                    std::vector<std::size_t>& counts, std::vector<SliceValue>& values) override;

 private:
  SliceValue value_at(const std::vector<Index>& rows, py::handle lb1, py::handle ub1,
                      py::handle lb2, py::handle ub2, bool right) override;

  py::object train_x_;
  py::object train_scores_;
  py::object test_scores_;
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

// np.histogram(x, bins=k, density=False)[1].
py::object histogram_edges(py::handle x, py::handle k, const ColumnExtremes& e);

// np.asarray(arr, dtype=np.int64) as positions.
std::vector<Index> as_positions(py::handle arr);

// One rule per bin of `edges` (and, with `weak_region`, the flag test per bin). The searched
// bounds go into lb1/ub1 (one feature) or lb2/ub2 (second feature) and are left as the last bin
// set them.
void search_bins(SliceEngine& eng, py::handle edges, py::handle ubold, py::list& rule_list,
                 py::list* weak_region, py::object& lb1, py::object& ub1, py::object& lb2,
                 py::object& ub2);

// Merges touching or overlapping flagged intervals, keeps those with at least `min_support`
// searched rows (clamped to [lbold, ubold]) and replaces the rules inside each kept region by one
// merged rule. Returns (regions, rule_list).
std::pair<py::list, py::list> consolidate(SliceEngine& eng, py::handle weak_region,
                                          py::handle rule_list, py::handle lbold, py::handle ubold,
                                          py::handle lb1, py::handle ub1, py::handle lb2,
                                          py::handle ub2);

// The one-feature pass of the histogram search over the engine's searched column: bins from
// min(n_bins, distinct values) equal-width histogram edges, a rule and a flag test per bin, then
// the consolidation. Returns (regions, rule_list, edges).
py::object histogram_search(SliceEngine& eng, py::handle lb1, py::handle ub1, py::handle lb2,
                            py::handle ub2);

// x[:, [first, second]] (a strided view of an ndarray when that gives the same values).
py::object column_pair(py::handle x, py::handle first, py::handle second);

// One data set of a two-feature search: its first and second analysed column and its per-sample
// scores.
struct SearchSide {
  py::object first;
  py::object second;
  py::object scores;
};

// The two-feature search: first-feature bins from the searched side's values, every side's rows
// assigned to them by np.digitize against the interior edges, and per bin that holds searched
// rows the detector's `_fit1d` on the second feature, called with each side's second-feature
// values of the bin, then each side's scores of the bin (in `sides` order), and the keywords lb1,
// ub1 (the bin clamped to the searched first column's range). Sets `bin_stats` (one record per
// bin, from the searched side) first and appends to it as it goes; tags each returned region with
// the percentiles "lb2q", "ub2q" of its second-feature bounds among the bin's searched values.
struct TwoFeatureSearch {
  std::vector<SearchSide> sides;
  std::size_t searched = 0;  // the side the edges, bin records and percentiles use
  std::size_t results = 3;   // size of `_fit1d`'s result; 3: the edges are returned too
  const char* edges_attribute = nullptr;  // an attribute that also receives the edges, or none
};
// Returns (regions, rule_list[, edges]).
py::object two_feature_search(py::handle self, const TwoFeatureSearch& search);

}  // namespace velto::glue
