// numpy-equal means of selected rows: the count and mean of a score column over the rows of an
// interval (one pass, no positions kept), over given positions, or over every row.
//
// Float64 scores are gathered in ascending row order and summed pairwise (pairwise_mean.hpp);
// integer and boolean scores are summed exactly. Rows are selected as interval_select.hpp does.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "kernels/interval_select.hpp"
#include "kernels/pairwise_mean.hpp"
#include "kernels/strided.hpp"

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

inline SliceSummary finish(const GatherSum& g) { return g.finish(); }

// The summary of an exact integer sum.
inline SliceSummary finish(const ExactSum& e) {
  SliceSummary s;
  s.count = e.count;
  s.exact = e.exact;
  if (e.count > 0 && e.exact) s.mean = e.mean();
  return s;
}

}  // namespace detail

// Count and mean of scores[i] over the rows i with col[i] inside `iv`. `scores` must hold at
// least as many values as `col` (std::out_of_range otherwise). `scratch` is reused between calls.
template <typename T, typename S>
SliceSummary select_mean(StridedView<T> col, Interval iv, StridedView<S> scores,
                         std::vector<double>& scratch) {
  if (scores.size < col.size) throw std::out_of_range("select_mean: fewer scores than rows");
  return detail::with_test(col, iv, [&](const auto& test) -> SliceSummary {
    if constexpr (std::is_same_v<S, double>) {
      scratch.clear();
      detail::GatherSum acc{&scratch};
      detail::for_selected(col.size, test, [&](const Index* rows, std::size_t k) {
        for (std::size_t j = 0; j < k; ++j) acc.add(scores[rows[j]]);
      });
      return detail::finish(acc);
    } else {
      ExactSum acc;
      detail::for_selected(col.size, test, [&](const Index* rows, std::size_t k) {
        for (std::size_t j = 0; j < k; ++j) acc.add(scores[rows[j]]);
      });
      return detail::finish(acc);
    }
  });
}

// np.mean of all `values` (float64: pairwise; integers: exact sum).
template <typename S>
SliceSummary whole_mean(StridedView<S> values, std::vector<double>& scratch) {
  if constexpr (std::is_same_v<S, double>) {
    scratch.resize(static_cast<std::size_t>(values.size));
    for (std::ptrdiff_t i = 0; i < values.size; ++i) {
      scratch[static_cast<std::size_t>(i)] = values[i];
    }
    SliceSummary s;
    s.count = scratch.size();
    s.mean = numpy_mean(scratch.data(), scratch.size());
    return s;
  } else {
    ExactSum acc;
    for (std::ptrdiff_t i = 0; i < values.size; ++i) acc.add(values[i]);
    return detail::finish(acc);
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
    return detail::finish(acc);
  } else {
    ExactSum acc;
    for (Index r : rows) acc.add(values[r]);
    return detail::finish(acc);
  }
}

}  // namespace velto
