// One-pass row measurement for slices and weak regions.
//
// A slice is measured as its row count and the numpy-equal mean of the scores at those rows,
// without materialising the positions: float64 scores are gathered in ascending row order and
// summed pairwise (pairwise_mean.hpp); integer and boolean scores are summed exactly. A region is
// measured as the ascending positions of its rows, selected on one or two feature columns in a
// single pass; the test side also reports the second feature's largest value among the rows of
// the first-feature interval, which decides whether the second interval is closed.
//
// Intervals follow interval_select.hpp: lb <= v < ub (v <= ub when closed), NaN in no interval.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "interval_select.hpp"
#include "pairwise_mean.hpp"
#include "strided.hpp"

namespace velto {

// Row count and mean of a selection. `exact` is false when integer scores left the range in
// which a 64-bit exact sum equals numpy's float64 accumulation (|partial sum| > 2^53); the caller
// then asks numpy. `mean` is NaN when `count` is 0.
struct SliceSummary {
  std::size_t count = 0;
  double mean = std::numeric_limits<double>::quiet_NaN();
  bool exact = true;
};

namespace detail {

inline constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;

// Float64 scores: gathered in order, reduced once at the end.
struct GatherSum {
  std::vector<double>* buffer;
  void add(double v) { buffer->push_back(v); }
  SliceSummary finish() const {
    SliceSummary s;
    s.count = buffer->size();
    s.mean = numpy_mean(buffer->data(), buffer->size());
    return s;
  }
};

// Integer and boolean scores: an exact running sum, valid while it stays within 2^53.
struct ExactSum {
  std::int64_t sum = 0;
  std::size_t count = 0;
  bool exact = true;
  template <typename S>
  void add(S raw) {
    ++count;
    if (!exact) return;
    if constexpr (std::is_same_v<S, std::uint64_t>) {
      if (raw > static_cast<std::uint64_t>(kExactLimit)) {
        exact = false;
        return;
      }
    }
    const auto v = static_cast<std::int64_t>(raw);
    if (v > kExactLimit || v < -kExactLimit) {
      exact = false;
      return;
    }
    sum += v;  // both terms within 2^53: no overflow
    if (sum > kExactLimit || sum < -kExactLimit) exact = false;
  }
  SliceSummary finish() const {
    SliceSummary s;
    s.count = count;
    s.exact = exact;
    if (count > 0 && exact) s.mean = static_cast<double>(sum) / static_cast<double>(count);
    return s;
  }
};

}  // namespace detail

// Count and mean of scores[i] over the rows i with col[i] inside `iv`. `scores` must hold at
// least as many values as `col` (std::out_of_range otherwise). `scratch` is reused between calls.
template <typename T, typename S>
SliceSummary select_mean(StridedView<T> col, Interval iv, StridedView<S> scores,
                         std::vector<double>& scratch) {
  if (scores.size < col.size) throw std::out_of_range("select_mean: fewer scores than rows");
  if constexpr (std::is_same_v<S, double>) {
    scratch.clear();
    detail::GatherSum acc{&scratch};
    for (std::ptrdiff_t i = 0; i < col.size; ++i) {
      if (iv.contains(col[i])) acc.add(scores[i]);
    }
    return acc.finish();
  } else {
    detail::ExactSum acc;
    for (std::ptrdiff_t i = 0; i < col.size; ++i) {
      if (iv.contains(col[i])) acc.add(scores[i]);
    }
    return acc.finish();
  }
}

// np.mean of all `values` (float64: pairwise; integers: exact sum).
template <typename S>
SliceSummary whole_mean(StridedView<S> values, std::vector<double>& scratch) {
  if constexpr (std::is_same_v<S, double>) {
    scratch.resize(static_cast<std::size_t>(values.size));
    for (std::ptrdiff_t i = 0; i < values.size; ++i) scratch[static_cast<std::size_t>(i)] = values[i];
    SliceSummary s;
    s.count = scratch.size();
    s.mean = numpy_mean(scratch.data(), scratch.size());
    return s;
  } else {
    detail::ExactSum acc;
    for (std::ptrdiff_t i = 0; i < values.size; ++i) acc.add(values[i]);
    return acc.finish();
  }
}

// np.mean(values[rows]) with the same rules; every position must lie inside `values`.
template <typename S>
SliceSummary mean_at_rows(StridedView<S> values, const std::vector<Index>& rows,
                          std::vector<double>& scratch) {
  for (Index r : rows) {
    if (r < 0 || r >= values.size) throw std::out_of_range("row position out of range");
  }
  if constexpr (std::is_same_v<S, double>) {
    scratch.clear();
    detail::GatherSum acc{&scratch};
    for (Index r : rows) acc.add(values[r]);
    return acc.finish();
  } else {
    detail::ExactSum acc;
    for (Index r : rows) acc.add(values[r]);
    return acc.finish();
  }
}

// Test side of a two-feature region: appends the ascending rows whose first value lies in `first`
// and returns the largest second value among them (np.max semantics: NaN once any is NaN); -inf
// when no row lies in `first`, which callers must not use as a maximum.
template <typename T1, typename T2>
double select_first_with_top(StridedView<T1> first_col, Interval first, StridedView<T2> second_col,
                             std::vector<Index>& out) {
  if (second_col.size != first_col.size) {
    throw std::invalid_argument("select_first_with_top: columns of different lengths");
  }
  double top = -std::numeric_limits<double>::infinity();
  bool nan_seen = false;
  for (std::ptrdiff_t i = 0; i < first_col.size; ++i) {
    if (!first.contains(first_col[i])) continue;
    out.push_back(static_cast<Index>(i));
    const double v = static_cast<double>(second_col[i]);
    if (std::isnan(v)) {
      nan_seen = true;
    } else if (v > top) {
      top = v;
    }
  }
  return nan_seen ? std::numeric_limits<double>::quiet_NaN() : top;
}

// Appends the ascending rows inside both intervals, in one pass.
template <typename T1, typename T2>
void select_box(StridedView<T1> first_col, Interval first, StridedView<T2> second_col,
                Interval second, std::vector<Index>& out) {
  if (second_col.size != first_col.size) {
    throw std::invalid_argument("select_box: columns of different lengths");
  }
  for (std::ptrdiff_t i = 0; i < first_col.size; ++i) {
    if (first.contains(first_col[i]) && second.contains(second_col[i])) {
      out.push_back(static_cast<Index>(i));
    }
  }
}

}  // namespace velto
